/*
 * Implements the naming dialog: it builds the type and index fields, the four-column NameSet list
 * and the buttons, loads the saved type and index, and attaches itself to the naming link. The
 * report thread's calls copy their data and go through RunOnGuiThread, which posts the work to the
 * GUI thread and polls a future until the work has run, the stop token fires or CancelPendingCalls
 * answers it. On the GUI thread an announcement is passed to the free HandleAnnouncement with the
 * current type and index, and a reported name moves the index on and appends a row. Closing and
 * destruction both answer every pending call and detach the link; only done() also writes the CSV
 * and stores the settings.
 */
#include "ui/DlgSetname.h"

#include <chrono>
#include <ctime>
#include <future>
#include <limits>

#include <QEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/IniFile.h"
#include "core/SettingsStore.h"
#include "ui/QtPrompt.h"
#include "ui/QtText.h"

namespace {

// The type is cut to this buffer size on load and on each announcement, and the edit accepts one
// character less than it.
constexpr size_t kTypeBuffer = 260;
const QColor kMarkText(0, 200, 0);
const QColor kMarkBackground(0, 0, 0);

struct ColumnCaption {
    const char *english;
    const char *chinese;
    int width;
};
// Captions and widths in column order; BuildWidgets and ApplyDialogLanguage both index this array
// by column, so it must keep four entries.
constexpr ColumnCaption kColumns[] = {
    {"Index", "序号", 50},
    {"IP Addr", "IP地址", 150},
    {"MAC Addr", "MAC地址", 150},
    {"Dev Name", "设备标识", 150},
};

// Returns an empty string when the user cancels the file dialog, which Export takes as "do
// nothing".
QString DefaultSaveFileChooser(QWidget *parent)
{
    return QFileDialog::getSaveFileName(parent, QString(), QStringLiteral("NameSet.csv"),
                                        QStringLiteral("csv file(*.csv);;All Files (*.*)"));
}

} // namespace

// Both the posted lambda and CancelPendingCalls may finish the same call, so call_once keeps
// set_value from running twice, which would throw std::future_error.
struct CDlgSetname::PendingCall {
    std::promise<void> done;
    std::once_flag finished;
    void Finish()
    {
        std::call_once(finished, [this] { done.set_value(); });
    }
};

CDlgSetname::CDlgSetname(NamingDialogContext context, QWidget *parent)
    : QDialog(parent), m_context(context), m_chooseSaveFile(&DefaultSaveFileChooser)
{
    m_prompt = new CQtPrompt(this);
    BuildWidgets();
    ApplyDialogLanguage();
    LoadSettings();
    // Attached last, so the report thread reaches the dialog only once its widgets exist and its
    // settings are loaded.
    m_context.link.Attach(this);
}

CDlgSetname::~CDlgSetname()
{
    // A dialog destroyed without closing (its parent went first) must not leave the
    // report thread waiting or holding a pointer to it.
    CancelPendingCalls();
    m_context.link.Detach();
}

void CDlgSetname::BuildWidgets()
{
    m_typeLabel = new QLabel(this);
    m_indexLabel = new QLabel(this);
    m_formatLabel = new QLabel(this);
    m_formatLabel->setWordWrap(true);
    m_typeEdit = new QLineEdit(this);
    m_typeEdit->setMaxLength(static_cast<int>(kTypeBuffer - 1));
    m_indexEdit = new QLineEdit(this);
    m_list = new QTreeWidget(this);
    m_list->setColumnCount(4);
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    for (int column = 0; column < 4; ++column)
        m_list->setColumnWidth(column, kColumns[column].width);
    m_hiddenOk = new QPushButton(this);
    m_hiddenOk->hide();
    m_exportButton = new QPushButton(this);
    m_quitButton = new QPushButton(this);
    // Without auto-default, Enter in the type or index edit does not press Export or QUIT.
    m_quitButton->setAutoDefault(false);
    m_exportButton->setAutoDefault(false);

    auto *fields = new QGridLayout;
    fields->addWidget(m_typeLabel, 0, 0);
    fields->addWidget(m_typeEdit, 0, 1);
    fields->addWidget(m_indexLabel, 1, 0);
    fields->addWidget(m_indexEdit, 1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_exportButton);
    buttons->addWidget(m_quitButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_formatLabel);
    layout->addWidget(m_list);
    layout->addLayout(buttons);
    resize(540, 420);

    connect(m_exportButton, &QPushButton::clicked, this, &CDlgSetname::Export);
    // QDialog::reject ends in done(), so QUIT also writes the CSV and stores the settings.
    connect(m_quitButton, &QPushButton::clicked, this, &QDialog::reject);
}

