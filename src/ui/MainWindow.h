#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <Qt>

#include "app/Application.h"
#include "core/ListSearch.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "listener/NamingLink.h"
#include "listener/ReportSocket.h"
#include "operations/Naming.h"
#include "switchmap/SwitchPortMapping.h"
#include "ui/DeviceSort.h"
#include "ui/UrlOpener.h"
#include "ui/WindowHost.h"

class CDeviceListView;
class CNamingCommand;
class ReportListener;
class CQtProgress;
class CSegmentEditor;
class CDeviceTableModel;
class CLogPane;
class CQtLogSink;
class CQtPrompt;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class QUrl;

// What the process hands the main window: the program-wide settings read before the
// window exists and the overrides of the command line.
struct MainWindowOptions {
    AppSettings app;
    std::string localAddressOverride;                  // empty: FindLocalAddress
    std::string broadcastTarget;                       // "host:port"; empty: 255.255.255.255:6667
    uint16_t reportPort = ReportPortFromEnvironment(); // where the report listener binds; 0: any free port
    SwitchWalkOptions switchWalk;                      // SNMP port and time-outs of the start-up walk
};

// The top-level window: scan and segment controls and the two log panes on the left,
// counters and progress above the device list on the right. It runs on the application
// object, which it builds over its Qt sinks; the commands and dialogs around it reach the
// domain through IWindowHost. GUI thread only.
class CMainWindow : public QMainWindow, public IWindowHost {
    Q_OBJECT
public:
    using TopMenu = ::TopMenu;

    explicit CMainWindow(MainWindowOptions options, QWidget *parent = nullptr);
    ~CMainWindow() override;

    // IWindowHost
    Application &Domain() override { return *m_app; }
    QWidget *DialogParent() override { return this; }
    QAction *AddMenuCommand(TopMenu menu, int command, const char *english, const char *chinese) override;
    void ReEvaluate() override;
    void ReEvaluateWithProbe() override;
    void ApplyLanguage() override;
    bool IsDebugPaneVisible() const override;
    // Hidden, the debug pane's lines are dropped.
    void SetDebugPaneVisible(bool visible) override;
    void SwitchAutoScan(bool on) override;
    void FocusDeviceList(int row = -1) override;
    void SetRestartHandler(std::function<void(int row, bool reboot)> handler) override;
    NamingTarget &Naming() override { return m_app->Naming(); }
    NamingLink &NamingDialogLink() override { return m_app->NamingDialogLink(); }

    // Shows the segment list model again after it changed.
    void RefreshSegmentList();
    // The auto-scan switch: stores the choice, then scans at once and every interval, or stops.
    void SetAutoScan(bool on);

    // The window's own controls, for tests and the window's parts; commands do not use them.
    CDeviceListView *DeviceView() const { return m_deviceView; }
    QTreeWidget *SegmentWidget() const { return m_segmentWidget; }
    QLineEdit *SearchEdit() const { return m_searchEdit; }
    QPushButton *SearchButton() const { return m_searchButton; }
    QPushButton *AddButton() const { return m_addButton; }
    QPushButton *DelButton() const { return m_delButton; }
    QPushButton *ScanButton() const { return m_scanButton; }
    QComboBox *ModelFilter() const { return m_modelFilter; }
    CLogPane *LogPane() const { return m_logPane; }
    CLogPane *DebugPane() const { return m_debugPane; }
    CQtLogSink *LogSink() const { return m_logSink; }
    CQtPrompt *QtPrompt() const { return m_prompt; }
    PeriodicTimer &AutoScanTimer() { return m_app->AutoScanTimer(); }
    QMenu *Menu(TopMenu menu);
    void SetUrlOpener(UrlOpener opener);

    // Brings the window to the front, restored when minimised: a second start asks for it.
    void Activate();

    ReportListener &Listener() { return m_app->Listener(); }
    CNamingCommand *NamingCommand() const { return m_namingCommand; }

public slots:
    void ShowCount();
    void ShowAbout();
    // The Scan button: starts a scan, or asks the running one to stop.
    void OnScanButton();
    // One auto-scan tick: acts as the Scan button unless a scan or an update runs.
    void OnAutoScanTick();
    // Header click: stable sort by the column in its current direction, then re-judge
    // the rows so colours and counters follow the new order.
    void SortByColumn(int column);
    // The Search button: selects the next row that holds the search text.
    void SearchDevice();
    // Flashes the LED of the miner of a row and puts its MAC into the search text.
    void OnDeviceRowClicked(int row);

signals:
    // A scan has ended and the list, counters and button show its result.
    void scanFinished();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void BuildControls();
    void BuildMenus();
    void PlaceControls();
    void StretchDeviceList();
    void Initialise();
    void FillModelFilter();
    void UpdateCounterCaptions();
    void BuildSegmentEditor();
    void OnSegmentItemChanged(QTreeWidgetItem *item, int column);
    void OnSegmentItemClicked(QTreeWidgetItem *item, int column);
    void OnAllSelect(bool checked);
    void RetranslateMenus();
    void RetranslateControls();
    void StartSwitchPortWalk();
    void SendBlinkRequest(int row);
    void StartScan(bool automatic);
    void OnScanFinished();
    void UpdateScanButtonText();

    struct MenuCommand {
        QAction *action;
        int command;
        const char *english;
        const char *chinese;
    };

    MainWindowOptions m_options;
    UrlOpener m_openUrl;
    Qt::CheckState m_pressedCheck = Qt::Unchecked; // the row's check when the mouse went down
    SortDirections m_sortDirections;
    // The last hit lives as long as the window, so each search deselects the previous one.
    DeviceSearch m_search;

    QWidget *m_client = nullptr;
    QPushButton *m_scanButton = nullptr;
    QComboBox *m_modelFilter = nullptr;
    QLabel *m_modelLabel = nullptr;
    QPushButton *m_searchButton = nullptr;
    QLineEdit *m_searchEdit = nullptr;
    QCheckBox *m_autoScanBox = nullptr;
    QPushButton *m_numberButton = nullptr;
    QCheckBox *m_allSelectBox = nullptr;
    QPushButton *m_addButton = nullptr;
    QPushButton *m_delButton = nullptr;
    QTreeWidget *m_segmentWidget = nullptr;
    CLogPane *m_logPane = nullptr;
    CLogPane *m_debugPane = nullptr;
    QLabel *m_totalLabel = nullptr;
    QCheckBox *m_normalBox = nullptr;
    QCheckBox *m_lowBox = nullptr;
    QCheckBox *m_offlineBox = nullptr;
    QProgressBar *m_progress = nullptr;
    CDeviceTableModel *m_model = nullptr;
    CDeviceListView *m_deviceView = nullptr;
    CQtLogSink *m_logSink = nullptr;
    CQtPrompt *m_prompt = nullptr;
    CQtProgress *m_progressSink = nullptr;
    CNamingCommand *m_namingCommand = nullptr;
    CSegmentEditor *m_segmentEditor = nullptr;
    // Built over the sinks above; the destructor shuts it down (every job stopped and
    // joined) while everything its jobs write to still exists.
    std::unique_ptr<Application> m_app;

    std::vector<std::pair<TopMenu, QMenu *>> m_menus;
    std::vector<MenuCommand> m_commands;
};
