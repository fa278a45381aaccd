#include "ui/MainWindow.h"

#include <algorithm>
#include <limits>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "discovery/Evaluate.h"
#include "listener/PackageServer.h"
#include "listener/ReportListener.h"
#include "net/ApiClient.h"
#include "ui/AboutBox.h"
#include "ui/DeviceListCommands.h"
#include "ui/DeviceListView.h"
#include "ui/DeviceTableModel.h"
#include "ui/DialogUnits.h"
#include "ui/LogPane.h"
#include "ui/ModelFilter.h"
#include "ui/NamingCommand.h"
#include "ui/OperationCommands.h"
#include "ui/QtLogSink.h"
#include "ui/QtProgress.h"
#include "ui/QtPrompt.h"
#include "ui/QtText.h"
#include "ui/UpdateCommand.h"
#include "ui/UrlOpener.h"
#include "ui/WindowCommands.h"

namespace {

// The list keeps its top-left corner; its right and bottom edges stay this far inside.
constexpr int kListMargin = 10;

// Messages become highlighted operation log lines; questions are answered No.
class LoggingPrompt final : public IPrompt {
public:
    explicit LoggingPrompt(ILogSink &log) : m_log(log) {}
    Answer Ask(std::string_view text, std::string_view, Buttons buttons) override
    {
        m_log.AppendLogLine(std::string(text) + "\r\n", true);
        switch (buttons) {
        case Buttons::Ok:
            return Answer::Ok;
        case Buttons::OkCancel:
            return Answer::Cancel;
        case Buttons::YesNo:
            break;
        }
        return Answer::No;
    }

private:
    ILogSink &m_log;
};

// The program-wide settings move into the application object, their one home from then on.
ApplicationOptions DomainOptions(MainWindowOptions &options)
{
    ApplicationOptions domain;
    domain.app = std::move(options.app);
    options.app = {};
    if (!options.localAddressOverride.empty())
        domain.localAddress = options.localAddressOverride;
    domain.broadcastTarget = options.broadcastTarget;
    return domain;
}

} // namespace

CMainWindow::CMainWindow(MainWindowOptions options, QWidget *parent)
    : QMainWindow(parent), m_options(std::move(options)), m_openUrl(SystemUrlOpener())
{
    setWindowTitle(QStringLiteral("FarmPilot"));
    BuildControls();
    BuildMenus();
    new CWindowCommands(*this);
    new COperationCommands(*this);
    m_namingCommand = new CNamingCommand(*this);
    new CUpdateCommand(*this);
    Initialise();
    PlaceControls();
}

CMainWindow::~CMainWindow()
{
    // A worker may be waiting on a question; answer it, then stop the timer, every job
    // (a scan within one exchange, the report listener, the switch walk) and the file
    // transfers, and join them while the sinks and the list they write to still exist.
    m_prompt->Cancel();
    m_app->Shutdown();
    // The model observes the list, which goes before the window's children do.
    delete m_deviceView;
    delete m_model;
}