void CDlgSetname::ApplyDialogLanguage()
{
    setWindowTitle(Caption("Set Miner Name", "设置设备标识"));
    m_typeLabel->setText(Caption("Device Type", "设备类型"));
    m_indexLabel->setText(Caption("Device Index", "设备位号"));
    m_formatLabel->setText(Caption(
        "The Format of device's name is like 'DeviceType_ContinuousIndex' with a index greater than 0",
        "设备标识将被设为“设备类型_设备位号”，位号可自主确定意义（典型的如100302，可解释为10架3层2号机器）"));
    QStringList headers;
    for (const ColumnCaption &column : kColumns)
        headers << Caption(column.english, column.chinese);
    m_list->setHeaderLabels(headers);
    m_exportButton->setText(Caption("Export", "导出设置"));
    m_quitButton->setText(Caption("QUIT", "退出"));
}

void CDlgSetname::LoadSettings()
{
    const NameSettings settings = ReadNameSettings(m_context.ini);
    m_typeEdit->setText(FromUtf8(CutToBuffer(settings.devType, kTypeBuffer)));
    // A stored index below 1 is shown as 1; for example, a stored 0 or -5 appears as "1".
    m_indexEdit->setText(QString::number(settings.devIndex < 1 ? 1 : settings.devIndex));
}

void CDlgSetname::StoreSettings()
{
    NameSettings settings;
    settings.devType = m_typeEdit->text().toStdString();
    // The index is stored as typed, without the clamp to 1; LoadSettings applies that clamp again
    // on the next opening.
    settings.devIndex = ParseAtoi(m_indexEdit->text().toStdString());
    WriteNameSettings(m_context.ini, settings);
}

int CDlgSetname::ReadIndex()
{
    return ParseAtoi(m_indexEdit->text().toStdString());
}

bool CDlgSetname::event(QEvent *event)
{
    // The base class handles the event first; the busy mark is cleared after every event, whether
    // or not it was handled.
    const bool handled = QDialog::event(event);
    m_context.link.ClearBusy();
    return handled;
}

void CDlgSetname::OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token stop)
{
    // The posted lambda owns its own copy, so it never reads the caller's buffer, which may be
    // reused once this call returns on a stop or on closing.
    std::array<uint8_t, kDatagramBufferSize> copy;
    std::copy(std::begin(datagram), std::end(datagram), copy.begin());
    RunOnGuiThread([this, copy] { HandleAnnouncement(copy); }, stop);
}

void CDlgSetname::OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token stop)
{
    // The text is converted on the report thread, so the string_view's memory is not needed after
    // the call returns.
    RunOnGuiThread([this, device, text = FromUtf8(text)] { HandleNameSet(device, text); }, stop);
}

void CDlgSetname::RunOnGuiThread(std::function<void()> work, std::stop_token stop)
{
    // Shared by the pending set, the posted lambda and this waiting thread; whichever lets go last
    // frees it.
    auto call = std::make_shared<PendingCall>();
    std::future<void> finished = call->done.get_future();
    {
        std::lock_guard lock(m_mutex);
        // After CancelPendingCalls nothing new is posted, and the report thread returns at once.
        if (m_closing)
            return;
        // The call is inserted before it is posted, because the lambda treats membership in
        // m_pending as its permission to run.
        m_pending.insert(call);
        // Widgets and boxes live on the GUI thread; the report thread only waits. The
        // posted call dies with the dialog if it never runs.
        QMetaObject::invokeMethod(
            this,
            [this, call, work = std::move(work)] {
                {
                    std::lock_guard lock(m_mutex);
                    // A call erased by a stop request or cleared by CancelPendingCalls is skipped
                    // without running its work.
                    if (m_pending.count(call) == 0)
                        return; // given up by the report thread, or the dialog closed
                }
                // The work runs outside the mutex, so a report thread that gives up, or the dialog
                // closing, can take the lock while a handler is still working.
                work();
                {
                    std::lock_guard lock(m_mutex);
                    m_pending.erase(call);
                }
                // The call is finished after the erase; if CancelPendingCalls got there first,
                // call_once makes this a no-op.
                call->Finish();
            },
            Qt::QueuedConnection);
    }
    // The future cannot see a stop request, so the wait is cut into 20 ms slices and a stop is
    // noticed within about that time.
    while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (stop.stop_requested()) {
            std::lock_guard lock(m_mutex);
            // If the lambda has not started, it now finds the call gone and skips the work; if the
            // work is already running, it completes on the GUI thread after this thread has
            // returned.
            m_pending.erase(call);
            return;
        }
    }
}

