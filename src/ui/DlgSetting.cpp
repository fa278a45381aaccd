/*
 * Builds and runs the modal global-settings editor. The constructor lays the hash-rate floor rows
 * out in two columns and the other fields in a grid. It then hides the rows that only the full
 * tool type uses, fills every field from the LiveSettings and the ini file, and captions
 * everything in the current UI language. On OK, accept copies the edits back into the LiveSettings
 * and writes the update wait to the ini file; EditGlobalSettings then calls ApplyGlobalSettings,
 * which writes the settings and runs the main window's hooks. The language box and the two hidden
 * file choosers take effect at once, whatever OK or Cancel later decides.
 */
#include "ui/DlgSetting.h"

#include <algorithm>
#include <cfloat>
#include <string>

#include <QCheckBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/IniFile.h"
#include "core/PositionFiles.h"
#include "core/Reporting.h"
#include "core/SettingsStore.h"
#include "core/UiLanguage.h"
#include "ui/OpenFileDialog.h"
#include "ui/QtText.h"

namespace {

// Smallest auto-scan interval that OK accepts; IntervalAccepted tests both readings of the text
// against it.
constexpr int kMinAutoScanMinutes = 5;
// Lower bound of the update waiting timeout: TakeOtherFields writes max(typed, 20), so a typed 5
// or 0 is stored as 20.
constexpr int kMinUpdateWaitSeconds = 20;

// The field's text as a UTF-8 std::string, the form in which every setting is parsed or stored.
std::string FieldText(const QLineEdit *edit)
{
    return edit->text().toStdString();
}
int FieldInt(const QLineEdit *edit)
{
    // Integer reading, used for every integer setting; it can differ from the real reading of the
    // same text, as IntervalAccepted shows.
    return ParseAtoi(FieldText(edit));
}

// A floor is a 32-bit float: a typed value beyond its range is held at the largest one
// instead of overflowing the conversion.
float FieldFloat(const QLineEdit *edit)
{
    double value = ParseAtof(FieldText(edit));
    // The clamp is done in double before the cast: 1e39 becomes FLT_MAX and -1e39 becomes
    // -FLT_MAX, while in-range values only lose float precision.
    return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// One decimal in the C locale whatever the desktop's locale, as the file is written.
QString FormatOneDecimal(float value)
{
    // Used for the two float settings, the floors and the aging time.
    return QString::fromStdString(FormatAgingTime(value));
}

} // namespace

// The order of the calls matters: the widgets must exist before rows are hidden, filled or
// captioned, and ApplyDialogLanguage also writes the current language to the ini.
CDlgSetting::CDlgSetting(SettingsDialogContext context, bool showDebug, QWidget *parent)
    : QDialog(parent), m_ctx(context)
{
    setModal(true);
    BuildWidgets();
    HideFullVariantRows();
    // showDebug comes from the caller rather than from live, so the box starts as the pane is
    // actually shown (see EditGlobalSettings).
    FillFields(showDebug);
    ApplyDialogLanguage();
}

// Read after exec returns; accept does not store it, ApplyGlobalSettings puts it into live.
bool CDlgSetting::ShowDebug() const
{
    return m_showDebugBox->isChecked();
}

void CDlgSetting::BuildWidgets()
{
    // Two form layouts side by side, kept as members so HideFullVariantRows can find the one that
    // holds a given edit.
    auto *floors = new QHBoxLayout;
    m_leftFloors = new QFormLayout;
    m_rightFloors = new QFormLayout;
    BuildFloorRows(m_leftFloors, m_rightFloors);
    floors->addLayout(m_leftFloors);
    floors->addSpacing(16);
    floors->addLayout(m_rightFloors);

    auto *page = new QVBoxLayout(this);
    page->addLayout(floors);
    page->addLayout(BuildOtherFields());
    page->addLayout(BuildButtons());
}

void CDlgSetting::BuildFloorRows(QFormLayout *left, QFormLayout *right)
{
    // Table order runs down the left column first, then down the right one.
    const int leftRows = (kFloorCount + 1) / 2;
    // For an odd count such as 7, leftRows is 4: indices 0–3 go left and 4–6 right, so the left
    // column is the longer one.
    for (int i = 0; i < kFloorCount; ++i) {
        const FloorInfo &info = GetFloorInfo(i);
        m_floorLabels[static_cast<size_t>(i)] = new QLabel(this);
        // Each edit is named by its floor's key and each label by the same key plus "_LABEL", so
        // the two stay distinct when looked up by name.
        m_floorLabels[static_cast<size_t>(i)]->setObjectName(QString::fromLatin1(info.key) +
                                                             QStringLiteral("_LABEL"));
        auto *edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(info.key));
        m_floorEdits[static_cast<size_t>(i)] = edit;
        (i < leftRows ? left : right)->addRow(m_floorLabels[static_cast<size_t>(i)], edit);
    }
}