void CMainWindow::BuildControls()
{
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    m_scanButton = new QPushButton(m_client);
    m_scanButton->setDefault(true);
    m_modelFilter = new QComboBox(m_client);
    m_modelLabel = new QLabel(m_client);
    m_searchButton = new QPushButton(m_client);
    m_searchEdit = new QLineEdit(m_client);
    m_autoScanBox = new QCheckBox(m_client);
    m_numberButton = new QPushButton(m_client);
    m_allSelectBox = new QCheckBox(m_client);
    m_addButton = new QPushButton(m_client);
    m_delButton = new QPushButton(m_client);

    m_segmentWidget = new QTreeWidget(m_client);
    m_segmentWidget->setColumnCount(2);
    m_segmentWidget->setRootIsDecorated(false);
    m_segmentWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_segmentWidget->setColumnWidth(0, 145);
    m_segmentWidget->setColumnWidth(1, 80);

    m_logPane = new CLogPane(QColor(255, 0, 0), m_client);
    m_debugPane = new CLogPane(QColor(0, 0, 255), m_client);
    m_logSink = new CQtLogSink(m_logPane, m_debugPane, this);
    m_prompt = new CQtPrompt(this);

    m_totalLabel = new QLabel(m_client);
    m_normalBox = new QCheckBox(m_client);
    m_lowBox = new QCheckBox(m_client);
    m_offlineBox = new QCheckBox(m_client);
    m_progress = new QProgressBar(m_client);
    m_progress->setTextVisible(false);

    m_progressSink = new CQtProgress(m_progress, this);
    m_app = std::make_unique<Application>(DomainOptions(m_options), *m_logSink, *m_prompt, *m_progressSink);
    DeviceList &list = m_app->List();
    m_app->EnableAutoUpdateAfterScan();
    // The handler runs on the scan job's thread; the window is told on its own thread.
    m_app->SetScanFinishedHandler(
        [this](int) { QMetaObject::invokeMethod(this, &CMainWindow::OnScanFinished, Qt::QueuedConnection); });
    // Ticks come on the timer's thread; the scan starts on this one, where the timer's
    // decision is taken again (a scan may have started meanwhile).
    m_app->SetAutoScanTick(
        [this] { QMetaObject::invokeMethod(this, &CMainWindow::OnAutoScanTick, Qt::QueuedConnection); });

    m_model = new CDeviceTableModel(list, this);
    m_deviceView = new CDeviceListView(m_model, m_client);

    connect(m_numberButton, &QPushButton::clicked, this, &CMainWindow::ShowCount);
    connect(m_allSelectBox, &QCheckBox::clicked, this, &CMainWindow::OnAllSelect);
    connect(m_autoScanBox, &QCheckBox::clicked, this, &CMainWindow::SetAutoScan);
    connect(m_segmentWidget, &QTreeWidget::itemChanged, this, &CMainWindow::OnSegmentItemChanged);
    // The press is watched on the viewport: a press on the check box never reaches the
    // view's pressed signal.
    m_segmentWidget->viewport()->installEventFilter(this);
    connect(m_segmentWidget, &QTreeWidget::itemClicked, this, &CMainWindow::OnSegmentItemClicked);
    connect(m_model, &CDeviceTableModel::countersChanged, this, &CMainWindow::UpdateCounterCaptions);
    connect(m_deviceView, &CDeviceListView::rowClicked, this, &CMainWindow::OnDeviceRowClicked);
    connect(m_deviceView, &CDeviceListView::sortRequested, this, &CMainWindow::SortByColumn);
    connect(m_scanButton, &QPushButton::clicked, this, &CMainWindow::OnScanButton);
    connect(m_searchButton, &QPushButton::clicked, this, &CMainWindow::SearchDevice);
    BuildSegmentEditor();
}

void CMainWindow::Initialise()
{
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_app->OpenBroadcastSocket();
    // Its failures are shown as boxes and never stop the start-up.
    m_app->StartPackageServer(PackageServerConfigFromEnvironment());

    FillModelFilter();
    // From the first write on, a settings file that cannot be written is said in the log.
    m_app->Ini().SetLog(m_logSink);
    m_app->LoadWindowSettings();
    RefreshSegmentList();
    if (m_app->Settings().autoScan) {
        // Start-up only arms the timer; the first automatic scan comes one interval later.
        m_app->ArmAutoScan();
        m_autoScanBox->setChecked(true);
    }

    const QTextCharFormat format = m_debugPane->currentCharFormat();
    m_logPane->SetDefaultFormat(format);
    m_debugPane->SetDefaultFormat(format);
    SetDebugPaneVisible(m_app->Settings().showDebug != 0);

    m_app->StartReportListener(m_options.reportPort);
    StartSwitchPortWalk();
    ApplyLanguage();
}

void CMainWindow::FillModelFilter()
{
    m_modelFilter->clear();
    for (const std::string &entry : ModelFilterEntries(m_app->App().toolType))
        m_modelFilter->addItem(QString::fromStdString(entry));
    m_modelFilter->setCurrentIndex(m_modelFilter->count() - 1);
}

