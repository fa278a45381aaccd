/*
 * Tests the probe that evaluation uses to read an error text from miners whose mining program does
 * not answer. It checks the probe in process through EvaluateDeviceList and through the CLI with
 * and without --probe, and it times twenty silent miners. The fixture builds a farm on a per-test
 * address prefix, and each test then marks rows as unknown-model and checks the ErrorCode cells or
 * the CLI output. TearDown puts the UI language back to Chinese for whatever runs next.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <sys/wait.h>

#include "core/DeviceList.h"
#include "core/LiveSettings.h"
#include "core/UiLanguage.h"
#include "discovery/Evaluate.h"
#include "minersim/Farm.h"
#include "net/NetContext.h"
#include "support/TestSupport.h"

namespace {

// Miners whose mining program is down on PREFIX.1 and .2 (each test its own prefix, as
// tests run side by side): the command port refuses, the device service answers.
// PREFIX.9 has no miner at all.
class EvaluateProbe : public ::testing::Test {
protected:
    void StartFarm(const std::string &prefix)
    {
        minersim::FarmConfig config;
        config.reportPort = 0;
        config.idleTimeoutMs = 3000;
        config.lingerMs = 200;
        // The .1 miner has an error text to return, while .2 has an empty one.
        config.miners = {Miner(prefix + ".1", "No chips found\n"), Miner(prefix + ".2", "")};
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        // An ASSERT inside a helper only leaves the helper, so a failed start still lets the test
        // body go on.
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(5)));
    }
    // Tests switch the UI language, so each one ends by setting Chinese again.
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    // The command port refuses connections, so the device service is the only way to reach these
    // miners.
    static minersim::MinerSpec Miner(const std::string &address, const std::string &errorText)
    {
        minersim::MinerSpec spec;
        spec.address = address;
        spec.model = "QR-A3";
        spec.jsonFault = minersim::Fault::Refuse;
        spec.errorText = errorText;
        return spec;
    }

    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::SandboxDir m_dir;
};

TEST_F(EvaluateProbe, UnrecognisedMinersShowTheirErrorFile)
{
    StartFarm("127.93.0");
    SetUiLanguage(Language::Chinese);
    DeviceList list;
    for (const char *ip : {"127.93.0.1", "127.93.0.2", "127.93.0.9"})
        list.AppendRow({"1", ip, "", "", "", "", "", "", "", "未知型号"});
    testsupport::RecordingLogSink log;
    testsupport::ScriptedPrompt prompt;
    EvaluateOptions options;
    // The probe is built from a NetContext over the recording log and the scripted prompt, and it
    // is handed to the evaluation through its options.
    options.probe = MakeDeviceErrorFileProbe(NetContext{log, prompt});
    DeviceCounters counters = EvaluateDeviceList(list, LiveSettings(), options);

    // The raw error text from .1 is expected as a localised message in this cell, not as the text
    // itself.
    EXPECT_EQ(list.GetCell(0, Col::ErrorCode), "未发现可用芯片，请检查通信线");
    EXPECT_EQ(list.GetCell(1, Col::ErrorCode), "Error file not found!"); // "cat:" answer
    EXPECT_EQ(list.GetCell(2, Col::ErrorCode), "Error file not found!"); // nobody there
    // All three rows count as offline, including the two whose miners answered the probe.
    EXPECT_EQ(counters.offline, 3);
    // Waits up to one second for the farm to record the "code 4" command sent to .1.
    EXPECT_TRUE(m_farm->WaitForEvent(
        [](const minersim::Event &e) { return e.miner == "127.93.0.1" && e.command == "code 4"; },
        std::chrono::seconds(1)));
}

TEST_F(EvaluateProbe, CliProbesOnlyWhenAsked)
{
    StartFarm("127.93.1");
    m_dir.Write("list.csv", "h\r\n1,127.93.1.1,,,,,,,,UnKnown Type\r\n");
    // Runs the CLI through the shell with output redirected to sandbox files, asserts a zero exit
    // and returns standard output.
    auto run = [&](const std::string &args) {
        std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + m_dir.File("config.ini") +
                              " --lang en evaluate " + args + " " + m_dir.File("list.csv") + " >" +
                              m_dir.File("out.txt") + " 2>" + m_dir.File("err.txt");
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << m_dir.Read("err.txt");
        return m_dir.Read("out.txt");
    };
    // With --probe the English error text is expected as its own CSV field.
    EXPECT_NE(run("--probe").find(",No chips found,"), std::string::npos);
    // Events from the first run are cleared, so an empty event list afterwards shows that the
    // second run contacted nobody.
    m_farm->ClearEvents();
    EXPECT_EQ(run("").find("No chips"), std::string::npos);
    EXPECT_TRUE(m_farm->EventsFor("127.93.1.1").empty());
}

// Twenty miners whose device service accepts and never answers: asked one after another
// they would take twenty receive time-outs (about a minute); side by side, about one.
TEST(EvaluateProbeSideBySide, TwentySilentMinersCostAboutOneTimeOut)
{
    minersim::FarmConfig config;
    config.reportPort = 0;
    config.idleTimeoutMs = 10000;
    std::string list = "h\r\n";
    for (int host = 1; host <= 20; ++host) {
        minersim::MinerSpec spec;
        spec.address = "127.93.2." + std::to_string(host);
        spec.model = "QR-A3";
        spec.jsonFault = minersim::Fault::Refuse;
        spec.serviceFault = minersim::Fault::Silent;
        config.miners.push_back(spec);
        list += std::to_string(host) + "," + spec.address + ",,,,,,,,UnKnown Type\r\n";
    }
    minersim::Farm farm(config);
    std::string error;
    ASSERT_TRUE(farm.Start(&error)) << error;
    ASSERT_TRUE(farm.WaitListening(std::chrono::seconds(5)));
    testsupport::SandboxDir dir;
    dir.Write("list.csv", list);
    std::string command = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") +
                          " --lang en evaluate --probe " + dir.File("list.csv") + " >" + dir.File("out.txt") +
                          " 2>" + dir.File("err.txt");
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << dir.Read("err.txt");
    // Twenty seconds is well below the time twenty receive time-outs in a row would need.
    EXPECT_LT(took, std::chrono::seconds(20));
    std::string out = dir.Read("out.txt");
    size_t answered = 0;
    // Counts the occurrences, restarting the search one character past each match.
    for (size_t at = out.find("Error file not found!"); at != std::string::npos;
         at = out.find("Error file not found!", at + 1))
        ++answered;
    EXPECT_EQ(answered, 20u) << out;
    // Every miner must have recorded at least one event, so no row was skipped.
    for (int host = 1; host <= 20; ++host)
        EXPECT_FALSE(farm.EventsFor("127.93.2." + std::to_string(host)).empty()) << host;
}

} // namespace
