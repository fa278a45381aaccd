#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "operations/DeviceCommands.h"
#include "support/TestSupport.h"

// A simulated farm for the device commands, with a recording log and a scripted prompt.
// Each test takes its own 127.77.N.x addresses so suites may run side by side; the farm
// stops with the fixture.
class OperationsFarm : public ::testing::Test {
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
        config.slowReplyMs = 600;
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(5)));
    }

    static minersim::MinerSpec Miner(const std::string &address)
    {
        minersim::MinerSpec spec;
        spec.address = address;
        spec.model = "QR-A3";
        return spec;
    }

    // Miners at prefix.1 to prefix.count.
    static std::vector<minersim::MinerSpec> Miners(const std::string &prefix, int count)
    {
        std::vector<minersim::MinerSpec> miners;
        for (int i = 1; i <= count; ++i)
            miners.push_back(Miner(prefix + "." + std::to_string(i)));
        return miners;
    }

    DeviceCommandContext Context(int aging = 1)
    {
        DeviceCommandContext context{NetContext{m_log, m_prompt, 0}};
        context.timeoutMs = 300;
        context.aging = aging;
        return context;
    }

    // The exact line, in the pane and with the highlight the operator is meant to see.
    bool HasLine(const std::string &text, bool debugPane, bool highlight) const
    {
        for (const auto &line : m_log.Lines())
            if (line.text == text && line.debug == debugPane && line.highlight == highlight)
                return true;
        return false;
    }

    // Commands the miner at `address` received, in order.
    std::vector<std::string> Commands(const std::string &address) const
    {
        std::vector<std::string> commands;
        for (const minersim::Event &event : m_farm->EventsFor(address))
            commands.push_back(event.command);
        return commands;
    }

    std::vector<minersim::Event> EventsNamed(const std::string &address, const std::string &command) const
    {
        std::vector<minersim::Event> events;
        for (const minersim::Event &event : m_farm->EventsFor(address))
            if (event.command == command)
                events.push_back(event);
        return events;
    }

    std::unique_ptr<minersim::Farm> m_farm;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
};