QLayout *CDlgSetting::BuildOtherFields()
{
    auto *grid = new QGridLayout;
    // Each pair binds a UnitField member to the object name of its edit; the list order is the
    // grid's row order. The mails and port fields never get a unit text, so their unit labels stay
    // empty.
    for (auto [field, key] : {std::pair{&m_timeout, "TIMEOUT"},
                              {&m_agingTime, "AGINGTIME"},
                              {&m_interval, "AUTOSCANINTVL"},
                              {&m_blink, "BLINKINTVL"},
                              {&m_highTemp, "HIGHTEMP"},
                              {&m_inspection, "INSPECTION"},
                              {&m_mails, "MAILS"},
                              {&m_port, "LISTENPORT"},
                              {&m_updateWait, "UPDATETIMEOUT"}})
        *field = AddUnitField(key, grid);

    m_showDebugBox = new QCheckBox(this);
    m_autoScanBox = new QCheckBox(this);
    m_autoUpdateBox = new QCheckBox(this);
    m_englishBox = new QCheckBox(QStringLiteral("For English Version"), this);
    m_showDebugBox->setObjectName(QStringLiteral("SHOWDEBUG"));
    m_autoScanBox->setObjectName(QStringLiteral("AUTOSCAN"));
    m_autoUpdateBox->setObjectName(QStringLiteral("AUTOUPDATE"));
    m_englishBox->setObjectName(QStringLiteral("VER"));
    // The four check boxes take two rows below the last field row, two per row.
    int row = grid->rowCount();
    grid->addWidget(m_showDebugBox, row, 0);
    grid->addWidget(m_autoScanBox, row, 1);
    grid->addWidget(m_autoUpdateBox, row + 1, 0);
    grid->addWidget(m_englishBox, row + 1, 1);
    // clicked, not toggled, so the setChecked in FillFields does not run OnLanguageBox.
    connect(m_englishBox, &QCheckBox::clicked, this, &CDlgSetting::OnLanguageBox);

    // The two file choosers exist but are never shown: the paths are edited in config.ini.
    m_switchFileButton = new QPushButton(this);
    m_switchFileEdit = new QLineEdit(this);
    m_allDevsButton = new QPushButton(this);
    m_allDevsEdit = new QLineEdit(this);
    m_switchFileEdit->setObjectName(QStringLiteral("SWITCHFILE"));
    m_allDevsEdit->setObjectName(QStringLiteral("ALLDEVS"));
    for (QWidget *hidden :
         {static_cast<QWidget *>(m_switchFileButton), static_cast<QWidget *>(m_switchFileEdit),
          static_cast<QWidget *>(m_allDevsButton), static_cast<QWidget *>(m_allDevsEdit)})
        hidden->hide();
    // Still connected, so pressing either button would load its file at once, apart from OK or
    // Cancel.
    connect(m_switchFileButton, &QPushButton::clicked, this, &CDlgSetting::ChooseSwitchFile);
    connect(m_allDevsButton, &QPushButton::clicked, this, &CDlgSetting::ChooseAllDevicesFile);
    return grid;
}