void CDlgSetname::CancelPendingCalls()
{
    std::lock_guard lock(m_mutex);
    // Set under the same lock that RunOnGuiThread checks, so no call can be added once this has
    // run.
    m_closing = true;
    // Wakes each waiting report thread; lambdas already posted find an empty set and do nothing.
    for (const auto &call : m_pending)
        call->Finish();
    m_pending.clear();
}

void CDlgSetname::HandleAnnouncement(const std::array<uint8_t, kDatagramBufferSize> &datagram)
{
    const std::string type = CutToBuffer(m_typeEdit->text().toStdString(), kTypeBuffer);
    const int index = ReadIndex();
    const AnnouncementResult result =
        ::HandleAnnouncement(datagram.data(), datagram.size(), type, index, *m_prompt, m_context.sender,
                             m_context.target, m_context.log);
    // The index edit changes only when the announcement was not ignored and the handler moved the
    // index; for example, with 11 in the edit and a result of 12, the edit shows 12.
    if (result.outcome != AnnouncementOutcome::Ignored && result.index != index)
        m_indexEdit->setText(QString::number(result.index));
}

void CDlgSetname::HandleNameSet(const NamedDevice &device, const QString &text)
{
    m_prompt->Show(text.toStdString(), "设置标识");
    const int index = ReadIndex();
    // Moves the index on after a success, for example 5 to 6; at INT_MAX it stays put instead of
    // overflowing.
    m_indexEdit->setText(QString::number(index == std::numeric_limits<int>::max() ? index : index + 1));
    AddNamedDevice(device);
}

void CDlgSetname::AddNamedDevice(const NamedDevice &device)
{
    // An empty warning means the new row needs no mark.
    const std::string warning = m_names.Add(device);
    // The Index column shows the NameSet size after Add, counting from 1, while MarkRow takes the
    // 0-based tree row, hence row - 1.
    const int row = static_cast<int>(m_names.Rows().size());
    auto *item = new QTreeWidgetItem(
        m_list, {QString::number(row), FromUtf8(device.label), FromUtf8(device.mac), FromUtf8(device.name)});
    if (warning.empty())
        return;
    MarkRow(row - 1);
    m_list->scrollToItem(item);
    m_prompt->Show(warning);
}

void CDlgSetname::MarkRow(int row)
{
    QTreeWidgetItem *item = m_list->topLevelItem(row);
    // A row outside the list is ignored.
    if (!item)
        return;
    for (int column = 0; column < m_list->columnCount(); ++column) {
        item->setForeground(column, kMarkText);
        item->setBackground(column, kMarkBackground);
    }
    m_list->setFocus();
    // Forces an immediate redraw so the mark is visible before the warning box appears.
    m_list->viewport()->repaint();
}

bool CDlgSetname::IsRowMarked(int row) const
{
    const QTreeWidgetItem *item = m_list->topLevelItem(row);
    // Only column 0 is checked, and both of its colours must match the mark colours.
    return item && item->background(0).color() == kMarkBackground && item->foreground(0).color() == kMarkText;
}

void CDlgSetname::Export()
{
    // Tests can replace the chooser through SetSaveFileChooser.
    const QString path = m_chooseSaveFile(this);
    if (path.isEmpty())
        return;
    // A file that cannot be written is skipped without a word, as on closing.
    WriteNameSetCsv(path.toStdString(), m_names);
}

void CDlgSetname::done(int result)
{
    // done() can be reached more than once; the flag makes the closing work happen only the first
    // time.
    if (!m_finished) {
        m_finished = true;
        // The report thread may be waiting on a call to this dialog: answer it, then cut
        // the link, which returns once no call is under way.
        CancelPendingCalls();
        // The waiting report threads are released first, so Detach, which waits until no call is
        // under way, is not left waiting on a thread that is itself waiting on this dialog.
        m_context.link.Detach();
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        // The file name carries the local time, and the CSV is written on every first close, even
        // when the list is empty.
        WriteNameSetCsv(m_closeDirectory + "/" + NameSetFileName(local), m_names);
        StoreSettings();
    }
    QDialog::done(result);
}
