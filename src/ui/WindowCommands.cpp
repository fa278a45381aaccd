/*
 * Registers the "Export File", "Import File" and "Global Settings" menu entries and forwards each
 * to the free function of the same name, passing it the application's parts and callbacks into the
 * window host. Global Settings gets hooks so that applying the settings can toggle the debug pane,
 * change the language, re-judge the list, switch auto-scan and refill the list from the
 * all-devices file.
 */
#include "ui/WindowCommands.h"

#include <optional>
#include <string>
#include <vector>

#include <QAction>

#include "app/Application.h"
#include "core/IniFile.h"
#include "core/PositionFiles.h"
#include "core/SettingsStore.h"
#include "core/TextCodec.h"
#include "ui/DeviceListCommands.h"
#include "ui/DlgSetting.h"
#include "ui/WindowHost.h"

namespace {

constexpr int kCommandExportFile = 32771;
constexpr int kCommandImportFile = 32772;
constexpr int kCommandGlobalSettings = 32782;

} // namespace

CWindowCommands::CWindowCommands(IWindowHost &window) : QObject(window.DialogParent()), m_window(window)
{
    AddMenuEntries();
}

void CWindowCommands::AddMenuEntries()
{
    QAction *exportFile =
        m_window.AddMenuCommand(TopMenu::File, kCommandExportFile, "Export File", "导出列表");
    connect(exportFile, &QAction::triggered, this, &CWindowCommands::ExportDataFile);
    QAction *import = m_window.AddMenuCommand(TopMenu::File, kCommandImportFile, "Import File", "导入列表");
    connect(import, &QAction::triggered, this, &CWindowCommands::ImportDeviceList);
    QAction *settings =
        m_window.AddMenuCommand(TopMenu::Settings, kCommandGlobalSettings, "Global Settings", "全局设置");
    connect(settings, &QAction::triggered, this, &CWindowCommands::EditGlobalSettings);
}

void CWindowCommands::ExportDataFile()
{
    // The leading :: in the call below is required: unqualified, the name would find this member
    // rather than the free function.
    Application &app = m_window.Domain();
    ::ExportDataFile(m_window.DialogParent(), app.List(), app.Serials(), app.Log(), app.Prompt());
}

void CWindowCommands::ImportDeviceList()
{
    ::ImportDeviceList(m_window.DialogParent(), m_window.Domain().List(), [this] { m_window.ReEvaluate(); });
}

void CWindowCommands::EditGlobalSettings()
{
    // Each hook captures this, so it can call back into the window only while this command object
    // lives.
    GlobalSettingsHooks hooks;
    hooks.isDebugPaneVisible = [this] { return m_window.IsDebugPaneVisible(); };
    hooks.setDebugPaneVisible = [this](bool visible) { m_window.SetDebugPaneVisible(visible); };
    hooks.applyLanguage = [this] { m_window.ApplyLanguage(); };
    hooks.evaluateDeviceList = [this] { m_window.ReEvaluate(); };
    hooks.switchAutoScan = [this](bool on) { m_window.SwitchAutoScan(on); };
    hooks.refillFromAllDevices = [this] { RefillFromAllDevices(); };
    ::EditGlobalSettings(m_window.DialogParent(),
                         {m_window.Domain().Ini(), m_window.Domain().Settings(), m_window.Domain().App(),
                          m_window.Domain().Prompt()},
                         hooks);
}

// The list is refilled from the all-devices file and judged at once, as a scan's end
// judges it: miners of unrecognised model are asked for their error file.
void CWindowCommands::RefillFromAllDevices()
{
    const std::string path =
        ResolveSettingsFilePath(m_window.Domain().Ini().Path(), m_window.Domain().App().allDevsFile);
    std::optional<std::string> bytes = ReadFileBytes(path);
    if (!bytes)
        return;
    DeviceList &list = m_window.Domain().List();
    // The rows are cleared only once the file has been read, so a missing or unreadable file
    // leaves the list as it was.
    list.ClearRows();
    // Each parsed line becomes one row, with its fields passed in order.
    for (const std::vector<std::string> &fields : ParseAllDevicesLines(DecodeFileText(*bytes)))
        list.AppendRow(fields);
    m_window.ReEvaluateWithProbe();
}
