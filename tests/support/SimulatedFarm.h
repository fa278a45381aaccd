#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "minersim/Farm.h"
#include "support/TestSupport.h"

// The fixture of the tests that talk to simulated miners: the farm, a recording log and a
// scripted prompt. Each suite takes loopback addresses of its own so suites may run side
// by side. The farm is stopped in TearDown, before anything of the derived fixture goes.
class SimulatedFarmTest : public ::testing::Test {
protected:
    void TearDown() override { m_farm.reset(); }

    // Quick to give up on idle connections, so a test never waits on a miner's patience.
    static minersim::FarmConfig TestFarmConfig()
    {
        minersim::FarmConfig config;
        config.reportPort = 0;
        config.idleTimeoutMs = 3000;
        config.lingerMs = 200;
        return config;
    }

    void StartFarm(std::vector<minersim::MinerSpec> miners, minersim::FarmConfig config = TestFarmConfig())
    {
        config.miners = std::move(miners);
        m_farm = std::make_unique<minersim::Farm>(config);
        std::string error;
        ASSERT_TRUE(m_farm->Start(&error)) << error;
        ASSERT_TRUE(m_farm->WaitListening(std::chrono::seconds(5)));
    }

    static minersim::MinerSpec Miner(const std::string &address, const std::string &model = "QR-A3")
    {
        minersim::MinerSpec spec;
        spec.address = address;
        spec.model = model;
        return spec;
    }

    // The exact line, in the pane and with the highlight the operator is meant to see.
    bool HasLine(const std::string &text, bool debugPane, bool highlight) const
    {
        for (const auto &line : m_log.Lines())
            if (line.text == text && line.debug == debugPane && line.highlight == highlight)
                return true;
        return false;
    }

    // What the miner at `address` received under that command, in order.
    std::vector<minersim::Event> EventsNamed(const std::string &address, const std::string &command) const
    {
        std::vector<minersim::Event> events;
        for (const minersim::Event &event : m_farm->EventsFor(address))
            if (event.command == command)
                events.push_back(event);
        return events;
    }

    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
    std::unique_ptr<minersim::Farm> m_farm;
};