void CMainWindow::PlaceControls()
{
    const DialogUnits du(font());
    m_scanButton->setGeometry(du.Rect(8, 21, 48, 13));
    // A drop-down's height in the layout includes its open list; the closed box is one line.
    m_modelFilter->setGeometry(du.Rect(61, 21, 62, 12));
    m_modelLabel->setGeometry(du.Rect(126, 23, 22, 11));
    m_searchButton->setGeometry(du.Rect(8, 40, 47, 13));
    m_searchEdit->setGeometry(du.Rect(61, 40, 91, 12));
    m_autoScanBox->setGeometry(du.Rect(8, 61, 51, 16));
    m_numberButton->setGeometry(du.Rect(114, 62, 38, 14));
    m_allSelectBox->setGeometry(du.Rect(8, 77, 49, 16));
    m_addButton->setGeometry(du.Rect(65, 78, 38, 14));
    m_delButton->setGeometry(du.Rect(114, 78, 38, 14));
    m_segmentWidget->setGeometry(du.Rect(4, 99, 150, 87));
    m_logPane->setGeometry(du.Rect(4, 188, 150, 121));
    m_debugPane->setGeometry(du.Rect(3, 313, 150, 50));
    m_totalLabel->setGeometry(du.Rect(158, 7, 57, 8));
    m_normalBox->setGeometry(du.Rect(232, 7, 78, 10));
    m_lowBox->setGeometry(du.Rect(311, 7, 90, 10));
    m_offlineBox->setGeometry(du.Rect(402, 7, 80, 10));
    m_progress->setGeometry(du.Rect(545, 4, 211, 14));
    m_deviceView->setGeometry(du.Rect(157, 20, 607, 344));
    resize(du.X(765), du.Y(374) + menuBar()->sizeHint().height());
}

void CMainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    StretchDeviceList();
}

void CMainWindow::StretchDeviceList()
{
    const QPoint topLeft = m_deviceView->geometry().topLeft();
    const QSize client = m_client->size();
    m_deviceView->setGeometry(
        QRect(topLeft, QPoint(client.width() - kListMargin - 1, client.height() - kListMargin - 1)));
}

