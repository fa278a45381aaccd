#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>

#include <QDialog>
#include <QString>

#include "listener/NamingLink.h"
#include "operations/Naming.h"

class CQtPrompt;
class DatagramSender;
class ILogSink;
class IniFile;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

// What the naming dialog works with; everything outlives the dialog.
struct NamingDialogContext {
    NamingLink &link;     // the report thread's way to the open dialog
    NamingTarget &target; // set when a set-name datagram has gone out
    DatagramSender &sender;
    IniFile &ini; // DEVTYPE and DEVINDEX of [SETNAME]
    ILogSink &log;
};

// "Set Miner Name": while it is open, miners that ask to be named are offered the next
// name "<type>x<index>", and each miner that reports success is added to the NameSet
// list, which is exported as CSV (on Export and, time-stamped, on closing).
//
// The report thread reaches the dialog through INamingDialog: each call is posted to the
// GUI thread and the report thread waits for it to be handled, or for the stop of the
// report thread, or for the dialog to close. Everything else runs on the GUI thread.
class CDlgSetname final : public QDialog, public INamingDialog {
    Q_OBJECT
public:
    using SaveFileChooser = std::function<QString(QWidget *parent)>;

    CDlgSetname(NamingDialogContext context, QWidget *parent = nullptr);
    ~CDlgSetname() override;

    // INamingDialog; the report thread.
    void OnAnnouncement(const uint8_t (&datagram)[kDatagramBufferSize], std::stop_token stop) override;
    void OnNameSet(const NamedDevice &device, std::string_view text, std::stop_token stop) override;

    // Appends a named miner; a row that repeats the previous one's address, MAC or
    // position is marked and the warning is shown. GUI thread.
    void AddNamedDevice(const NamedDevice &device);
    // Marks a row of the NameSet list: green text on black.
    void MarkRow(int row);
    bool IsRowMarked(int row) const;

    // The Export button: asks for a file, then writes the CSV file there.
    void Export();

    void done(int result) override;

    // For tests and the main window.
    QLineEdit *TypeEdit() const { return m_typeEdit; }
    QLineEdit *IndexEdit() const { return m_indexEdit; }
    QTreeWidget *NameList() const { return m_list; }
    QPushButton *ExportButton() const { return m_exportButton; }
    QPushButton *QuitButton() const { return m_quitButton; }
    CQtPrompt *Prompt() const { return m_prompt; }
    const NameSetList &Names() const { return m_names; }
    void SetSaveFileChooser(SaveFileChooser chooser) { m_chooseSaveFile = std::move(chooser); }
    // Where the time-stamped CSV goes on closing; the current directory by default.
    void SetCloseDirectory(const std::string &directory) { m_closeDirectory = directory; }

protected:
    // The naming busy mark is cleared after every event the dialog handles: once the
    // dialog has done anything after an announcement, the next one may come.
    bool event(QEvent *event) override;

private:
    struct PendingCall;

    void BuildWidgets();
    void ApplyDialogLanguage();
    void LoadSettings();
    void StoreSettings();
    int ReadIndex();
    void HandleAnnouncement(const std::array<uint8_t, kDatagramBufferSize> &datagram);
    void HandleNameSet(const NamedDevice &device, const QString &text);
    // Posts `work` to the GUI thread and waits until it has run, the stop is requested
    // or the dialog closes. The report thread.
    void RunOnGuiThread(std::function<void()> work, std::stop_token stop);
    void CancelPendingCalls();

    NamingDialogContext m_context;
    NameSetList m_names;
    SaveFileChooser m_chooseSaveFile;
    std::string m_closeDirectory = ".";
    bool m_finished = false;

    std::mutex m_mutex;
    std::set<std::shared_ptr<PendingCall>> m_pending; // guarded by m_mutex
    bool m_closing = false;                           // guarded by m_mutex

    CQtPrompt *m_prompt = nullptr;
    QLabel *m_typeLabel = nullptr;
    QLabel *m_indexLabel = nullptr;
    QLabel *m_formatLabel = nullptr;
    QLineEdit *m_typeEdit = nullptr;
    QLineEdit *m_indexEdit = nullptr;
    QTreeWidget *m_list = nullptr;
    QPushButton *m_hiddenOk = nullptr;
    QPushButton *m_exportButton = nullptr;
    QPushButton *m_quitButton = nullptr;
};
