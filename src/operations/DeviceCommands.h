#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/NetContext.h"
#include "operations/OperationCode.h"

// What FarmPilot does with one miner for each operation of the operation dialog. Every
// function opens its own connections and closes them before it returns, writes the
// operation's lines to the log panes and returns whether the miner did what it was asked
// (as far as the exchange can tell). Any thread may call them; nothing is shared but the
// sinks. A call blocks for at most its connect, send and receive time-outs, except the
// log download, which reads until the announced length (3 s per read) or the stop token.

constexpr int kDeviceCommandConnectMs = 2000; // first worker, safe temperature, shell, log
constexpr int kMinerCommandConnectMs = 3000;
constexpr int kDeviceReplyMs = 3000; // blink, shell command and log replies
constexpr int kMinerCommandReplyMs = 4000;
constexpr size_t kShortRequestBuffer = 200; // restart, reboot, voltage, NUL included
constexpr size_t kLongRequestBuffer = 4096; // the other JSON requests, NUL included

// The settings a device command needs and the sinks it reports to.
struct DeviceCommandContext {
    NetContext net;            // log panes, prompter, service port (0 = 4350)
    int apiPort = 4029;        // LISTENPORT, already resolved
    int timeoutMs = 100;       // TIMEOUT: connect time-out of the TIMEOUT-bound requests
    int aging = 1;             // AGING: a blink does not wait for the miner's answer
    std::stop_token stop = {}; // ends the log download between reads (program shutdown)
};

// Restart (code 10, fallback "restart") or reboot (code 11, fallback "reboot").
enum class RestartKind { Restart, Reboot };
// The operation dialog writes its lines in the UI language; the list's context menu and
// the automatic update use fixed Chinese lines.
enum class RestartTexts { Dialog, Fixed };
bool RestartDevice(const DeviceCommandContext &context, const std::string &address, RestartKind kind,
                   RestartTexts texts = RestartTexts::Dialog);

// Flashes the LED (code 5). With AGING on, the request alone counts; otherwise the
// reply's status must be "200".
bool BlinkDevice(const DeviceCommandContext &context, const std::string &address);

// "pgasetvoltage" with the voltage text as typed; no reply is read.
bool SetDeviceVoltage(const DeviceCommandContext &context, const std::string &address,
                      std::string_view voltage);

// "pools": writes address, URL and user of every pool of priority 0.
bool ShowFirstWorker(const DeviceCommandContext &context, const std::string &address);

// "pgasetwarnsafe" with "low,high"; the texts are read as signed integers the way atoi
// reads them. A reversed window is refused with a message box before anything is sent.
bool SetSafeTemperature(const DeviceCommandContext &context, const std::string &address,
                        std::string_view lowText, std::string_view highText);

// The shell-command operation (code 4) of the system command (7), delete name (12) and
// DHCP (13). `systemCommand` is used by code 7 only; the others send their fixed text.
bool RunShellOperation(const DeviceCommandContext &context, const std::string &address, OperationCode code,
                       std::string_view systemCommand = {});
// The command text a shell-command operation sends.
std::string ShellOperationCommand(OperationCode code, std::string_view systemCommand);

// A command to the mining program; `listRowCount` is the number of rows in the device
// list (a static address must never go to several miners).
bool RunMinerCommand(const DeviceCommandContext &context, const std::string &address,
                     std::string_view command, std::string_view argument, int listRowCount);

// The guards the miner command applies before anything is sent: the message to show,
// or an empty text when the command may go out.
std::string MinerCommandRefusal(std::string_view command, std::string_view argument, int listRowCount);
// The refusals of texts too long for their request buffers (empty when they fit).
std::string VoltageRefusal(std::string_view voltage);

// "sh /usr/local/sbin/restore.sh" through code 4; no reply is read.
bool RestoreFactorySettings(const DeviceCommandContext &context, const std::string &address);

// Downloads the log (code 12) into "<address>_log.txt" in `directory`. The address must
// be a dotted IPv4 address, since it names the file. A download that ends early keeps
// the bytes received so far.
bool DownloadDeviceLog(const DeviceCommandContext &context, const std::string &address,
                       const std::string &directory);
// Where downloaded logs go: the program's directory, or beside config.ini when the
// program's directory cannot be written (an installed program).
std::string DeviceLogDirectory(const std::string &iniPath);

// A dotted-decimal IPv4 address: four numbers 0..255 of one to three digits.
bool IsDottedIpv4(std::string_view text);

// A text from a miner as it may appear in the log: each line read as PeerText reads it
// (GBK or UTF-8, control characters removed), the line feeds between them kept.
std::string PeerTextForLog(std::string_view text);
