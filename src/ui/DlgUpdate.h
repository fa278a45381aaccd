#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <QDialog>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/JobRunner.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"

class PackageServer;
class QLabel;
class QLineEdit;
class QPushButton;
class UpdateRunClaim;

// What the update dialog works with; all of it outlives the dialog.
struct UpdateDialogContext {
    DeviceList &list;
    const LiveSettings &settings; // TIMEOUT
    IniFile &ini;                 // UPDATEFILE, UPDATETIMEOUT
    ILogSink &log;
    IPrompt &prompt;
    RunCounts &counts;
    PackageServer *server = nullptr; // serves the package the operator picks
    int servicePort = 0;
    int transferPort = 2425;
    // Where the run goes as a job ("update"); null: a runner of the dialog's own.
    JobRunner *jobs = nullptr;
};

// The firmware update dialog: picks the package, starts and stops a run over the
// selected miners (all of them when none is selected). The run goes on a worker thread;
// its texts come back to this dialog on the GUI thread. The dialog cannot close while a
// run is in progress. GUI thread only.
class CDlgUpdate final : public QDialog {
    Q_OBJECT
public:
    CDlgUpdate(UpdateDialogContext context, QWidget *parent = nullptr);
    ~CDlgUpdate() override;

    QLineEdit *PathEdit() const { return m_pathEdit; }
    QPushButton *StartButton() const { return m_startButton; }
    QPushButton *SelectButton() const { return m_selectButton; }
    QLabel *CountLabel() const { return m_countLabel; }
    QLabel *CurrentLabel() const { return m_currentLabel; }
    bool IsRunning() const { return m_running.load(); }
    bool MayClose() const { return m_mayClose; }

    // The file chosen in the "Open File" box (tests call it with a path).
    void UsePackage(const QString &path);

public slots:
    void OnSelect();
    void OnStartStop();
    void reject() override; // both quit buttons and Esc

private:
    void OnWorkerFinished();
    void ShowDevice(const QString &text);

    UpdateDialogContext m_context;
    QLineEdit *m_pathEdit = nullptr;
    QPushButton *m_selectButton = nullptr;
    QPushButton *m_startButton = nullptr;
    QLabel *m_countLabel = nullptr;
    QLabel *m_currentLabel = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
    std::atomic<bool> m_running{false};
    bool m_mayClose = true;
    std::unique_ptr<UpdateRunClaim> m_claim;
    NullProgress m_noProgress;
    std::unique_ptr<JobRunner> m_ownJobs; // only without a runner in the context
    JobRunner &m_jobs;
    JobRunner::JobId m_job = JobRunner::kNoJob;
};
