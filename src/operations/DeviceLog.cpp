/*
 * Downloads a miner's log file over the device service and supplies the helpers that check the
 * address and make miner text safe for the log. DownloadDeviceLog validates the address, sends the
 * request, reads the head for the announced length, then has ReceiveLogBody copy the body into a
 * file read by read. DeviceLogDirectory chooses where that file goes before the download runs.
 * Partial files are left on disk whenever the body ends early.
 */
#include <cstdio>
#include <filesystem>
#include <memory>

#include <unistd.h>

#include "core/PeerText.h"
#include "core/SettingsStore.h"
#include "net/ServiceExchange.h"
#include "operations/DeviceCommands.h"
#include "operations/DeviceText.h"

namespace {

using devicetext::Debug;
using devicetext::Fmt;
using devicetext::Log;
using devicetext::TrFmt;

struct FileCloser {
    // Lets the unique_ptr close the file on the early returns; the normal path releases it to
    // check fclose's result.
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string ProgramDirectory()
{
    std::error_code error;
    // An unreadable link gives an empty directory, which DeviceLogDirectory treats as unusable.
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : program.parent_path().string();
}

// Reads the file bytes after the head into the open file. Writes its own failure line.
bool ReceiveLogBody(const DeviceCommandContext &context, ServiceConnection &connection,
                    const std::string &address, uint32_t length, std::FILE *file)
{
    ILogSink &log = context.net.log;
    uint8_t chunk[kFileChunkSize];
    uint32_t done = 0;
    while (done < length) {
        // The stop is only seen between reads, so after a stop request at most one 3 s read still
        // runs.
        if (context.stop.stop_requested()) {
            Log(log, true,
                TrFmt("Dev %s: log download stopped after %s of %s bytes; the partial file is kept\r\n",
                      "设备%s：日志下载已停止（%s/%s字节），已保留部分文件\r\n", address,
                      std::to_string(done), std::to_string(length)));
            return false;
        }
        // Never asks for more than remains, so done cannot pass length; any extra bytes the miner
        // sends are left unread.
        size_t want = std::min<size_t>(sizeof chunk, length - done);
        ssize_t n = Stream_Recv(context.net, kDeviceReplyMs, connection.Socket(), chunk, want);
        if (n < 0) {
            Log(log, false, "Function recv() data failure\r\n");
            return false;
        }
        if (n == 0) {
            // The miner closed early: another read would only return 0 again.
            Log(log, true,
                TrFmt("Dev %s closed the connection after %s of %s bytes; the partial log is kept\r\n",
                      "设备%s在收到%s/%s字节后断开连接，已保留部分日志\r\n", address, std::to_string(done),
                      std::to_string(length)));
            return false;
        }
        if (std::fwrite(chunk, 1, static_cast<size_t>(n), file) != static_cast<size_t>(n)) {
            Log(log, true,
                TrFmt("Dev %s: the log file cannot be written\r\n", "设备%s：无法写入日志文件\r\n", address));
            return false;
        }
        done += static_cast<uint32_t>(n);
    }
    return true;
}

} // namespace

bool IsDottedIpv4(std::string_view text)
{
    int parts = 0;
    size_t i = 0;
    while (parts < 4) {
        size_t digits = 0;
        int value = 0;
        // The limit lets a fourth digit be read so that "1234" is refused as too long, and it
        // keeps value below 10000.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    return i == text.size();
}

std::string PeerTextForLog(std::string_view text)
{
    // Line by line, so the output of a shell command keeps its lines.
    std::string out;
    out.reserve(text.size());
    size_t start = 0;
    while (true) {
        // "a\nb" becomes PeerText("a"), a line feed, then PeerText("b"); a trailing line feed
        // leaves an empty last piece.
        size_t end = text.find('\n', start);
        out += PeerText(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return out;
        out += '\n';
        start = end + 1;
    }
}

std::string DeviceLogDirectory(const std::string &iniPath)
{
    std::string program = ProgramDirectory();
    // As config.ini: an installed program writes beside its settings, not into /usr/bin.
    if (!program.empty() && ::access(program.c_str(), W_OK) == 0 && !IsSystemProgramDirectory(program))
        return program;
    std::filesystem::path beside = std::filesystem::path(iniPath).parent_path();
    // A bare file name has an empty parent, so the current directory is used.
    return beside.empty() ? std::string(".") : beside.string();
}

bool DownloadDeviceLog(const DeviceCommandContext &context, const std::string &address,
                       const std::string &directory)
{
    ILogSink &log = context.net.log;
    // The address names the file: anything but a plain IPv4 address could lead the file
    // out of its directory or give it a name the operator cannot find.
    if (!IsDottedIpv4(address)) {
        Log(log, true,
            TrFmt("\"%s\" is not an IPv4 address; no log file is written\r\n",
                  "\"%s\"不是IPv4地址，不写日志文件\r\n", PeerTextForLog(address)));
        return false;
    }
    ServiceConnection connection(context.net, address);
    if (!connection.Open(ServiceConnectTimeout(ServiceCode::SendLog, context.timeoutMs))) {
        Debug(log, true, Fmt("DEV %s connection failed,please check it\r\n", address));
        return false;
    }
    // The log request carries an empty text; the file itself follows the reply head.
    if (!connection.Send(*BuildServiceTextPacket(ServiceCode::SendLog, ""))) {
        Debug(log, true, Fmt("Failed to send request to %s,please check it\r\n", address));
        return false;
    }
    ServiceReply head;
    connection.ReceiveReply(kDeviceReplyMs, head);
    // Only a complete head that announces a file is accepted. Anything else, including a timed-out
    // read, is reported as "can't get the log".
    if (!head.Complete() || !head.IsSendFile()) {
        Log(log, true, Fmt("Dev %s can't get the log!\r\n", address));
        return false;
    }
    uint32_t length = head.FileLength();
    Log(log, true,
        TrFmt("Dev %s get the log,length:%s\r\n", "设备%s 准备获取日志，长度为%s\r\n", address,
              std::to_string(length)));
    std::string path = (std::filesystem::path(directory) / (address + "_log.txt")).string();
    // The file is opened only after a valid head, and "wb" empties any log already downloaded from
    // this address.
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        Log(log, true, "Function fopen() failure!\r\n");
        return false;
    }
    bool whole = ReceiveLogBody(context, connection, address, length, file.get());
    // Release hands the FILE to fclose so it is closed exactly once. A close failure is reported
    // only when the body was whole, since ReceiveLogBody has already written its own line
    // otherwise.
    if (std::fclose(file.release()) != 0 && whole) {
        Log(log, true,
            TrFmt("Dev %s: the log file cannot be written\r\n", "设备%s：无法写入日志文件\r\n", address));
        return false;
    }
    return whole;
}
