#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

// The small dialog that adds or edits one network segment: a range and a note. It
// checks nothing; a malformed range is stored as typed and only matters to the scan.
// GUI thread only.
class CDlgIPRange final : public QDialog {
    Q_OBJECT
public:
    explicit CDlgIPRange(QWidget *parent = nullptr);

    // Callers set the texts before exec(); after OK they hold what the operator typed.
    void SetRange(const QString &range);
    void SetNote(const QString &note);
    QString Range() const { return m_range; }
    QString Note() const { return m_note; }

    QLineEdit *RangeEdit() const { return m_rangeEdit; }
    QLineEdit *NoteEdit() const { return m_noteEdit; }

    void accept() override;

private:
    void BuildWidgets();
    void ApplyDialogLanguage();

    QString m_range;
    QString m_note;
    QLabel *m_rangeLabel = nullptr;
    QLabel *m_noteLabel = nullptr;
    QLineEdit *m_rangeEdit = nullptr;
    QLineEdit *m_noteEdit = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_quitButton = nullptr;
};
