/*
 * Runs one device operation over the miners through a worker. The dialog has a START/STOP button
 * and, for inspection, a countdown that repeats between passes. The constructor shows only the
 * inputs the operation code needs, counts the targets and publishes the input texts; every later
 * edit publishes them again into m_inputs, which the operation reads. START builds the operation
 * (from m_factory if set, otherwise an inspection or a DeviceOperation), wraps it so the status
 * line clears before each miner, and hands it to m_worker. OnWorkerEnded restores the idle buttons
 * and, after an inspection pass that was not stopped, restarts the countdown that starts the next
 * pass.
 */
#include "ui/DlgOperation.h"

#include <algorithm>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "alerting/Inspection.h"
#include "alerting/InspectionOperation.h"
#include "alerting/MailAccount.h"
#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/SettingsStore.h"
#include "net/ApiClient.h"
#include "ui/QtText.h"

namespace {

constexpr const char *kDefaultMinerCommand = "pgaGlobalPllset";

QString FromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// A status text as the line shows it: the line ends the texts carry are not drawn.
QString StatusLineText(std::string_view text)
{
    // Only trailing line ends are dropped, e.g. "scanning\r\n" shows as "scanning".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return FromUtf8(text);
}

// The status line as the inspection's progress: the address being inspected. The label
// is a widget, so the text is handed to the GUI thread.
class StatusLineSink final : public IProgress {
public:
    explicit StatusLineSink(CDlgOperation *dialog) : m_dialog(dialog) {}
    void SetProgress(int, int, std::string_view status) override
    {
        // The text is converted now and captured by value, so the string_view need not outlive
        // this call; the label is set later on the GUI thread.
        QMetaObject::invokeMethod(
            m_dialog, [dialog = m_dialog, text = StatusLineText(status)] { dialog->SetStatusText(text); },
            Qt::QueuedConnection);
    }

private:
    CDlgOperation *m_dialog;
};

// Clears the status line before every miner, then hands the miner on.
class StatusClearingOperation final : public IMinerOperation {
public:
    StatusClearingOperation(std::unique_ptr<IMinerOperation> inner, std::function<void()> clearStatus)
        : m_inner(std::move(inner)), m_clearStatus(std::move(clearStatus))
    {
    }
    void BeginRun(const RunControl &control) override { m_inner->BeginRun(control); }
    // The clear is posted before the inner operation runs, so status the inner one posts
    // afterwards arrives later and is not wiped.
    void BeforeMiner(const MinerTarget &target) override
    {
        m_clearStatus();
        m_inner->BeforeMiner(target);
    }
    bool RunMiner(const MinerTarget &target, const RunControl &control) override
    {
        return m_inner->RunMiner(target, control);
    }
    void AfterMiner(const MinerTarget &target, int chosenRows, const RunControl &control) override
    {
        m_inner->AfterMiner(target, chosenRows, control);
    }
    bool Repeats() const override { return m_inner->Repeats(); }
    void EndRun(const RunControl &control) override { m_inner->EndRun(control); }

private:
    std::unique_ptr<IMinerOperation> m_inner;
    std::function<void()> m_clearStatus;
};

} // namespace

CDlgOperation::CDlgOperation(OperationCode code, OperationDialogContext context, QWidget *parent)
    : QDialog(parent), m_code(code), m_context(std::move(context))
{
    BuildWidgets();
    ShowInputs();
    ApplyDialogLanguage();
    // Only an inspection gets a status sink, network context and Inspection. Without positions no
    // Inspection is made, the count is 0 and START stays disabled.
    if (m_code == OperationCode::Inspection) {
        // A fresh inspection per dialog: its highest temperature and abnormal count start at 0.
        m_statusSink = std::make_unique<StatusLineSink>(this);
        m_net = std::make_unique<NetContext>(
            NetContext{m_context.log, m_context.prompt, m_context.servicePort, m_worker.ClosingToken()});
        if (m_context.positions)
            m_inspection = std::make_unique<Inspection>(*m_net, *m_context.positions, *m_statusSink);
        SetDeviceCount(m_context.positions ? static_cast<int>(m_context.positions->size()) : 0);
    } else {
        // Other operations target the selected rows, or every row when none is selected, e.g. 0
        // selected of 40 rows counts 40.
        int selected = m_context.list.SelectedCount();
        SetDeviceCount(selected > 0 ? selected : m_context.list.RowCount());
    }
    // Publishes once even when ShowInputs set no text, so m_inputs holds the fields' texts from
    // the start.
    PublishInputs();
    m_countdownTimer.setInterval(1000);
    connect(&m_countdownTimer, &QTimer::timeout, this, &CDlgOperation::OnCountdownTick);
}

