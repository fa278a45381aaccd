/*
 * Runs firmware updates from a modal dialog. The operator picks a package, which is remembered in
 * the ini and handed to the package server; Start then launches RunUpdate as an exclusive job on
 * the context's JobRunner or on one the dialog owns. m_running is shared with the worker: clearing
 * it from Stop, from a job stop or in the destructor ends the run after its current miner. The
 * worker posts device texts and its own end back to the GUI thread. OnWorkerFinished then joins
 * the job, drops the run claim and allows closing again, which reject refuses until then.
 */
#include "ui/DlgUpdate.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>

#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "listener/PackageServer.h"
#include "ui/OpenFileDialog.h"
#include "ui/QtText.h"
#include "update/PackageCheck.h"
#include "update/UpdateTransfer.h"

namespace {

// Used by the constructor, a confirmed stop and the worker's end, so the button always goes back
// to the same caption.
QString StartCaption()
{
    return Caption("UPDATE", "开始升级");
}

} // namespace

// m_noProgress and m_ownJobs are declared before m_jobs, so the owned runner exists, built on a
// live progress sink, when m_jobs is bound to it.
CDlgUpdate::CDlgUpdate(UpdateDialogContext context, QWidget *parent)
    : QDialog(parent), m_context(context),
      m_ownJobs(context.jobs ? nullptr
                             : std::make_unique<JobRunner>(context.log, context.prompt, m_noProgress)),
      m_jobs(context.jobs ? *context.jobs : *m_ownJobs)
{
    setWindowTitle(Caption("Update Devices", "升级设备"));
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setReadOnly(true);
    m_pathEdit->setObjectName(QStringLiteral("1018"));
    m_selectButton = new QPushButton(Caption("SELECT FILE", "选择升级包"), this);
    m_startButton = new QPushButton(StartCaption(), this);
    m_countLabel = new QLabel(this);
    m_currentLabel = new QLabel(this);
    m_okButton = new QPushButton(Caption("QUIT", "退出"), this);
    m_cancelButton = new QPushButton(Caption("QUIT", "退出"), this);

    auto *grid = new QGridLayout(this);
    grid->addWidget(m_countLabel, 0, 0, 1, 3);
    grid->addWidget(m_pathEdit, 1, 0, 1, 2);
    grid->addWidget(m_selectButton, 1, 2);
    grid->addWidget(m_currentLabel, 2, 0, 1, 3);
    grid->addWidget(m_startButton, 3, 0);
    grid->addWidget(m_okButton, 3, 1);
    grid->addWidget(m_cancelButton, 3, 2);

    const int selected = m_context.list.SelectedCount();
    // The selected rows are counted, or every row when none is selected, matching the confirmation
    // Start asks for an empty selection.
    const int count = selected > 0 ? selected : m_context.list.RowCount();
    m_countLabel->setText(Caption("%1 devices will be updated", "将要升级%1个设备").arg(count));
    const std::string path = ReadUpdateFile(m_context.ini);
    // Start stays disabled until a package path exists, either remembered in the ini or chosen
    // through UsePackage.
    if (path.empty())
        m_startButton->setEnabled(false);
    else
        m_pathEdit->setText(QString::fromStdString(path));

    connect(m_selectButton, &QPushButton::clicked, this, &CDlgUpdate::OnSelect);
    connect(m_startButton, &QPushButton::clicked, this, &CDlgUpdate::OnStartStop);
    // Both quit buttons go through reject, which refuses while a run is active.
    connect(m_okButton, &QPushButton::clicked, this, &CDlgUpdate::reject);
    connect(m_cancelButton, &QPushButton::clicked, this, &CDlgUpdate::reject);
}

CDlgUpdate::~CDlgUpdate()
{
    // The dialog is closed only after the worker has ended; this is the last safety net.
    m_running.store(false);
    m_jobs.RequestStop(m_job);
    m_jobs.Wait(m_job);
}

void CDlgUpdate::OnSelect()
{
    const QString path = ChooseFileToOpen(
        this, {QStringLiteral("update files (*.tar.gz)"), QStringLiteral("All Files (*.*)")}, {});
    if (!path.isEmpty())
        UsePackage(path);
}

void CDlgUpdate::UsePackage(const QString &path)
{
    m_pathEdit->setText(path);
    m_startButton->setEnabled(true);
    const std::string text = path.toStdString();
    // The path is remembered in the ini at once, even if no run follows.
    WriteUpdateFile(m_context.ini, text);
    // The server is optional; without one the path is only stored.
    if (m_context.server)
        m_context.server->SetServedFile(text);
}

