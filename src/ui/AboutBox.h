#pragma once

#include <functional>

#include "ui/UrlOpener.h"
#include <QDialog>
#include <QLabel>
#include <QUrl>

// A single-line link: blue, red while the mouse is over it, hand cursor; releasing the
// left button opens the address.
class CHyperLink final : public QLabel {
    Q_OBJECT
public:
    CHyperLink(const QString &address, QWidget *parent = nullptr);
    void SetOpener(UrlOpener opener) { m_open = std::move(opener); }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void SetColour(const QColor &colour);

    QString m_address;
    UrlOpener m_open;
};

// The About box: program name and version, a line about the program, the homepage link.
class CAboutDlg final : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget *parent = nullptr);
    static QString VersionText();
    CHyperLink *Link() const { return m_link; }

private:
    CHyperLink *m_link;
};

// Where the homepage link and "Get new version" lead.
inline constexpr const char *kHomepageAddress = "https://farmpilot.example.org/";
inline constexpr const char *kDownloadAddress = "https://farmpilot.example.org/download";
