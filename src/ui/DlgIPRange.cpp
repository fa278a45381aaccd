/*
 * Shows one segment's range and note in two line edits. They are seeded from
 * SegmentList::DialogDefaults and can be replaced by SetRange and SetNote before the dialog runs.
 * The edits are read back into m_range and m_note only on accept, so after a reject Range() and
 * Note() still return the seeded or set texts. Widgets are built before the captions are applied,
 * because ApplyDialogLanguage writes into them.
 */
#include "ui/DlgIPRange.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "discovery/SegmentList.h"
#include "ui/QtText.h"

namespace {

QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

} // namespace

CDlgIPRange::CDlgIPRange(QWidget *parent) : QDialog(parent)
{
    // The members are filled before BuildWidgets, which seeds the edits from them.
    NetworkSegment defaults = SegmentList::DialogDefaults();
    m_range = FromStd(defaults.range);
    m_note = FromStd(defaults.remark);
    BuildWidgets();
    ApplyDialogLanguage();
}

void CDlgIPRange::SetRange(const QString &range)
{
    // Updates both the stored text and the visible edit, so Range() matches the edit even if the
    // dialog is rejected.
    m_range = range;
    m_rangeEdit->setText(range);
}

void CDlgIPRange::SetNote(const QString &note)
{
    m_note = note;
    m_noteEdit->setText(note);
}

void CDlgIPRange::accept()
{
    // Both edits are read back as typed, with no check.
    m_range = m_rangeEdit->text();
    m_note = m_noteEdit->text();
    QDialog::accept();
}

void CDlgIPRange::BuildWidgets()
{
    m_rangeLabel = new QLabel(this);
    m_noteLabel = new QLabel(this);
    m_rangeEdit = new QLineEdit(m_range, this);
    m_noteEdit = new QLineEdit(m_note, this);
    m_startButton = new QPushButton(this);
    m_quitButton = new QPushButton(this);
    m_startButton->setDefault(true);
    // Wide enough for the longest text of that form, plus a 16-pixel margin.
    m_rangeEdit->setMinimumWidth(
        m_rangeEdit->fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255-255")) + 16);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_rangeLabel, 0, 0);
    grid->addWidget(m_rangeEdit, 0, 1);
    grid->addWidget(m_noteLabel, 1, 0);
    grid->addWidget(m_noteEdit, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_quitButton);
    grid->addLayout(buttons, 2, 0, 1, 2);

    connect(m_startButton, &QPushButton::clicked, this, &CDlgIPRange::accept);
    connect(m_quitButton, &QPushButton::clicked, this, &CDlgIPRange::reject);
}

void CDlgIPRange::ApplyDialogLanguage()
{
    setWindowTitle(Caption("IP Range & Notes", "IP地址范围及备注"));
    m_rangeLabel->setText(Caption("RANGE", "范围"));
    m_noteLabel->setText(Caption("NOTE", "备注"));
    m_startButton->setText(Caption("START", "开始"));
    m_quitButton->setText(Caption("QUIT", "退出"));
}
