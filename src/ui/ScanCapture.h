#pragma once

#include <QObject>
#include <QString>

class CMainWindow;

// Scans once and saves a picture of the window when the scan has ended, then quits the
// program: how the screenshots of the documentation are made without anyone at the screen.
class CScanCapture final : public QObject {
    Q_OBJECT
public:
    CScanCapture(CMainWindow &window, QString file);
    void Start();

private:
    void Save();

    CMainWindow &m_window;
    QString m_file;
};
