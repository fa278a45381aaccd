#pragma once

#include <atomic>

#include <QObject>
#include <QPointer>

#include "core/Reporting.h"

class CPacedCall;
class QProgressBar;

// Drives the progress bar from any thread. Only the latest value matters, so a value is
// stored and at most one update is queued until the GUI thread has shown it.
class CQtProgress final : public QObject, public IProgress {
    Q_OBJECT
public:
    CQtProgress(QProgressBar *bar, QObject *parent = nullptr);
    void SetProgress(int done, int total, std::string_view status) override;

private:
    void Show();

    QPointer<QProgressBar> m_bar;
    CPacedCall *m_showPace = nullptr;
    std::atomic<int> m_percent{0};
    std::atomic<bool> m_posted{false};
};
