#include "ui/WindowCommands.h"

#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "core/IniFile.h"
#include "core/PositionFiles.h"
#include "core/SettingsStore.h"
#include "core/TextCodec.h"
#include "ui/DeviceListCommands.h"
#include "ui/DeviceListView.h"
#include "ui/DlgSetting.h"
#include "ui/LogPane.h"
#include "ui/MainWindow.h"
#include "ui/SegmentEditor.h"

namespace {

constexpr int kCommandExportFile = 32771;
constexpr int kCommandImportFile = 32772;
constexpr int kCommandGlobalSettings = 32782;

} // namespace

CWindowCommands::CWindowCommands(CMainWindow &window) : QObject(&window), m_window(window)
{
    CSegmentEditor::Hooks hooks{[this] { return m_window.LocalAddress(); },
                                [this] { m_window.RefreshSegmentList(); }};
    m_segmentEditor =
        new CSegmentEditor(window.SegmentWidget(), window.Segments(), window.Prompt(), std::move(hooks));
    connect(window.AddButton(), &QPushButton::clicked, m_segmentEditor, &CSegmentEditor::AddSegment);
    connect(window.DelButton(), &QPushButton::clicked, m_segmentEditor,
            &CSegmentEditor::DeleteCheckedSegments);
    connect(window.SearchButton(), &QPushButton::clicked, this, &CWindowCommands::SearchDevice);
    AddMenuEntries();
}

void CWindowCommands::AddMenuEntries()
{
    QAction *exportFile =
        m_window.AddMenuCommand(CMainWindow::TopMenu::File, kCommandExportFile, "Export File", "导出列表");
    connect(exportFile, &QAction::triggered, this, &CWindowCommands::ExportDataFile);
    QAction *import =
        m_window.AddMenuCommand(CMainWindow::TopMenu::File, kCommandImportFile, "Import File", "导入列表");
    connect(import, &QAction::triggered, this, &CWindowCommands::ImportDeviceList);
    QAction *settings = m_window.AddMenuCommand(CMainWindow::TopMenu::Settings, kCommandGlobalSettings,
                                                "Global Settings", "全局设置");
    connect(settings, &QAction::triggered, this, &CWindowCommands::EditGlobalSettings);
}

void CWindowCommands::ExportDataFile()
{
    ::ExportDataFile(&m_window, m_window.List(), m_window.Serials(), m_window.Log(), m_window.Prompt());
}

void CWindowCommands::ImportDeviceList()
{
    ::ImportDeviceList(&m_window, m_window.List(), [this] { m_window.ReEvaluate(); });
}

void CWindowCommands::SearchDevice()
{
    ::SearchDevice(m_search, m_window.List(), *m_window.SearchEdit(), *m_window.DeviceView(), m_window.Log());
}

void CWindowCommands::EditGlobalSettings()
{
    GlobalSettingsHooks hooks;
    hooks.isDebugPaneVisible = [this] { return !m_window.DebugPane()->isHidden(); };
    hooks.setDebugPaneVisible = [this](bool visible) { m_window.SetDebugPaneVisible(visible); };
    hooks.applyLanguage = [this] { m_window.ApplyLanguage(); };
    hooks.evaluateDeviceList = [this] { m_window.ReEvaluate(); };
    hooks.switchAutoScan = [this](bool on) { m_window.SwitchAutoScan(on); };
    hooks.refillFromAllDevices = [this] { RefillFromAllDevices(); };
    ::EditGlobalSettings(&m_window, {m_window.Ini(), m_window.Settings(), m_window.App(), m_window.Prompt()},
                         hooks);
}

// The list is refilled from the all-devices file and judged at once, as a scan's end
// judges it: miners of unrecognised model are asked for their error file.
void CWindowCommands::RefillFromAllDevices()
{
    const std::string path = ResolveSettingsFilePath(m_window.Ini().Path(), m_window.App().allDevsFile);
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes)
        return;
    DeviceList &list = m_window.List();
    list.ClearRows();
    for (const std::vector<std::string> &fields : ParseAllDevicesLines(DecodeFileText(*bytes)))
        list.AppendRow(fields);
    m_window.ReEvaluateWithProbe();
}
