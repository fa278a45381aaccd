/*
 * Implements the pool dialog: it builds one grid row per pool slot, fills the rows from the
 * settings file and shows how many miners a run will cover. START takes a snapshot of the slots,
 * writes it back to the settings file, and hands a PoolOperation and the device list to the
 * OperationThread. The worker posts each status text to the GUI thread and calls OnWorkerEnded at
 * the end, which shows the summary and returns the controls to idle. STOP only asks the worker to
 * stop and keeps START disabled until the worker has ended, and QUIT is refused while the worker
 * runs.
 */
#include "ui/DlgSetpool.h"

#include <memory>
#include <string_view>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "operations/DeviceCommands.h"
#include "operations/PoolConfig.h"
#include "ui/QtText.h"

namespace {

// A status text as the line shows it: the line ends the texts carry are not drawn.
QString StatusLineText(std::string_view text)
{
    // Only trailing CR and LF characters are stripped, so "a\r\n" becomes "a" and line ends inside
    // the text are kept.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return FromUtf8(text);
}

QString StartCaption()
{
    return Caption("START", "开始设置");
}

} // namespace

CDlgSetpool::CDlgSetpool(PoolDialogContext context, QWidget *parent)
    : QDialog(parent), m_context(std::move(context))
{
    BuildWidgets();
    LoadSlots();
    ApplyDialogLanguage();
    // The count is the selected rows, or every row when none is selected; for example, 0 selected
    // out of 30 rows gives 30.
    const int selected = m_context.list.SelectedCount();
    const int count = selected > 0 ? selected : m_context.list.RowCount();
    // The captions carry a printf-style %d, so every occurrence is replaced with the count.
    SetStatusText(Caption("%d devices' pool  will be set up", "将要对%d个设备设置矿池")
                      .replace(QStringLiteral("%d"), QString::number(count)));
}

CDlgSetpool::~CDlgSetpool()
{
    // Waits for the worker before the members it calls back into are destroyed.
    m_worker.Join();
}