CDlgOperation::~CDlgOperation()
{
    // The countdown is stopped so it cannot start a run, then the worker is joined before the
    // members it uses are destroyed.
    m_countdownTimer.stop();
    m_worker.Join();
}

void CDlgOperation::BuildWidgets()
{
    setWindowTitle(QStringLiteral("设备操作"));
    m_prompt = new QLabel(this);
    m_prompt->setWordWrap(true);
    m_status = new QLabel(this);
    m_voltageLabel = new QLabel(this);
    m_voltageEdit = new QLineEdit(this);
    m_tempLabel = new QLabel(this);
    m_lowEdit = new QLineEdit(this);
    m_tilde = new QLabel(QStringLiteral("~"), this);
    m_highEdit = new QLineEdit(this);
    m_systemLabel = new QLabel(this);
    m_systemEdit = new QLineEdit(this);
    m_minerLabel = new QLabel(this);
    m_minerEdit = new QLineEdit(this);
    m_argumentLabel = new QLabel(this);
    m_argumentEdit = new QLineEdit(this);
    m_startButton = new QPushButton(this);
    m_quitButton = new QPushButton(this);
    m_startButton->setDefault(true);
    m_systemEdit->setMinimumWidth(280);

    auto *inputs = new QGridLayout;
    inputs->addWidget(m_voltageLabel, 0, 0);
    inputs->addWidget(m_voltageEdit, 0, 1, 1, 3);
    inputs->addWidget(m_tempLabel, 1, 0);
    inputs->addWidget(m_lowEdit, 1, 1);
    inputs->addWidget(m_tilde, 1, 2);
    inputs->addWidget(m_highEdit, 1, 3);
    inputs->addWidget(m_systemLabel, 2, 0);
    inputs->addWidget(m_systemEdit, 2, 1, 1, 3);
    inputs->addWidget(m_minerLabel, 3, 0);
    inputs->addWidget(m_minerEdit, 3, 1, 1, 3);
    inputs->addWidget(m_argumentLabel, 4, 0);
    inputs->addWidget(m_argumentEdit, 4, 1, 1, 3);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_quitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_prompt);
    layout->addLayout(inputs);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    for (QLineEdit *edit : {m_voltageEdit, m_lowEdit, m_highEdit, m_systemEdit, m_minerEdit, m_argumentEdit})
        connect(edit, &QLineEdit::textChanged, this, &CDlgOperation::PublishInputs);
    connect(m_startButton, &QPushButton::clicked, this, &CDlgOperation::OnStartStop);
    connect(m_quitButton, &QPushButton::clicked, this, &CDlgOperation::reject);
}

