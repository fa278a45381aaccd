#pragma once

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"
#include "update/Md5.h"
#include "update/PackageCheck.h"

// A simulated farm and a sandbox for the firmware tests. Each test takes its own
// 127.161.N.x (transfer) or 127.162.N.x (file server) addresses.
class UpdateFarm : public ::testing::Test {
protected:
    void SetUp() override { SetUiLanguage(Language::English); }
    void TearDown() override { SetUiLanguage(Language::Chinese); }

    void StartFarm(std::vector<minersim::MinerSpec> miners)
    {
        minersim::FarmConfig config;
        config.miners = std::move(miners);
        config.reportPort = 0;
        config.idleTimeoutMs = 3000;
        config.lingerMs = 200;
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(5)));
    }

    static minersim::MinerSpec Miner(const std::string &address, const std::string &version = "1.0.0")
    {
        minersim::MinerSpec spec;
        spec.address = address;
        spec.model = "QR-A3";
        spec.version = version;
        return spec;
    }

    // Bytes the simulator recognises as firmware `version`, `size` bytes long.
    static std::string PackageBytes(const std::string &version, size_t size)
    {
        std::string bytes = "minersim-firmware " + version + "\n";
        while (bytes.size() < size)
            bytes += char('A' + bytes.size() % 53);
        bytes.resize(size);
        return bytes;
    }

    // A correctly named package "<base>-<code>.tar.gz" in the sandbox; its path.
    std::string WritePackage(const std::string &base, const std::string &bytes)
    {
        const std::string name = base + "-" + MakeNameCode(base + ".tar.gz") + ".tar.gz";
        m_dir.Write(name, bytes);
        return m_dir.File(name);
    }

    bool HasLine(const std::string &text, bool debugPane, bool highlight) const
    {
        for (const auto &line : m_log.Lines())
            if (line.text == text && line.debug == debugPane && line.highlight == highlight)
                return true;
        return false;
    }

    std::vector<minersim::Event> EventsNamed(const std::string &address, const std::string &command) const
    {
        std::vector<minersim::Event> events;
        for (const minersim::Event &event : m_farm->EventsFor(address))
            if (event.command == command)
                events.push_back(event);
        return events;
    }

    testsupport::SandboxDir m_dir;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
};

struct CliRun {
    int exitCode = -1;
    std::string out;
};

// Runs farmpilot-cli in English with standard error folded into the output.
inline CliRun RunCli(const testsupport::SandboxDir &dir, const std::string &arguments,
                     const std::string &shellTail = {})
{
    CliRun run;
    std::string line = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") +
                       " --lang en " + arguments + " 2>&1 " + shellTail;
    FILE *pipe = popen(line.c_str(), "r");
    if (!pipe)
        return run;
    std::array<char, 4096> chunk;
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.out.append(chunk.data(), n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