void CDlgSetpool::BuildWidgets()
{
    setWindowTitle(QStringLiteral("设置矿池"));
    m_poolsCaption = new QLabel(this);
    m_workerCaption = new QLabel(this);
    m_passwordCaption = new QLabel(this);
    m_suffixCaption = new QLabel(this);
    m_status = new QLabel(this);
    m_startButton = new QPushButton(this);
    m_quitButton = new QPushButton(this);
    // Enter presses START.
    m_startButton->setDefault(true);

    auto *grid = new QGridLayout;
    grid->addWidget(m_poolsCaption, 0, 1);
    grid->addWidget(m_workerCaption, 0, 2);
    grid->addWidget(m_passwordCaption, 0, 3);
    grid->addWidget(m_suffixCaption, 0, 4, 1, 3);
    // What a slot's texts can hold is what the settings file gives back on the next opening.
    const int maxLength = static_cast<int>(kTextBuffer) - 1;
    for (int i = 0; i < kPoolSlotCount; ++i) {
        // Grid row 0 holds the captions, so slot i sits on row i + 1 and is Slot(i + 1).
        SlotControls &slot = m_slots[static_cast<size_t>(i)];
        slot.enabled = new QCheckBox(this);
        slot.url = new QLineEdit(this);
        slot.worker = new QLineEdit(this);
        slot.password = new QLineEdit(this);
        slot.ip = new QRadioButton(QStringLiteral("IP"), this);
        slot.mac = new QRadioButton(QStringLiteral("Mac"), this);
        slot.none = new QRadioButton(QStringLiteral("无"), this);
        slot.url->setMinimumWidth(260);
        slot.worker->setMinimumWidth(260);
        for (QLineEdit *edit : {slot.url, slot.worker, slot.password})
            edit->setMaxLength(maxLength);
        // Each slot's three modes exclude each other, not those of the other slots.
        auto *modes = new QButtonGroup(this);
        for (QRadioButton *mode : {slot.ip, slot.mac, slot.none})
            modes->addButton(mode);
        const int row = i + 1;
        grid->addWidget(slot.enabled, row, 0);
        grid->addWidget(slot.url, row, 1);
        grid->addWidget(slot.worker, row, 2);
        grid->addWidget(slot.password, row, 3);
        grid->addWidget(slot.ip, row, 4);
        grid->addWidget(slot.mac, row, 5);
        grid->addWidget(slot.none, row, 6);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_startButton);
    buttons->addWidget(m_quitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(m_status);
    layout->addLayout(buttons);

    connect(m_startButton, &QPushButton::clicked, this, &CDlgSetpool::OnStartStop);
    connect(m_quitButton, &QPushButton::clicked, this, &CDlgSetpool::reject);
}

void CDlgSetpool::LoadSlots()
{
    for (int n = 1; n <= kPoolSlotCount; ++n) {
        const PoolSlot pool = ReadPoolSlot(m_context.ini, n);
        const SlotControls &slot = Slot(n);
        // Any nonzero stored check ticks the box.
        slot.enabled->setChecked(pool.check != 0);
        slot.url->setText(FromUtf8(pool.url));
        slot.worker->setText(FromUtf8(pool.worker));
        slot.password->setText(FromUtf8(pool.password));
        // Exactly one of the slot's three radio buttons is checked, based on the stored type.
        switch (SuffixModeOf(pool.type)) {
        case WorkerSuffixMode::Ip:
            slot.ip->setChecked(true);
            break;
        case WorkerSuffixMode::Mac:
            slot.mac->setChecked(true);
            break;
        case WorkerSuffixMode::None:
            slot.none->setChecked(true);
            break;
        }
    }
}

std::vector<PoolSlot> CDlgSetpool::Slots() const
{
    std::vector<PoolSlot> pools;
    for (const SlotControls &slot : m_slots) {
        PoolSlot pool;
        pool.check = slot.enabled->isChecked() ? 1 : 0;
        pool.url = slot.url->text().toStdString();
        pool.worker = slot.worker->text().toStdString();
        pool.password = slot.password->text().toStdString();
        // If none of the radios is checked, the slot is stored as None.
        pool.type = static_cast<int>(slot.ip->isChecked()    ? WorkerSuffixMode::Ip
                                     : slot.mac->isChecked() ? WorkerSuffixMode::Mac
                                                             : WorkerSuffixMode::None);
        pools.push_back(std::move(pool));
    }
    return pools;
}

void CDlgSetpool::ApplyDialogLanguage()
{
    m_poolsCaption->setText(Caption("Pools", "矿池"));
    m_workerCaption->setText(Caption("Worker", "矿工"));
    m_passwordCaption->setText(Caption("Password", "密码"));
    m_suffixCaption->setText(Caption("Ext", "后缀"));
    m_startButton->setText(StartCaption());
    m_quitButton->setText(Caption("QUIT", "退出"));
}

void CDlgSetpool::SetStatusText(const QString &text)
{
    m_status->setText(text);
}

void CDlgSetpool::SetSlotsEditable(bool editable)
{
    for (const SlotControls &slot : m_slots)
        for (QWidget *control : std::initializer_list<QWidget *>{slot.enabled, slot.url, slot.worker,
                                                                 slot.password, slot.ip, slot.mac, slot.none})
            control->setEnabled(editable);
}

void CDlgSetpool::OnStartStop()
{
    // The same button acts as START or STOP depending on whether the worker is running.
    if (m_worker.IsRunning()) {
        // STOP: the worker finishes the miner it is working on and ends before the next.
        m_worker.Stop();
        m_startButton->setText(StartCaption());
        m_startButton->setEnabled(false); // until the worker has ended: one worker at a time
        m_quitButton->setEnabled(true);
        return;
    }
    StartRun();
}

void CDlgSetpool::StartRun()
{
    // HasWorker also covers a stopped worker that is still finishing its miner, so there is never
    // a second worker.
    if (m_worker.IsRunning() || m_worker.HasWorker())
        return;
    // This snapshot is what both the settings file and the miners get; edits made after this point
    // do not reach the run.
    const std::vector<PoolSlot> pools = Slots();
    // Stored at every START, before the first miner; a file that refuses them reports so
    // through its own log line, and the miners still get what the operator typed.
    WritePoolSlots(m_context.ini, pools);

    DeviceCommandContext context{
        NetContext{m_context.log, m_context.prompt, m_context.servicePort, m_worker.ClosingToken()}};
    // The timeout is read at each START, so a changed setting applies from the next run.
    context.timeoutMs = m_context.settings.timeout;
    // The status line is a widget: the worker hands each text to the GUI thread.
    auto status = [this](const std::string &text) {
        QMetaObject::invokeMethod(
            this, [this, line = StatusLineText(text)] { SetStatusText(line); }, Qt::QueuedConnection);
    };
    auto operation = std::make_shared<PoolOperation>(std::move(context), pools, std::move(status));
    // If Start fails, the slots have already been written; the controls return to idle and a
    // prompt reports the failure.
    if (!m_worker.Start(m_context.list, std::move(operation),
                        [this](const OperationRunResult &result) { OnWorkerEnded(result); })) {
        ShowIdle();
        m_context.prompt.Show(Tr("The pool setting could not be started.", "无法开始配置矿池。"));
        return;
    }
    // The controls are locked only after a successful start.
    SetSlotsEditable(false);
    m_startButton->setText(Caption("STOP", "停止设置"));
    m_quitButton->setEnabled(false);
}

void CDlgSetpool::OnWorkerEnded(const OperationRunResult &result)
{
    SetStatusText(StatusLineText(PoolOperation::Summary(result.succeeded, result.failed)));
    ShowIdle();
    // Emitted after ShowIdle, so listeners see the dialog idle with the summary already shown.
    emit runFinished();
}

void CDlgSetpool::ShowIdle()
{
    SetSlotsEditable(true);
    m_startButton->setText(StartCaption());
    m_startButton->setEnabled(true);
    m_quitButton->setEnabled(true);
}

void CDlgSetpool::reject()
{
    if (m_worker.IsRunning()) {
        m_context.prompt.Show(Tr("Please quit after stopping oprating!", "请先停止操作再退出"));
        return;
    }
    QDialog::reject();
}

void CDlgSetpool::closeEvent(QCloseEvent *event)
{
    if (m_worker.IsRunning()) {
        // The close box is ignored while the worker runs, and reject shows the prompt instead.
        event->ignore();
        reject();
        return;
    }
    QDialog::closeEvent(event);
}
