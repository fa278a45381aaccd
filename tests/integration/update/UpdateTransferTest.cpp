/*
 * Tests the firmware push path. StreamPackage is checked over a socketpair with a reader thread.
 * RunUpdate and AutoUpdateAfterScan are run against a simulated farm, and their results are read
 * back from simulator events (EventsNamed), operation-log lines (HasLine), prompt questions and
 * RunCounts. Context supplies short timeouts so that failing miners end a run quickly. AddRow
 * fills only the address, version and MAC cells of a DeviceList row. Updated copies state.updated
 * while holding state.mutex.
 */
#include <atomic>
#include <fcntl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "UpdateFarm.h"
#include "core/DeviceList.h"
#include "update/UpdateTransfer.h"

namespace {

class UpdateTransferTest : public UpdateFarm {
protected:
    // The NetContext takes the fixture's log and prompt. The timeouts are 500 ms and 5 s.
    UpdateContext Context()
    {
        UpdateContext context{NetContext{m_log, m_prompt, 0}};
        context.timeoutMs = 500;
        context.updateTimeoutSeconds = 5;
        return context;
    }

    static void AddRow(DeviceList &list, const std::string &address, const std::string &version = "1.0.0")
    {
        // Sized to kColumnCount so every Col index is valid. Unset cells stay empty.
        std::vector<std::string> cells(kColumnCount);
        cells[Col::IPAddr] = address;
        cells[Col::Version] = version;
        cells[Col::MacAddr] = "AA:BB:CC:00:00:01";
        list.AppendRow(cells);
    }

    std::string Md5Hex(const std::string &bytes) { return MD5::Hex(MD5::Of(bytes)); }

