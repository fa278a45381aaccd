#pragma once

#include <functional>

class Application;
class NamingLink;
class QAction;
class QWidget;
class NamingTarget;

// The top-level menus of the main window, in the order of the menu bar.
enum class TopMenu { File, Operation, Settings, About };

// What the dialogs and commands built around the main window may use: the application
// object for the domain, the menus, and the few window actions they trigger. No widget
// of the window is handed out. GUI thread only.
class IWindowHost {
public:
    virtual ~IWindowHost() = default;

    virtual Application &Domain() = 0;
    // The parent of the dialogs and boxes a command opens.
    virtual QWidget *DialogParent() = 0;
    // Adds a menu command; captions follow the language, and the entry takes its place
    // in the menu by its command number's order in the menu table.
    virtual QAction *AddMenuCommand(TopMenu menu, int command, const char *english, const char *chinese) = 0;

    // Re-judges the whole list and shows the result; the probe variant first asks miners
    // of unrecognised model for their error file.
    virtual void ReEvaluate() = 0;
    virtual void ReEvaluateWithProbe() = 0;
    // Sets every caption for the current language.
    virtual void ApplyLanguage() = 0;
    virtual bool IsDebugPaneVisible() const = 0;
    virtual void SetDebugPaneVisible(bool visible) = 0;
    // Switches auto-scan without writing AUTOSCAN (the settings apply has written it).
    virtual void SwitchAutoScan(bool on) = 0;
    // Gives the device list the focus; a row of -1 leaves its current row as it is.
    virtual void FocusDeviceList(int row = -1) = 0;
    // The device list's "Restart miner" and "Reboot system" act on a row through this.
    virtual void SetRestartHandler(std::function<void(int row, bool reboot)> handler) = 0;
    // The report listener's naming side: the target of the next name and the link to an
    // open naming dialog.
    virtual NamingTarget &Naming() = 0;
    virtual NamingLink &NamingDialogLink() = 0;
};