void CDlgUpdate::OnStartStop()
{
    IPrompt &prompt = m_context.prompt;
    // During a run the button means Stop. A Yes clears m_running so the worker ends after its
    // current miner, and m_mayClose stays false until OnWorkerFinished.
    if (m_running.load()) {
        if (prompt.Ask(Tr("Stop updating now？", "停止当前升级流程？"), "Question",
                       IPrompt::Buttons::YesNo) == IPrompt::Answer::Yes) {
            m_running.store(false);
            m_startButton->setText(StartCaption());
        }
        return;
    }
    if (!m_mayClose)
        return; // stopping: the worker still finishes its miner
    // An empty selection means every device, so the operator must confirm it first.
    if (m_context.list.SelectedCount() == 0 &&
        prompt.Ask(Tr("Confirm that all devices need to be upgraded？", "确定需要将所有设备都将升级？"),
                   "Question", IPrompt::Buttons::YesNo) != IPrompt::Answer::Yes)
        return;
    const std::string path = m_pathEdit->text().toStdString();
    // Any non-zero result of the name check refuses the run.
    if (CheckUpdateFileName(path) != 0) {
        prompt.Show(NameCheckFailedText(), "Info");
        return;
    }
    // The claim keeps a second run from starting while this one holds it; it is released in
    // OnWorkerFinished or when the start fails.
    m_claim = std::make_unique<UpdateRunClaim>();
    if (!m_claim->Held()) {
        m_claim.reset();
        prompt.Show(
            Tr("Another update is running; please wait until it ends", "另一个升级正在进行，请等待其结束"),
            "Info");
        return;
    }
    // m_running is set before the job starts, so the worker sees a live run from its first miner.
    m_running.store(true);
    m_mayClose = false;
    // The settings are copied into the lambda now; later changes do not reach this run.
    UpdateContext update{NetContext{m_context.log, prompt, m_context.servicePort}};
    update.timeoutMs = m_context.settings.timeout;
    update.updateTimeoutSeconds = ReadUpdateTimeout(m_context.ini);
    update.transferPort = m_context.transferPort;
    JobOptions options;
    options.exclusive = true; // one firmware update run at a time
    JobRunner::StartResult started;
    try {
        started = m_jobs.Start(
            "update",
            [this, update, path](const JobContext &job) {
                // A stop of the job (the program closing) ends the run after its current
                // miner, and the network waits of that miner wake at once.
                std::stop_callback closing(job.stop, [this] { m_running.store(false); });
                // The captured update is const inside the lambda, so a copy takes the job's stop
                // token.
                UpdateContext run = update;
                run.net.stop = job.stop;
                RunUpdate(run, m_context.list, path, m_running, m_context.counts,
                          [this](std::string_view text) {
                              const QString shown =
                                  QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
                              // Dialog texts belong to the GUI thread.
                              QMetaObject::invokeMethod(
                                  this, [this, shown] { ShowDevice(shown); }, Qt::QueuedConnection);
                          });
                // Posted after RunUpdate returns, so it reaches the GUI thread after every
                // ShowDevice already queued.
                QMetaObject::invokeMethod(this, &CDlgUpdate::OnWorkerFinished, Qt::QueuedConnection);
            },
            std::move(options));
    } catch (const std::exception &) { // no memory for the job's record
    }
    // When Start refused or threw, the flags and the claim are undone, so the dialog can close and
    // Start can be tried again.
    if (!started.Started()) {
        m_running.store(false);
        m_mayClose = true;
        m_claim.reset();
        return;
    }
    m_job = started.id;
    m_startButton->setText(Caption("STOP UPDATA", "停止升级"));
}

void CDlgUpdate::ShowDevice(const QString &text)
{
    m_currentLabel->setText(text.trimmed());
}

void CDlgUpdate::OnWorkerFinished()
{
    // The job is joined before the claim is released; at this point it has only to return after
    // posting this call.
    m_jobs.Wait(m_job);
    m_claim.reset();
    m_running.store(false);
    m_startButton->setText(StartCaption());
    m_mayClose = true;
}

void CDlgUpdate::reject()
{
    // Esc also arrives here, so no quit path leaves an active run.
    if (!m_mayClose) {
        m_context.prompt.Show(
            Tr("The exit update process has not ended, please wait", "退出更新处理尚未结束，请稍等"), "Info");
        return;
    }
    QDialog::reject();
}
