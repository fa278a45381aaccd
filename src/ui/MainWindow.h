#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QTimer>
#include <Qt>

#include "core/DeviceList.h"
#include "core/IniFile.h"
#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "core/RunCounts.h"
#include "discovery/SegmentList.h"
#include "factory/SerialNumber.h"
#include "listener/NamingLink.h"
#include "listener/ReportSocket.h"
#include "net/DatagramSender.h"
#include "operations/Naming.h"
#include "switchmap/SwitchPortMapping.h"
#include "ui/DeviceSort.h"
#include "ui/UrlOpener.h"

class CDeviceListView;
class PackageServer;
struct AutoUpdateState;
class CNamingCommand;
class ReportListener;
class CQtProgress;
class Scanner;
struct ScanRequest;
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
// counters and progress above the device list on the right. GUI thread only.
class CMainWindow : public QMainWindow {
    Q_OBJECT
public:
    enum class TopMenu { File, Operation, Settings, About };

    explicit CMainWindow(MainWindowOptions options, QWidget *parent = nullptr);
    ~CMainWindow() override;

    // Sets every caption for the current language; call after a language switch.
    void ApplyLanguage();

    // Adds a menu command; captions follow the language, and the entry takes its place
    // in the menu by its command number's order in the menu table.
    QAction *AddMenuCommand(TopMenu menu, int command, const char *english, const char *chinese);

    // Shows the segment list model again after it changed.
    void RefreshSegmentList();
    // Shows or hides the debug pane; hidden, its lines are dropped.
    void SetDebugPaneVisible(bool visible);

    // The auto-scan switch: stores the choice, then scans at once and every interval, or stops.
    void SetAutoScan(bool on);
    // The same without writing AUTOSCAN: the settings apply has written it already.
    void SwitchAutoScan(bool on);

    // Hooks for the dialogs and commands built around this window.
    DeviceList &List() { return m_list; }
    LiveSettings &Settings() { return m_settings; }
    const AppSettings &App() const { return m_options.app; }
    AppSettings &App() { return m_options.app; }
    IniFile &Ini() { return m_ini; }
    SerialCounter &Serials() { return m_serials; }
    SegmentList &Segments() { return m_segments; }
    ILogSink &Log();
    IPrompt &Prompt();
    const std::string &LocalAddress() const { return m_localAddress; }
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
    QTimer &AutoScanTimer() { return m_autoScanTimer; }
    QMenu *Menu(TopMenu menu);
    void SetUrlOpener(UrlOpener opener);

    // Brings the window to the front, restored when minimised: a second start asks for it.
    void Activate();

    Scanner &ScanController() { return *m_scanner; }
    DatagramSender &Datagrams() { return m_datagrams; }
    // The report listener's side: the update run's counts that reports add to, the
    // naming target and the link to an open naming dialog.
    RunCounts &UpdateCounts() { return m_updateCounts; }
    NamingTarget &Naming() { return m_namingTarget; }
    NamingLink &NamingDialogLink() { return m_namingLink; }
    ReportListener &Listener() { return *m_listener; }
    CNamingCommand *NamingCommand() const { return m_namingCommand; }
    // The package file server of TCP 2425 (its address and port from the environment).
    PackageServer &Packages() { return *m_packageServer; }
    // While the firmware update dialog is open, auto-scan ticks are skipped.
    void SetUpdating(bool updating) { m_updating = updating; }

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
    // Re-runs the evaluation of the whole list (after a sort, an import or a search).
    void ReEvaluate();
    // The same with the probe flag set: miners of unrecognised model are asked for their
    // error file first. The window waits for the answers (a few seconds at most).
    void ReEvaluateWithProbe();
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
    void OnSegmentItemChanged(QTreeWidgetItem *item, int column);
    void OnSegmentItemClicked(QTreeWidgetItem *item, int column);
    void OnAllSelect(bool checked);
    void RetranslateMenus();
    void RetranslateControls();
    void OpenBroadcastSocket();
    void StartReportListener();
    void StartPackageServer();
    void RunAutoUpdate(); // on the scan thread
    void StartSwitchPortWalk();
    void SendBlinkRequest(int row);
    void StartScan(bool automatic);
    void OnScanFinished();
    void UpdateScanButtonText();
    void ArmAutoScanTimer();
    ScanRequest BuildScanRequest() const;

    struct MenuCommand {
        QAction *action;
        int command;
        const char *english;
        const char *chinese;
    };

    MainWindowOptions m_options;
    IniFile m_ini;
    LiveSettings m_settings;
    SerialCounter m_serials; // the day's counter from initialisation on
    DeviceList m_list;
    SegmentList m_segments;
    std::string m_localAddress;
    UrlOpener m_openUrl;
    Qt::CheckState m_pressedCheck = Qt::Unchecked; // the row's check when the mouse went down
    bool m_updating = false;
    DatagramSender m_datagrams;
    SortDirections m_sortDirections;
    RunCounts m_updateCounts;
    NamingTarget m_namingTarget;
    NamingLink m_namingLink;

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
    QTimer m_autoScanTimer;
    // Declared last: destroyed first, so the scan thread is joined while everything it
    // writes to still exists.
    std::unique_ptr<Scanner> m_scanner;
    std::unique_ptr<ReportListener> m_listener;
    std::unique_ptr<PackageServer> m_packageServer;
    std::unique_ptr<AutoUpdateState> m_autoUpdateState;
    std::unique_ptr<SwitchPortMapping> m_switchMapping;

    std::vector<std::pair<TopMenu, QMenu *>> m_menus;
    std::vector<MenuCommand> m_commands;
};