    // Returns a copy so the caller compares it without holding the lock.
    static std::vector<std::string> Updated(AutoUpdateState &state)
    {
        MutexLock lock(state.mutex);
        return state.updated;
    }
};

// The chunking and the progress lines, over a real socket whose reader checks the bytes.
TEST_F(UpdateTransferTest, StreamsInChunksThroughViews)
{
    struct Row {
        size_t size;
        size_t chunks;
        std::vector<std::string> progress; // empty: not compared
    };
    // Expected chunk counts: 131072 is two full 64 KiB chunks; 100000 is 65536 + 34464; 20 MiB is
    // 320 × 65536; 1 byte is a single chunk. Progress lines are compared in the order
    // m_log.Lines() returns them.
    const Row rows[] = {
        {131072, 2, {"100%\r\n", "50%\r\n", "0%\r\n"}},
        {100000, 2, {"100%\r\n", "34%\r\n"}},
        {20u << 20, 320, {}},
        {1, 1, {"100%\r\n"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const std::string bytes = PackageBytes("9.9", row.size);
        m_dir.Write("pkg.bin", bytes);
        UpdatePackage package;
        ASSERT_TRUE(package.OpenFile(m_dir.File("pkg.bin")));
        int pair[2];
        // The reader thread drains pair[1] so that StreamPackage never blocks on a full socket
        // buffer.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        std::string received;
        std::thread reader([&] {
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0)
                received.append(buffer, size_t(n));
        });
        std::vector<std::pair<uint64_t, size_t>> chunks;
        // Clears the log so that only this row's progress lines are compared.
        m_log.Clear();
        const StreamFailure failure =
            StreamPackage(pair[0], package, m_log,
                          [&](uint64_t offset, size_t length) { chunks.emplace_back(offset, length); });
        ::close(pair[0]);
        reader.join();
        ::close(pair[1]);
        EXPECT_EQ(failure, StreamFailure::None);
        EXPECT_EQ(chunks.size(), row.chunks);
        for (const auto &[offset, length] : chunks) // never across a 64 KiB boundary
            EXPECT_LE(offset % 65536 + length, 65536u);
        EXPECT_TRUE(received == bytes);
        if (!row.progress.empty()) {
            std::vector<std::string> progress;
            for (const auto &line : m_log.Lines())
                progress.push_back(line.text);
            EXPECT_EQ(progress, row.progress);
        }
    }
}

TEST_F(UpdateTransferTest, UpdatesEveryRowAndTheMinerGetsThePackage)
{
    StartFarm({Miner("127.161.1.1"), Miner("127.161.1.2")});
    const std::string bytes = PackageBytes("2.0.15", 300000);
    const std::string path = WritePackage("fw_2.0.15", bytes);
    DeviceList list;
    AddRow(list, "127.161.1.1");
    AddRow(list, "127.161.1.2");
    std::atomic<bool> running{true};
    RunCounts counts;
    std::vector<std::string> shown;
    // The callback collects the per-device lines that RunUpdate shows.
    RunUpdate(Context(), list, path, running, counts,
              [&](std::string_view text) { shown.emplace_back(text); });
    EXPECT_EQ(counts.success.load(), 2);
    EXPECT_EQ(counts.failure.load(), 0);
    for (const char *address : {"127.161.1.1", "127.161.1.2"}) {
        const auto done = EventsNamed(address, "transfer-complete");
        ASSERT_EQ(done.size(), 1u) << address;
        // The completion parameter is the byte count and the MD5 hex of the package.
        EXPECT_EQ(done[0].parameter, "300000 " + Md5Hex(bytes));
        // The request announced the size and the tool version.
        const auto request = EventsNamed(address, "code 6");
        ASSERT_EQ(request.size(), 1u);
        // The "code 6" request carries the package size and the tool version string.
        EXPECT_EQ(request[0].parameter, "300000 1.0.1.14");
        EXPECT_EQ(m_farm->View(address)->version, "2.0.15");
        EXPECT_TRUE(HasLine(std::string("Device ") + address + " update OK\r\n", false, false));
    }
    // Each device is shown with its 1-based row number.
    EXPECT_EQ(shown, (std::vector<std::string>{"127.161.1.1(1) will be updated\r\n",
                                               "127.161.1.2(2) will be updated\r\n"}));
    EXPECT_TRUE(HasLine("The Update Package Size[300000]\r\n", true, false));
    EXPECT_TRUE(HasLine("File transfer OK\r\n", false, false));
    EXPECT_TRUE(HasLine("2 Devices Success and 0 Failure!\r\n", false, false));
}

TEST_F(UpdateTransferTest, RefusalsAndFailuresEndOnlyTheirMiner)
{
    minersim::MinerSpec refusing = Miner("127.161.2.1");
    // A 221 status from the service is expected to stop the miner before any transfer.
    refusing.serviceFault = minersim::Fault::Status221;
    minersim::MinerSpec absent = Miner("127.161.2.2");
    absent.serviceFault = minersim::Fault::Refuse;
    minersim::MinerSpec noTransfer = Miner("127.161.2.3");
    // The service answers, but the transfer port refuses connections.
    noTransfer.transferFault = minersim::Fault::Refuse;
    StartFarm({refusing, absent, noTransfer, Miner("127.161.2.4")});
    const std::string path = WritePackage("fw_3", PackageBytes("3", 70000));
    DeviceList list;
    for (int i = 1; i <= 4; ++i)
        AddRow(list, "127.161.2." + std::to_string(i));
    std::atomic<bool> running{true};
    RunCounts counts;
    RunUpdate(Context(), list, path, running, counts);
    // A failing miner does not stop the run: the fourth miner still succeeds.
    EXPECT_EQ(counts.success.load(), 1);
    EXPECT_EQ(counts.failure.load(), 3);
    // "221": no transfer, the version message in both panes.
    EXPECT_TRUE(EventsNamed("127.161.2.1", "transfer").empty());
    const std::string mismatch = "The Farmpilot version is inconsistent with the service version of the "
                                 "device 127.161.2.1 . failed\r\n";
    EXPECT_TRUE(HasLine(mismatch, true, false));
    EXPECT_TRUE(HasLine(mismatch, false, false));
    // These connection-failure lines are expected in Chinese even though SetUp chose English.
    EXPECT_TRUE(HasLine("连接设备127.161.2.2失败，请检查\r\n", true, false));
    EXPECT_TRUE(HasLine("连接设备127.161.2.3传输端口2425失败，请检查\r\n", true, false));
    EXPECT_EQ(EventsNamed("127.161.2.4", "transfer-complete").size(), 1u);
    EXPECT_TRUE(HasLine("1 Devices Success and 3 Failure!\r\n", false, false));
}

TEST_F(UpdateTransferTest, StopLetsTheCurrentMinerFinishAndSelectionLimitsTheRun)
{
    StartFarm({Miner("127.161.3.1"), Miner("127.161.3.2"), Miner("127.161.3.3")});
    const std::string path = WritePackage("fw_4", PackageBytes("4", 5000));
    DeviceList list;
    for (int i = 1; i <= 3; ++i)
        AddRow(list, "127.161.3." + std::to_string(i));
    list.SetSelected(1, true);
    list.SetSelected(2, true);
    std::atomic<bool> running{true};
    RunCounts counts;
    // The operator presses stop while the first selected miner is being updated.
    RunUpdate(Context(), list, path, running, counts, [&](std::string_view) { running.store(false); });
    EXPECT_EQ(counts.success.load(), 1);
    EXPECT_TRUE(EventsNamed("127.161.3.1", "code 6").empty()); // not selected
    EXPECT_EQ(EventsNamed("127.161.3.2", "transfer-complete").size(), 1u);
    EXPECT_TRUE(EventsNamed("127.161.3.3", "code 6").empty()); // after the stop
    EXPECT_TRUE(HasLine("1 Devices Success and 0 Failure!\r\n", false, false));
}

TEST_F(UpdateTransferTest, UnusablePackagesContactNoMiner)
{
    StartFarm({Miner("127.161.4.1")});
    DeviceList list;
    AddRow(list, "127.161.4.1");
    std::atomic<bool> running{true};
    RunCounts counts;
    // An empty package, a missing file and a directory each raise a prompt, and no miner is
    // contacted.
    const std::string empty = WritePackage("fw_5", "");
    RunUpdate(Context(), list, empty, running, counts);
    RunUpdate(Context(), list, m_dir.File("missing-dbebe4378801.tar.gz"), running, counts);
    RunUpdate(Context(), list, m_dir.Path().string(), running, counts); // a directory
    EXPECT_EQ(m_prompt.Questions(),
              (std::vector<std::string>{
                  "Please check if there is a non-empty update package",
                  "Please check if there's a update package which really exists or be readable",
                  "Please check if there's a update package which really exists or be readable"}));
    EXPECT_TRUE(m_farm->EventsFor("127.161.4.1").empty());
    // Each run still writes its summary, with zero for both counts.
    EXPECT_NE(m_log.LogText().find("0 Devices Success and 0 Failure!\r\n"), std::string::npos);
}

TEST_F(UpdateTransferTest, AutomaticUpdateSkipsCurrentAndAlreadyUpdatedMiners)
{
    // The summary and skip lines below are checked in Chinese.
    SetUiLanguage(Language::Chinese);
    // Versions equal to (2.0.15), older than (2.0.9) and newer than (3.0.0) the package. Only the
    // older one is expected to be updated.
    StartFarm({Miner("127.161.5.1", "2.0.15"), Miner("127.161.5.2", "2.0.9"), Miner("127.161.5.3", "3.0.0")});
    const std::string path = WritePackage("fw_2.0.15", PackageBytes("2.0.15", 90000));
    DeviceList list;
    AddRow(list, "127.161.5.1", "2.0.15");
    AddRow(list, "127.161.5.2", "2.0.9");
    AddRow(list, "127.161.5.3", "3.0.0");
    AutoUpdateContext context{Context(), path};
    AutoUpdateState state;
    RunCounts counts;
    AutoUpdateAfterScan(context, list, state, counts);
    EXPECT_EQ(EventsNamed("127.161.5.2", "transfer-complete").size(), 1u);
    EXPECT_TRUE(EventsNamed("127.161.5.1", "code 6").empty());
    EXPECT_TRUE(EventsNamed("127.161.5.3", "code 6").empty());
    // Rebooted after its update; the reboot is sent without waiting for an answer.
    EXPECT_TRUE(testsupport::WaitFor([&] { return EventsNamed("127.161.5.2", "code 11").size() == 1; }));
    EXPECT_TRUE(HasLine("升级包大小[90000]\r\n", true, false));
    EXPECT_TRUE(HasLine("总数:3 不需要升级数2 升级成功1台 升级失败0台\r\n", false, false));
    EXPECT_EQ(Updated(state), std::vector<std::string>{"127.161.5.2"});

    // The next scan still lists the old version: the miner is skipped with the red line.
    m_log.Clear();
    // The list still shows 2.0.9, but state.updated already holds this address, so the miner is
    // skipped. The not-needed count becomes 3.
    AutoUpdateAfterScan(context, list, state, counts);
    EXPECT_EQ(EventsNamed("127.161.5.2", "transfer-complete").size(), 1u);
    EXPECT_TRUE(HasLine("127.161.5.2已经升级过，请检查该设备电源\r\n", false, true));
    EXPECT_TRUE(HasLine("总数:3 不需要升级数3 升级成功0台 升级失败0台\r\n", false, false));
    EXPECT_EQ(Updated(state), std::vector<std::string>{"127.161.5.2"}); // kept: nothing new was updated
}

TEST_F(UpdateTransferTest, AutomaticUpdateNameFailuresShowThreeBoxesThenLogLines)
{
    DeviceList list;
    AddRow(list, "127.161.6.1");
    // The name carries no "-<code>" part, so the name check fails.
    AutoUpdateContext context{Context(), m_dir.File("renamed.tar.gz")};
    AutoUpdateState state;
    RunCounts counts;
    // The expected counts are five scans: the first three fail with prompt boxes, and the last two
    // fail with non-debug log lines (3 + 2).
    for (int i = 0; i < 5; ++i)
        AutoUpdateAfterScan(context, list, state, counts);
    EXPECT_EQ(m_prompt.Questions().size(), 3u);
    const std::string line =
        "The file name verification failed. Please download the correct file from the official website\r\n";
    int lines = 0;
    for (const auto &entry : m_log.Lines())
        lines += entry.text == line && !entry.debug;
    EXPECT_EQ(lines, 2);
    EXPECT_TRUE(HasLine("total:1 not upgrade 0 upgrade sucess 0,fail 0\r\n", false, false));
}

TEST_F(UpdateTransferTest, OneUpdateRunAtATime)
{
    UpdateRunClaim first;
    // While first is held, no second claim succeeds. Its scope ends before the scan, but first
    // stays held throughout.
    ASSERT_TRUE(first.Held());
    {
        UpdateRunClaim second;
        EXPECT_FALSE(second.Held());
    }
    DeviceList list;
    AddRow(list, "127.161.7.1");
    AutoUpdateContext context{Context(), m_dir.File("x")};
    AutoUpdateState state;
    RunCounts counts;
    AutoUpdateAfterScan(context, list, state, counts);
    // The run is skipped because the claim is taken, so the bad name "x" raises no prompt.
    EXPECT_TRUE(m_prompt.Questions().empty()); // skipped before the name check
    EXPECT_TRUE(HasLine("total:1 not upgrade 0 upgrade sucess 0,fail 0\r\n", false, false));
}

TEST_F(UpdateTransferTest, CliUpdate)
{
    StartFarm({Miner("127.161.8.1"), Miner("127.161.8.2")});
    // The config file gives the same 500 ms and 5 s timeouts that Context uses.
    m_dir.Write("config.ini", "[COMMON]\r\nTIMEOUT=500\r\nUPDATETIMEOUT=5\r\n");
    const std::string bytes = PackageBytes("7.1", 200000);
    const std::string path = WritePackage("fw_7.1", bytes);
    CliRun run = RunCli(m_dir, "update " + path + " 127.161.8.1-2");
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("2 Devices Success and 0 Failure!"), std::string::npos) << run.out;
    EXPECT_EQ(EventsNamed("127.161.8.2", "transfer-complete").at(0).parameter, "200000 " + Md5Hex(bytes));

    // Same bytes, but with a name code that is expected to fail verification, so the CLI exits
    // with 1.
    m_dir.Write("fw_7.1-000000000001.tar.gz", bytes);
    run = RunCli(m_dir, "update " + m_dir.File("fw_7.1-000000000001.tar.gz") + " 127.161.8.1");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.out.find("The file name verification failed"), std::string::npos) << run.out;
    // A missing address argument and an unparsable address both exit with 2.
    EXPECT_EQ(RunCli(m_dir, "update " + path).exitCode, 2);
    EXPECT_EQ(RunCli(m_dir, "update " + path + " not-an-address").exitCode, 2);
}

} // namespace
