#pragma once

#include <array>
#include <functional>

#include <QDialog>

#include "core/LiveSettings.h"

class IniFile;
class IPrompt;
class QCheckBox;
class QFormLayout;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

// What the global settings dialog edits and writes. All outlive the dialog.
struct SettingsDialogContext {
    IniFile &ini;
    LiveSettings &live;
    AppSettings &app;
    IPrompt &prompt;
};

// The main window's side of the dialog: each hook does what only the window can do.
struct GlobalSettingsHooks {
    std::function<bool()> isDebugPaneVisible;
    std::function<void(bool)> setDebugPaneVisible;
    std::function<void()> applyLanguage;        // re-caption the main window
    std::function<void()> evaluateDeviceList;   // probe flag clear
    std::function<void(bool)> switchAutoScan;   // as the AutoScan box, AUTOSCAN already written
    std::function<void()> refillFromAllDevices; // list from the all-devices table, probe set
};

// The editor of the LiveSettings: 29 hash-rate floors and the other program settings.
// OK copies the fields into the LiveSettings; the caller then applies them. The language
// box acts at once. GUI thread only; modal over the main window.
class CDlgSetting final : public QDialog {
    Q_OBJECT
public:
    CDlgSetting(SettingsDialogContext context, bool showDebug, QWidget *parent = nullptr);

    // The "Show Debug" box as the operator left it.
    bool ShowDebug() const;

    void accept() override;

signals:
    // The language box changed UiLanguage; the main window re-captions itself.
    void LanguageChanged();
    // The hidden all-devices chooser loaded a new position table.
    void AllDevicesLoaded();

private:
    struct UnitField {
        QLabel *caption = nullptr;
        QLineEdit *edit = nullptr;
        QLabel *unit = nullptr;
    };

    void BuildWidgets();
    void BuildFloorRows(QFormLayout *left, QFormLayout *right);
    QLayout *BuildOtherFields();
    QLayout *BuildButtons();
    UnitField AddUnitField(const char *key, QGridLayout *grid);
    void HideFullVariantRows();
    void FillFields(bool showDebug);
    void ApplyDialogLanguage();
    void OnLanguageBox(bool english);
    void TakeFloorsAndAgingTime();
    bool IntervalAccepted() const;
    void TakeOtherFields();
    void ChooseSwitchFile();
    void ChooseAllDevicesFile();

    SettingsDialogContext m_ctx;
    std::array<QLabel *, kFloorCount> m_floorLabels{};
    std::array<QLineEdit *, kFloorCount> m_floorEdits{};
    QFormLayout *m_leftFloors = nullptr;
    QFormLayout *m_rightFloors = nullptr;
    UnitField m_timeout, m_agingTime, m_interval, m_blink, m_highTemp, m_inspection, m_mails, m_port,
        m_updateWait;
    QCheckBox *m_showDebugBox = nullptr;
    QCheckBox *m_autoScanBox = nullptr;
    QCheckBox *m_autoUpdateBox = nullptr;
    QCheckBox *m_englishBox = nullptr;
    QPushButton *m_switchFileButton = nullptr;
    QLineEdit *m_switchFileEdit = nullptr;
    QPushButton *m_allDevsButton = nullptr;
    QLineEdit *m_allDevsEdit = nullptr;
    QPushButton *m_okButton = nullptr;
    QPushButton *m_cancelButton = nullptr;
};

// Puts confirmed settings into effect: the debug pane, the file writes, the evaluation
// with the new floors, and auto-scan switched as the dialog left it.
void ApplyGlobalSettings(const SettingsDialogContext &context, bool showDebug,
                         const GlobalSettingsHooks &hooks);

// The "Global Settings" command: runs the dialog modally and applies it on OK.
// Returns true when the operator confirmed.
bool EditGlobalSettings(QWidget *parent, const SettingsDialogContext &context,
                        const GlobalSettingsHooks &hooks);