void CDlgOperation::ShowInputs()
{
    // Everything is hidden first and then only this code's inputs are shown; operations without
    // inputs show the status line instead.
    for (QWidget *input : std::initializer_list<QWidget *>{
             m_voltageLabel, m_voltageEdit, m_tempLabel, m_lowEdit, m_tilde, m_highEdit, m_systemLabel,
             m_systemEdit, m_minerLabel, m_minerEdit, m_argumentLabel, m_argumentEdit})
        input->hide();
    bool withInputs = true;
    switch (m_code) {
    case OperationCode::SetVoltage:
        m_voltageLabel->show();
        m_voltageEdit->show();
        break;
    case OperationCode::SafeTemperature:
        for (QWidget *input : std::initializer_list<QWidget *>{m_tempLabel, m_lowEdit, m_tilde, m_highEdit})
            input->show();
        break;
    case OperationCode::SystemCommand:
        // Filled with the command stored in the ini file, which rememberSystemCommand in
        // RunSettings writes back.
        m_systemEdit->setText(FromStd(ReadExecSysCmd(m_context.ini)));
        m_systemLabel->show();
        m_systemEdit->show();
        break;
    case OperationCode::MinerCommand:
        m_minerEdit->setText(QString::fromLatin1(kDefaultMinerCommand));
        for (QWidget *input :
             std::initializer_list<QWidget *>{m_minerLabel, m_minerEdit, m_argumentLabel, m_argumentEdit})
            input->show();
        break;
    default:
        withInputs = false;
        break;
    }
    m_status->setVisible(!withInputs);
}

void CDlgOperation::ApplyDialogLanguage()
{
    m_voltageLabel->setText(Caption("Voltage Setting(100mV)", "设置电压为(100mV) :"));
    m_tempLabel->setText(Caption("Low~High Temperature", "低温~高温范围"));
    m_systemLabel->setText(Caption("System Cmd:", "系统命令:"));
    m_minerLabel->setText(Caption("Miner Cmd:", "Miner命令:"));
    m_argumentLabel->setText(Caption("Arg:", "参数:"));
    m_startButton->setText(Caption("START", "开始"));
    m_quitButton->setText(Caption("QUIT", "退出"));
}

void CDlgOperation::SetDeviceCount(int count)
{
    m_deviceCount = count;
    m_prompt->setText(FromStd(OperationPrompt(m_code, count)));
    // Disabled with no targets, or while a worker exists, including a stopped one that has not
    // ended yet.
    m_startButton->setEnabled(count != 0 && !m_worker.HasWorker());
}

void CDlgOperation::SetStatusText(const QString &text)
{
    m_status->setText(text);
}

void CDlgOperation::PublishInputs()
{
    OperationInputs inputs;
    inputs.voltage = m_voltageEdit->text().toStdString();
    inputs.lowTemp = m_lowEdit->text().toStdString();
    inputs.highTemp = m_highEdit->text().toStdString();
    inputs.systemCommand = m_systemEdit->text().toStdString();
    inputs.minerCommand = m_minerEdit->text().toStdString();
    inputs.minerArgument = m_argumentEdit->text().toStdString();
    m_inputs.Set(std::move(inputs));
}

DeviceOperationSettings CDlgOperation::RunSettings() const
{
    const LiveSettings &live = m_context.settings;
    DeviceOperationSettings settings;
    settings.timeoutMs = live.timeout;
    settings.apiPort = ApiPortFromSetting(live.listenPort);
    settings.servicePort = m_context.servicePort;
    settings.aging = live.aging;
    settings.blinkInterval = live.blinkInterval;
    settings.logDirectory = m_context.logDirectory;
    IniFile *ini = &m_context.ini;
    // The ini is captured by pointer rather than copied, so the command is written to the dialog's
    // own settings file.
    settings.rememberSystemCommand = [ini](const std::string &command) { WriteExecSysCmd(*ini, command); };
    return settings;
}

void CDlgOperation::OnStartStop()
{
    if (m_worker.IsRunning()) {
        // STOP: the worker finishes the miner it is working on and ends before the next.
        m_worker.Stop();
        m_startButton->setText(Caption("START", "开始"));
        m_startButton->setEnabled(false); // until the worker has ended: one worker at a time
        m_quitButton->setEnabled(true);
        return;
    }
    StartRun();
}

