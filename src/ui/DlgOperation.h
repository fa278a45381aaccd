#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "core/LiveSettings.h"
#include "core/Reporting.h"
#include "net/NetContext.h"
#include "operations/DeviceOperation.h"
#include "operations/OperationCode.h"
#include "ui/OperationThread.h"

class DeviceList;
class IniFile;
class Inspection;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// What the operation dialog works with; everything outlives the dialog.
struct OperationDialogContext {
    DeviceList &list;
    const LiveSettings &settings; // read when START is pressed
    IniFile &ini;                 // EXECSYSCMD
    ILogSink &log;                // any thread
    IPrompt &prompt;              // any thread
    std::string logDirectory;     // where downloaded logs go
    int servicePort = 0;          // 0 = 4350
    // The inspection (code 3) only: the expected miners, which its passes mark, and the
    // network segments, whose checked rows are swept; read when START is pressed.
    std::vector<PositionEntry> *positions = nullptr;
    std::function<std::vector<NetworkSegment>()> segments = {};
    // Where the runs go as jobs (the application's runner); null: a runner of the dialog's own.
    JobRunner *jobs = nullptr;
};

// The operation dialog: the prompt with the number of devices, the inputs of the
// operation, START/STOP and QUIT. START runs the operation over the selected rows (all
// rows when none is selected) on one worker thread; STOP lets the current miner finish.
// The worker reads the inputs through a snapshot the dialog keeps up to date on the GUI
// thread, and reports back only through the log sinks and a queued call. The inspection
// counts its positions instead of rows, and after every pass that was not stopped counts
// INSPECTION minutes down on the status line and starts the next pass by itself, for as
// long as the dialog stays open. GUI thread only.
class CDlgOperation final : public QDialog {
    Q_OBJECT
public:
    // Builds the per-miner operation of a run; the default runs DeviceOperation. An
    // operation with a dialog of its own (the inspection) puts its own here.
    using OperationFactory = std::function<std::unique_ptr<IMinerOperation>(
        OperationCode code, const IOperationInputs &inputs, const DeviceOperationSettings &settings)>;

    CDlgOperation(OperationCode code, OperationDialogContext context, QWidget *parent = nullptr);
    ~CDlgOperation() override; // stops a run and waits for its worker

    OperationCode Code() const { return m_code; }
    bool IsRunning() const { return m_worker.IsRunning(); }
    // A worker exists (running, or finishing its miner after STOP).
    bool HasWorker() const { return m_worker.HasWorker(); }

    void SetOperationFactory(OperationFactory factory) { m_factory = std::move(factory); }
    // The prompt with another count (the inspection counts its positions, not rows).
    void SetDeviceCount(int count);
    // What START does in the idle state; a timer may call it too.
    void StartRun();
    void SetStatusText(const QString &text);

    // The inspection's countdown: seconds left until the next pass, and whether it runs.
    int InspectionCountdown() const { return m_countdown; }
    bool IsCountingDown() const { return m_countdownTimer.isActive(); }
    // One countdown second lasts this long (1000 ms; shorter in tests).
    void SetCountdownTickMs(int ms) { m_countdownTimer.setInterval(ms); }

    QLabel *PromptLabel() const { return m_prompt; }
    QLabel *StatusLabel() const { return m_status; }
    QPushButton *StartButton() const { return m_startButton; }
    QPushButton *QuitButton() const { return m_quitButton; }
    QLineEdit *VoltageEdit() const { return m_voltageEdit; }
    QLineEdit *LowTempEdit() const { return m_lowEdit; }
    QLineEdit *HighTempEdit() const { return m_highEdit; }
    QLineEdit *SystemCommandEdit() const { return m_systemEdit; }
    QLineEdit *MinerCommandEdit() const { return m_minerEdit; }
    QLineEdit *MinerArgumentEdit() const { return m_argumentEdit; }

    // QUIT, Esc and the close box: refused while a run is in progress.
    void reject() override;

signals:
    // The worker has ended and the dialog is idle again.
    void runFinished();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void BuildWidgets();
    void ShowInputs();
    void ApplyDialogLanguage();
    void OnStartStop();
    void OnWorkerEnded(const OperationRunResult &result);
    void OnCountdownTick();
    std::unique_ptr<IMinerOperation> MakeOperation(const DeviceOperationSettings &settings);
    void PublishInputs();
    void ShowIdle();
    DeviceOperationSettings RunSettings() const;

    OperationCode m_code;
    OperationDialogContext m_context;
    OperationFactory m_factory;
    int m_deviceCount = 0;
    SharedOperationInputs m_inputs;
    QTimer m_countdownTimer; // timer 1002 of the inspection
    int m_countdown = 0;

    // The inspection's pass state lives as long as the dialog: the highest temperature
    // seen adds up over its passes.
    std::unique_ptr<IProgress> m_statusSink; // the status line, from the worker
    std::unique_ptr<NetContext> m_net;
    std::unique_ptr<Inspection> m_inspection;

    OperationThread m_worker{this, m_context.jobs}; // declared after what the runs use, so it is joined first

    QLabel *m_prompt = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_voltageLabel = nullptr;
    QLineEdit *m_voltageEdit = nullptr;
    QLabel *m_tempLabel = nullptr;
    QLineEdit *m_lowEdit = nullptr;
    QLabel *m_tilde = nullptr;
    QLineEdit *m_highEdit = nullptr;
    QLabel *m_systemLabel = nullptr;
    QLineEdit *m_systemEdit = nullptr;
    QLabel *m_minerLabel = nullptr;
    QLineEdit *m_minerEdit = nullptr;
    QLabel *m_argumentLabel = nullptr;
    QLineEdit *m_argumentEdit = nullptr;
    QPushButton *m_startButton = nullptr;
    QPushButton *m_quitButton = nullptr;
};
