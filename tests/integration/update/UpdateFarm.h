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
#include "support/SimulatedFarm.h"
#include "support/TestSupport.h"
#include "update/Md5.h"
#include "update/PackageCheck.h"

// A simulated farm and a sandbox for the firmware tests. Each test takes its own
// 127.161.N.x (transfer) or 127.162.N.x (file server) addresses.
class UpdateFarm : public SimulatedFarmTest {
protected:
    void SetUp() override { SetUiLanguage(Language::English); }
    void TearDown() override
    {
        SimulatedFarmTest::TearDown();
        SetUiLanguage(Language::Chinese);
    }

    static minersim::MinerSpec Miner(const std::string &address, const std::string &version = "1.0.0")
    {
        minersim::MinerSpec spec = SimulatedFarmTest::Miner(address);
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

    testsupport::SandboxDir m_dir;
};

using CliRun = testsupport::ShellRun;

// Runs farmpilot-cli in English with standard error folded into the output.
inline CliRun RunCli(const testsupport::SandboxDir &dir, const std::string &arguments,
                     const std::string &shellTail = {})
{
    std::string line = std::string(FARMPILOT_CLI_PATH) + " --config " + dir.File("config.ini") +
                       " --lang en " + arguments + " 2>&1 " + shellTail;
    return testsupport::RunShellLine(line);
}