CDlgSetting::UnitField CDlgSetting::AddUnitField(const char *key, QGridLayout *grid)
{
    // Caption, edit and unit fill columns 0, 1 and 2 of a row appended after the grid's current
    // rows.
    UnitField field{new QLabel(this), new QLineEdit(this), new QLabel(this)};
    field.edit->setObjectName(QString::fromLatin1(key));
    int row = grid->rowCount();
    grid->addWidget(field.caption, row, 0);
    grid->addWidget(field.edit, row, 1);
    grid->addWidget(field.unit, row, 2);
    return field;
}

QLayout *CDlgSetting::BuildButtons()
{
    m_okButton = new QPushButton(this);
    m_cancelButton = new QPushButton(this);
    m_okButton->setObjectName(QStringLiteral("OK"));
    m_cancelButton->setObjectName(QStringLiteral("Cancel"));
    // As the default button, OK is pressed by Enter in any field, which runs the overridden
    // accept.
    m_okButton->setDefault(true);
    connect(m_okButton, &QPushButton::clicked, this, &CDlgSetting::accept);
    // Cancel leaves live untouched, apart from what an earlier refused OK already took.
    connect(m_cancelButton, &QPushButton::clicked, this, &CDlgSetting::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    return buttons;
}

void CDlgSetting::HideFullVariantRows()
{
    // The full tool type shows every row; any other type hides the rows flagged fullVariantOnly.
    if (m_ctx.app.toolType == kFullToolType)
        return;
    for (int i = 0; i < kFloorCount; ++i) {
        if (!GetFloorInfo(i).fullVariantOnly)
            continue;
        QLineEdit *edit = m_floorEdits[static_cast<size_t>(i)];
        (m_leftFloors->indexOf(edit) >= 0 ? m_leftFloors : m_rightFloors)->setRowVisible(edit, false);
    }
}

void CDlgSetting::FillFields(bool showDebug)
{
    // Integers are shown with QString::number and floats with one decimal.
    const LiveSettings &live = m_ctx.live;
    for (int i = 0; i < kFloorCount; ++i)
        m_floorEdits[static_cast<size_t>(i)]->setText(FormatOneDecimal(live.floors[static_cast<size_t>(i)]));
    m_timeout.edit->setText(QString::number(live.timeout));
    m_agingTime.edit->setText(FormatOneDecimal(live.agingTime));
    m_interval.edit->setText(QString::number(live.autoScanInterval));
    m_blink.edit->setText(QString::number(live.blinkInterval));
    m_highTemp.edit->setText(QString::number(live.highTemp));
    m_inspection.edit->setText(QString::number(live.inspection));
    m_mails.edit->setText(QString::fromStdString(live.mails));
    m_port.edit->setText(QString::number(live.listenPort));
    // The update wait is not part of LiveSettings; it is read from and written to the ini file
    // directly.
    m_updateWait.edit->setText(QString::number(ReadUpdateTimeout(m_ctx.ini)));
    m_switchFileEdit->setText(QString::fromStdString(m_ctx.app.switchFile));
    m_allDevsEdit->setText(QString::fromStdString(m_ctx.app.allDevsFile));
    // autoScan and autoUpdate are integers; any non-zero value checks the box.
    m_autoScanBox->setChecked(live.autoScan != 0);
    m_autoUpdateBox->setChecked(live.autoUpdate != 0);
    m_showDebugBox->setChecked(showDebug);
    // The English box follows the process-wide UI language, not a value in live.
    m_englishBox->setChecked(IsEnglish());
}

void CDlgSetting::ApplyDialogLanguage()
{
    // Each caption picks English or Chinese through Caption; this runs from the constructor and
    // after every language change.
    setWindowTitle(Caption("Global Setting", "全局设置"));
    for (int i = 0; i < kFloorCount; ++i) {
        const FloorInfo &info = GetFloorInfo(i);
        m_floorLabels[static_cast<size_t>(i)]->setText(Caption(info.english, info.chinese));
    }
    m_timeout.caption->setText(Caption("Connect TimeOut", "连接超时"));
    m_timeout.unit->setText(QStringLiteral("ms"));
    m_agingTime.caption->setText(Caption("Aging Time", "老化时间"));
    m_agingTime.unit->setText(Caption("Hour", "小时"));
    m_interval.caption->setText(Caption("Auto Scan", "自动扫描"));
    m_interval.unit->setText(Caption("Minute", "分钟"));
    m_blink.caption->setText(Caption("Blink Waiting", "闪烁等待"));
    m_blink.unit->setText(Caption("micro second", "毫秒"));
    m_highTemp.caption->setText(Caption("High Temp Warning", "高温警告"));
    m_highTemp.unit->setText(Caption("Temperature", "温度"));
    m_inspection.caption->setText(Caption("Interval", "间隔"));
    m_inspection.unit->setText(Caption("Minute", "分钟"));
    m_mails.caption->setText(Caption("Inform Mail", "通知邮件"));
    m_port.caption->setText(Caption("Listen Port", "监听端口号"));
    m_updateWait.caption->setText(Caption("Update waiting timeout", "升级等待超时"));
    m_updateWait.unit->setText(QStringLiteral("s"));
    m_showDebugBox->setText(Caption("Show Debug", "显示调试"));
    m_autoScanBox->setText(Caption("Auto Scan", "启动自动扫描"));
    m_autoUpdateBox->setText(Caption("Auto Update", "启动自动更新"));
    m_switchFileButton->setText(Caption("Switch Configration", "选择交换机配置"));
    m_allDevsButton->setText(Caption("Choose All Devives", "选择全部设备"));
    m_okButton->setText(Caption("OK", "确定"));
    m_cancelButton->setText(Caption("Cancel", "取消"));
    // The language is written on every call, the constructor's included, so opening the dialog
    // rewrites it even when nothing changes.
    WriteLanguage(m_ctx.ini, GetUiLanguage());
}

void CDlgSetting::OnLanguageBox(bool english)
{
    // The switch takes effect at once and stays even if the dialog is cancelled; LanguageChanged
    // lets EditGlobalSettings run the applyLanguage hook.
    SetUiLanguage(english ? Language::English : Language::Chinese);
    ApplyDialogLanguage();
    emit LanguageChanged();
}

void CDlgSetting::accept()
{
    // The floors and the aging time are taken before the interval is checked, so they stay
    // in effect even when the interval is refused and the dialog is then cancelled.
    TakeFloorsAndAgingTime();
    // On a refused interval the prompt is shown and the dialog stays open for correction.
    if (!IntervalAccepted()) {
        m_ctx.prompt.Show("自动扫描时间需大于或等于5分钟");
        return;
    }
    TakeOtherFields();
    QDialog::accept();
}

void CDlgSetting::TakeFloorsAndAgingTime()
{
    for (int i = 0; i < kFloorCount; ++i)
        m_ctx.live.floors[static_cast<size_t>(i)] = FieldFloat(m_floorEdits[static_cast<size_t>(i)]);
    m_ctx.live.agingTime = FieldFloat(m_agingTime.edit);
}

bool CDlgSetting::IntervalAccepted() const
{
    // The check reads the text as a real number, the store as an integer; both must reach
    // the minimum, or "4.9e1" (49 as a real, 4 as an integer) would slip through.
    return ParseAtof(FieldText(m_interval.edit)) >= kMinAutoScanMinutes &&
           FieldInt(m_interval.edit) >= kMinAutoScanMinutes;
}

// Runs only after IntervalAccepted, so autoScanInterval is at least the minimum; the check boxes
// become 1 or 0.
void CDlgSetting::TakeOtherFields()
{
    LiveSettings &live = m_ctx.live;
    live.autoScanInterval = FieldInt(m_interval.edit);
    live.autoScan = m_autoScanBox->isChecked() ? 1 : 0;
    live.timeout = FieldInt(m_timeout.edit);
    live.autoUpdate = m_autoUpdateBox->isChecked() ? 1 : 0;
    live.blinkInterval = FieldInt(m_blink.edit);
    live.highTemp = FieldInt(m_highTemp.edit);
    live.inspection = FieldInt(m_inspection.edit);
    live.listenPort = FieldInt(m_port.edit);
    live.mails = FieldText(m_mails.edit);
    // A typed 10 is written as 20; a typed 60 is written as 60.
    WriteUpdateTimeout(m_ctx.ini, std::max(FieldInt(m_updateWait.edit), kMinUpdateWaitSeconds));
}

void CDlgSetting::ChooseSwitchFile()
{
    QString path =
        ChooseFileToOpen(this, {QStringLiteral("config files (*.txt)"), QStringLiteral("All Files (*.*)")},
                         QStringLiteral("txt"));
    // An empty path means the chooser was cancelled, and nothing changes.
    if (path.isEmpty())
        return;
    // The setting, the hidden edit and the ini are updated before the load, so the new path is
    // kept whatever the load does.
    m_ctx.app.switchFile = path.toStdString();
    m_switchFileEdit->setText(path);
    WriteSwitchFile(m_ctx.ini, m_ctx.app.switchFile);
    // The stored path is resolved together with the ini file's path, and the table is loaded into
    // switchPorts.
    LoadSwitchFile(ResolveSettingsFilePath(m_ctx.ini.Path(), m_ctx.app.switchFile), m_ctx.app.switchPorts);
    // Bumping the generation makes the main window drop any switch-walk results for the old table,
    // because its publish step compares generations.
    ++m_ctx.app.switchPortsGeneration;
}

void CDlgSetting::ChooseAllDevicesFile()
{
    QString path =
        ChooseFileToOpen(this, {QStringLiteral("config files (*.csv)"), QStringLiteral("All Files (*.*)")},
                         QStringLiteral("csv"));
    if (path.isEmpty())
        return;
    m_ctx.app.allDevsFile = path.toStdString();
    m_allDevsEdit->setText(path);
    WriteAllDevsFile(m_ctx.ini, m_ctx.app.allDevsFile);
    // AllDevicesLoaded is emitted only when the load reports success; EditGlobalSettings forwards
    // it to refillFromAllDevices.
    if (LoadAllDevicesFile(ResolveSettingsFilePath(m_ctx.ini.Path(), m_ctx.app.allDevsFile),
                           m_ctx.app.positions))
        emit AllDevicesLoaded();
}

// In order, the pane is shown or hidden, showDebug is stored and every setting is written, the
// list is re-evaluated with the new floors, and auto-scan is switched last. A hook left empty is
// skipped.
void ApplyGlobalSettings(const SettingsDialogContext &context, bool showDebug,
                         const GlobalSettingsHooks &hooks)
{
    if (hooks.setDebugPaneVisible)
        hooks.setDebugPaneVisible(showDebug);
    // live is a reference inside the context, so this const-context function still updates the
    // shared settings.
    context.live.showDebug = showDebug ? 1 : 0;
    WriteGlobalSettings(context.ini, context.live);
    if (hooks.evaluateDeviceList)
        hooks.evaluateDeviceList();
    if (hooks.switchAutoScan)
        hooks.switchAutoScan(context.live.autoScan != 0);
}

bool EditGlobalSettings(QWidget *parent, const SettingsDialogContext &context,
                        const GlobalSettingsHooks &hooks)
{
    // Without the isDebugPaneVisible hook, the stored showDebug sets the box's first state.
    bool debugVisible = hooks.isDebugPaneVisible ? hooks.isDebugPaneVisible() : context.live.showDebug != 0;
    CDlgSetting dialog(context, debugVisible, parent);
    // hooks is captured by reference; the dialog and its connections end before this function
    // returns.
    QObject::connect(&dialog, &CDlgSetting::LanguageChanged, &dialog, [&hooks] {
        if (hooks.applyLanguage)
            hooks.applyLanguage();
    });
    QObject::connect(&dialog, &CDlgSetting::AllDevicesLoaded, &dialog, [&hooks] {
        if (hooks.refillFromAllDevices)
            hooks.refillFromAllDevices();
    });
    // Cancel or Esc returns false with nothing written and no hook run, but a language switch or
    // file choice made meanwhile stays.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    ApplyGlobalSettings(context, dialog.ShowDebug(), hooks);
    return true;
}