void CMainWindow::keyPressEvent(QKeyEvent *event)
{
    // Esc must never end the program.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Enter is the window's Scan command wherever the focus is, the search text included:
    // a key that the focused control did not use comes up to here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_scanButton->click(); // a disabled button ignores it
        event->accept();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void CMainWindow::ApplyLanguage()
{
    RetranslateMenus();
    RetranslateControls();
    m_model->RetranslateHeaders();
    m_app->List().SetCounterForm(CounterForm::AfterLanguageSwitch);
    UpdateCounterCaptions();
}

void CMainWindow::RetranslateControls()
{
    UpdateScanButtonText();
    m_searchButton->setText(Caption("Search Dev", "搜索设备"));
    m_allSelectBox->setText(Caption("All Select", "全选"));
    m_numberButton->setText(Caption("Number", "个数"));
    m_delButton->setText(Caption("Del", "删除"));
    m_addButton->setText(Caption("Add", "添加"));
    m_autoScanBox->setText(Caption("AutoScan", "自动扫描"));
    m_modelLabel->setText(Caption("Type", "型号"));
    m_segmentWidget->setHeaderLabels({Caption("IPRange", "IP范围"), Caption("Note", "备注")});
}

void CMainWindow::UpdateCounterCaptions()
{
    const CounterCaptions captions = m_app->List().GetCounterCaptions();
    m_totalLabel->setText(QString::fromStdString(captions.total));
    m_normalBox->setText(QString::fromStdString(captions.normal));
    m_lowBox->setText(QString::fromStdString(captions.low));
    m_offlineBox->setText(QString::fromStdString(captions.offline));
}

void CMainWindow::SetDebugPaneVisible(bool visible)
{
    m_debugPane->setVisible(visible);
    m_logSink->SetDebugVisible(visible);
}

bool CMainWindow::IsDebugPaneVisible() const
{
    return !m_debugPane->isHidden();
}

void CMainWindow::FocusDeviceList(int row)
{
    m_deviceView->setFocus();
    if (row >= 0 && row < m_app->List().RowCount()) {
        m_app->List().SetSelected(row, true);
        m_deviceView->setCurrentIndex(m_deviceView->model()->index(row, 0));
    }
}

void CMainWindow::SetRestartHandler(std::function<void(int row, bool reboot)> handler)
{
    m_deviceView->SetRestartHandler(std::move(handler));
}

void CMainWindow::SearchDevice()
{
    ::SearchDevice(m_search, m_app->List(), *m_searchEdit, *m_deviceView, *m_logSink);
}

void CMainWindow::ShowCount()
{
    m_app->List().ShowCount(*m_logSink);
}

void CMainWindow::ShowAbout()
{
    CAboutDlg about(this);
    about.Link()->SetOpener(m_openUrl);
    about.exec();
}

void CMainWindow::SetUrlOpener(UrlOpener opener)
{
    m_openUrl = opener;
    m_deviceView->SetUrlOpener(std::move(opener));
}

void CMainWindow::Activate()
{
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

void CMainWindow::SetAutoScan(bool on)
{
    m_app->StoreAutoScan(on);
    SwitchAutoScan(on);
}

void CMainWindow::SwitchAutoScan(bool on)
{
    m_app->Settings().autoScan = on ? 1 : 0;
    m_autoScanBox->setChecked(on);
    m_app->DisarmAutoScan();
    if (!on)
        return;
    StartScan(true);
    m_app->ArmAutoScan();
}

void CMainWindow::OnAutoScanTick()
{
    // Ticks are not queued: one that comes while a scan or an update runs is dropped.
    if (!m_app->AutoScanTickWanted())
        return;
    StartScan(true);
}

void CMainWindow::OnScanButton()
{
    StartScan(false);
}

void CMainWindow::StartScan(bool automatic)
{
    // An automatic scan keeps the button disabled until it ends, so it cannot be stopped
    // from the button.
    if (automatic)
        m_scanButton->setEnabled(false);
    switch (m_app->OnScanButton(m_modelFilter->currentText().toStdString())) {
    case ScanButtonResult::Started:
        break;
    case ScanButtonResult::StopRequested:
    case ScanButtonResult::Refused:
        break;
    case ScanButtonResult::NoSegments:
    case ScanButtonResult::NothingChecked:
    case ScanButtonResult::ThreadFailed:
        m_scanButton->setEnabled(true);
        break;
    }
    UpdateScanButtonText();
}

void CMainWindow::OnScanFinished()
{
    // A new scan may have started between the handler and this turn of the event loop.
    if (m_app->IsScanRunning())
        return;
    m_scanButton->setEnabled(true);
    UpdateScanButtonText();
    // The paced refreshes may still hold the last rows and lines: show the whole result now.
    m_model->Sync();
    m_logSink->Flush();
    emit scanFinished();
}

void CMainWindow::UpdateScanButtonText()
{
    m_scanButton->setText(m_app->IsScanning() ? Caption("Stop Scanning", "停止扫描")
                                              : Caption("Scan", "开始扫描"));
}

void CMainWindow::SortByColumn(int column)
{
    const bool descending = m_sortDirections.TakeDescending(column);
    DeviceList &list = m_app->List();
    list.ReorderRows(SortedRowOrder(list, column, descending));
    ReEvaluate();
}

void CMainWindow::ReEvaluate()
{
    m_app->ReEvaluate();
    m_model->Sync();
}

void CMainWindow::ReEvaluateWithProbe()
{
    DeviceList &list = m_app->List();
    EvaluateOptions options;
    options.tdOneLowest = ReadTdOneLowest(m_app->Ini());
    // A message box asked from a probe thread would wait for this thread, which waits for
    // the probes: their messages go to the operation log instead.
    LoggingPrompt prompt(*m_logSink);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    options.probe = ProbeSideBySide(list, MakeDeviceErrorFileProbe(NetContext{*m_logSink, prompt}));
    EvaluateDeviceList(list, m_app->Settings(), options);
    QApplication::restoreOverrideCursor();
    m_model->Sync();
}

// The walk runs once per program run over a copy of the switch table. Each group it
// completes comes back to this thread, where the scans read the table; a switch file
// loaded since the walk started keeps its entries empty.
void CMainWindow::StartSwitchPortWalk()
{
    auto publish = [this](uint64_t generation, const SwitchGroup &group,
                          std::vector<SwitchPortEntry> entries) {
        // The table belongs to the GUI thread; the walk hands its results over there.
        QMetaObject::invokeMethod(
            this,
            [this, generation, group, entries = std::move(entries)] {
                AppSettings &app = m_app->App();
                if (generation == app.switchPortsGeneration)
                    ApplyLearnedMacs(app.switchPorts, group, entries);
            },
            Qt::QueuedConnection);
    };
    m_app->StartSwitchPortWalk(m_options.switchWalk, std::move(publish));
}

void CMainWindow::OnDeviceRowClicked(int row)
{
    SendBlinkRequest(row);
    m_searchEdit->setText(FromUtf8(m_app->List().GetCell(row, Col::MacAddr)));
}

void CMainWindow::SendBlinkRequest(int row)
{
    const std::optional<DeviceDatagram> datagram = BuildLedDatagram(m_app->List().GetCell(row, Col::MacAddr));
    if (!datagram || m_app->Datagrams().Send(*datagram) < 0)
        qDebug("send net led flicker package failed");
}
