#include "ui/ScanCapture.h"

#include <cstdio>

#include <QApplication>
#include <QPixmap>
#include <QTimer>

#include "ui/MainWindow.h"

CScanCapture::CScanCapture(CMainWindow &window, QString file)
    : QObject(&window), m_window(window), m_file(std::move(file))
{
}

void CScanCapture::Start()
{
    connect(&m_window, &CMainWindow::scanFinished, this, [this] {
        // Let the list and the log pane paint the last rows before the picture is taken.
        QTimer::singleShot(500, this, &CScanCapture::Save);
    });
    QTimer::singleShot(300, this, [this] { m_window.OnScanButton(); });
}

void CScanCapture::Save()
{
    const bool saved = m_window.grab().save(m_file, "PNG");
    if (!saved)
        std::fprintf(stderr, "cannot write %s\n", m_file.toLocal8Bit().constData());
    QApplication::exit(saved ? 0 : 1);
}
