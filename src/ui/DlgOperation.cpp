#include "ui/DlgOperation.h"

#include <system_error>

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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

// Clears the status line before every miner, then hands the miner on.
class StatusClearingOperation final : public IMinerOperation {
public:
    StatusClearingOperation(std::unique_ptr<IMinerOperation> inner, std::function<void()> clearStatus)
        : m_inner(std::move(inner)), m_clearStatus(std::move(clearStatus))
    {
    }
    void BeginRun(const RunControl &control) override { m_inner->BeginRun(control); }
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
    int selected = m_context.list.SelectedCount();
    SetDeviceCount(selected > 0 ? selected : m_context.list.RowCount());
    PublishInputs();
}

CDlgOperation::~CDlgOperation()
{
    m_running.store(false);
    if (m_worker.joinable()) {
        m_worker.request_stop();
        m_worker.join();
    }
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
    m_startButton->setEnabled(count != 0 && !m_workerActive);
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
    settings.rememberSystemCommand = [ini](const std::string &command) { WriteExecSysCmd(*ini, command); };
    return settings;
}

void CDlgOperation::OnStartStop()
{
    if (m_running.load()) {
        // STOP: the worker finishes the miner it is working on and ends before the next.
        m_running.store(false);
        m_startButton->setText(Caption("START", "开始"));
        m_startButton->setEnabled(false); // until the worker has ended: one worker at a time
        m_quitButton->setEnabled(true);
        return;
    }
    StartRun();
}

void CDlgOperation::StartRun()
{
    if (m_running.load() || m_workerActive || m_deviceCount == 0)
        return;
    if (m_worker.joinable())
        m_worker.join(); // the last run's worker has already posted its end
    DeviceOperationSettings settings = RunSettings();
    std::unique_ptr<IMinerOperation> operation =
        m_factory ? m_factory(m_code, m_inputs, settings)
                  : std::make_unique<DeviceOperation>(m_code, m_context.list, m_inputs, settings,
                                                      m_context.log, m_context.prompt);
    // The status line is a widget: the worker asks the GUI thread to clear it.
    auto clearStatus = [this] {
        QMetaObject::invokeMethod(
            this, [this] { m_status->clear(); }, Qt::QueuedConnection);
    };
    auto run = std::make_shared<StatusClearingOperation>(std::move(operation), clearStatus);
    m_running.store(true);
    m_workerActive = true;
    m_startButton->setText(Caption("STOP", "停止"));
    m_quitButton->setEnabled(false);
    try {
        m_worker = std::jthread([this, run](std::stop_token stop) {
            RunOperation(m_context.list, *run, m_running, std::move(stop));
            m_running.store(false);
            // Back to idle on the GUI thread; dropped if the dialog is gone by then.
            QMetaObject::invokeMethod(
                this, [this] { OnWorkerEnded(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error &) {
        m_running.store(false);
        m_workerActive = false;
        ShowIdle();
        m_context.prompt.Show(Tr("The operation could not be started.", "无法启动操作。"));
    }
}

void CDlgOperation::OnWorkerEnded()
{
    m_workerActive = false;
    ShowIdle();
    emit runFinished();
}

void CDlgOperation::ShowIdle()
{
    m_startButton->setText(Caption("START", "开始"));
    m_startButton->setEnabled(m_deviceCount != 0);
    m_quitButton->setEnabled(true);
}

void CDlgOperation::reject()
{
    if (m_running.load()) {
        m_context.prompt.Show(Tr("Please quit after stopping oprating!", "请先停止操作再退出"));
        return;
    }
    QDialog::reject();
}

void CDlgOperation::closeEvent(QCloseEvent *event)
{
    if (m_running.load()) {
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}
