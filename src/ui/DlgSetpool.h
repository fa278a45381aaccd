#pragma once

#include <array>
#include <vector>

#include <QDialog>

#include "core/SettingsStore.h"
#include "operations/OperationRunner.h"
#include "ui/OperationThread.h"

class DeviceList;
class IniFile;
class ILogSink;
class IPrompt;
struct LiveSettings;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// What the pool dialog works with; everything outlives the dialog.
struct PoolDialogContext {
    DeviceList &list;
    const LiveSettings &settings; // TIMEOUT, read when START is pressed
    IniFile &ini;                 // the POOLS section
    ILogSink &log;                // any thread
    IPrompt &prompt;              // any thread
    int servicePort = 0;          // 0 = 4350
    JobRunner *jobs = nullptr;    // where the run goes as a job; null: a runner of the dialog's own
};

// The pool dialog: four pool slots, each with its enabled box, URL, worker, password and
// the worker suffix (IP, Mac or none). START stores the slots in the POOLS section and
// sends them to the selected miners (all when none is selected), one after the other on
// one worker, with the shared runner of the operation dialog; the status line follows the
// miner being set and ends with the success and failure counts. The slots sent are those
// the controls held at START; they cannot be edited while a run goes on. GUI thread only.
class CDlgSetpool final : public QDialog {
    Q_OBJECT
public:
    struct SlotControls {
        QCheckBox *enabled = nullptr;
        QLineEdit *url = nullptr;
        QLineEdit *worker = nullptr;
        QLineEdit *password = nullptr;
        QRadioButton *ip = nullptr;
        QRadioButton *mac = nullptr;
        QRadioButton *none = nullptr;
    };

    explicit CDlgSetpool(PoolDialogContext context, QWidget *parent = nullptr);
    ~CDlgSetpool() override; // stops a run and waits for its worker

    bool IsRunning() const { return m_worker.IsRunning(); }
    bool HasWorker() const { return m_worker.HasWorker(); }

    // Slot n = 1..4.
    const SlotControls &Slot(int n) const { return m_slots[static_cast<size_t>(n - 1)]; }
    // The four slots as the controls hold them.
    std::vector<PoolSlot> Slots() const;

    QLabel *StatusLabel() const { return m_status; }
    QPushButton *StartButton() const { return m_startButton; }
    QPushButton *QuitButton() const { return m_quitButton; }

    // QUIT, Esc and the close box: refused while a run is in progress.
    void reject() override;

signals:
    // The worker has ended and the summary is on the status line.
    void runFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildWidgets();
    void LoadSlots();
    void ApplyDialogLanguage();
    void OnStartStop();
    void StartRun();
    void OnWorkerEnded(const OperationRunResult &result);
    void ShowIdle();
    void SetSlotsEditable(bool editable);
    void SetStatusText(const QString &text);

    PoolDialogContext m_context;
    std::array<SlotControls, kPoolSlotCount> m_slots;
    QLabel *m_poolsCaption = nullptr;
    QLabel *m_workerCaption = nullptr;
    QLabel *m_passwordCaption = nullptr;
    QLabel *m_suffixCaption = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_quitButton = nullptr;

    OperationThread m_worker{this, m_context.jobs}; // declared last: joined before the rest goes
};
