/*
 * Builds the About dialog: an icon, the version line, a one-line description and a link label
 * above an OK button. The link recolours itself on hover by rewriting its palette's WindowText
 * colour. It opens its address through an exchangeable opener, and only on a left-button release
 * inside its own rectangle.
 */
#include "ui/AboutBox.h"
#include "ui/UrlOpener.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>

// The system opener is the default; SetOpener can replace it afterwards.
CHyperLink::CHyperLink(const QString &address, QWidget *parent)
    : QLabel(address, parent), m_address(address), m_open(SystemUrlOpener())
{
    QFont linkFont = font();
    linkFont.setUnderline(true);
    linkFont.setPixelSize(28);
    setFont(linkFont);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);
    SetColour(QColor(0, 0, 255));
}

void CHyperLink::SetColour(const QColor &colour)
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

void CHyperLink::enterEvent(QEnterEvent *event)
{
    SetColour(QColor(255, 0, 0));
    QLabel::enterEvent(event);
}

void CHyperLink::leaveEvent(QEvent *event)
{
    SetColour(QColor(0, 0, 255));
    QLabel::leaveEvent(event);
}

void CHyperLink::mouseReleaseEvent(QMouseEvent *event)
{
    // Checking the release point means pressing on the link and dragging off before releasing
    // opens nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_open(QUrl(m_address));
    QLabel::mouseReleaseEvent(event);
}

CAboutDlg::CAboutDlg(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("About FarmPilot"));
    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
    auto *name = new QLabel(VersionText(), this);
    auto *line = new QLabel(QStringLiteral("Finds, watches and manages the miners of a farm."), this);
    m_link = new CHyperLink(QString::fromLatin1(kHomepageAddress), this);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto *text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(line);
    text->addWidget(m_link);
    auto *top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text);
    // Only the outer layout gets the dialog as parent; the inner layouts become owned when added
    // to it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
}

QString CAboutDlg::VersionText()
{
    return QString::asprintf("FarmPilot %d.%d.%d.%d", FARMPILOT_VERSION_MAJOR, FARMPILOT_VERSION_MINOR,
                             FARMPILOT_VERSION_PATCH, FARMPILOT_VERSION_TWEAK);
}