std::unique_ptr<IMinerOperation> CDlgOperation::MakeOperation(const DeviceOperationSettings &settings)
{
    // A set factory takes precedence over both built-in operations. An inspection without an
    // Inspection object yields nullptr, and StartRun then does nothing.
    if (m_factory)
        return m_factory(m_code, m_inputs, settings);
    if (m_code == OperationCode::Inspection) {
        if (!m_inspection)
            return nullptr;
        // Segments are fetched at each start, so every pass uses the segment list as it is then;
        // with no provider the list is empty.
        std::vector<NetworkSegment> segments =
            m_context.segments ? m_context.segments() : std::vector<NetworkSegment>{};
        return std::make_unique<InspectionOperation>(*m_inspection, std::move(segments),
                                                     InspectionSettingsFrom(m_context.settings),
                                                     ReadMailAccount(m_context.ini));
    }
    return std::make_unique<DeviceOperation>(m_code, m_context.list, m_inputs, settings, m_context.log,
                                             m_context.prompt);
}

void CDlgOperation::StartRun()
{
    // Also guards the countdown, which may fire while a stopped worker is still finishing.
    if (m_worker.IsRunning() || m_worker.HasWorker() || m_deviceCount == 0)
        return;
    // Stopping the countdown first keeps a manual START from being followed by a timer-driven one.
    m_countdownTimer.stop();
    std::unique_ptr<IMinerOperation> operation = MakeOperation(RunSettings());
    if (!operation)
        return;
    // The status line is a widget: the worker asks the GUI thread to clear it.
    auto clearStatus = [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_status->clear(); }, Qt::QueuedConnection);
    };
    auto run = std::make_shared<StatusClearingOperation>(std::move(operation), clearStatus);
    // On failure the buttons return to idle and the operator is told; on success the button
    // becomes STOP and quitting is blocked.
    if (!m_worker.Start(m_context.list, std::move(run),
                        [this](const OperationRunResult &result) { OnWorkerEnded(result); })) {
        ShowIdle();
        m_context.prompt.Show(Tr("The operation could not be started.", "无法启动操作。"));
        return;
    }
    m_startButton->setText(Caption("STOP", "停止"));
    m_quitButton->setEnabled(false);
}

void CDlgOperation::OnWorkerEnded(const OperationRunResult &result)
{
    ShowIdle();
    // A pass that STOP ended is the operator's wish to stop inspecting, so no next pass is
    // planned; START begins a new cycle. A dialog closed meanwhile plans nothing either.
    if (m_code == OperationCode::Inspection && !result.stopped && isVisible()) {
        // The setting is in minutes and is counted in seconds, e.g. 5 gives 300. A negative value
        // gives 0, and the next tick then starts the pass.
        m_countdown = std::max(m_context.settings.inspection, 0) * 60;
        m_countdownTimer.start();
    }
    emit runFinished();
}

void CDlgOperation::OnCountdownTick()
{
    // Decrements before showing, so the label shows the seconds left. The timer keeps ticking
    // until StartRun stops it; a tick while a worker still exists only updates the text.
    --m_countdown;
    SetStatusText(QStringLiteral("%1秒后将对设备进行巡检").arg(m_countdown));
    if (m_countdown <= 0 && !m_worker.HasWorker())
        StartRun();
}

void CDlgOperation::ShowIdle()
{
    m_startButton->setText(Caption("START", "开始"));
    // START is enabled only when there are targets.
    m_startButton->setEnabled(m_deviceCount != 0);
    m_quitButton->setEnabled(true);
}

void CDlgOperation::reject()
{
    // While running, quitting only shows a prompt; the operator must press STOP first.
    if (m_worker.IsRunning()) {
        m_context.prompt.Show(Tr("Please quit after stopping oprating!", "请先停止操作再退出"));
        return;
    }
    // The countdown is stopped so a hidden dialog starts no further pass.
    m_countdownTimer.stop();
    QDialog::reject();
}

void CDlgOperation::closeEvent(QCloseEvent *event)
{
    // Closing from the window frame goes through the same refusal: the event is ignored and reject
    // shows the prompt.
    if (m_worker.IsRunning()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}
