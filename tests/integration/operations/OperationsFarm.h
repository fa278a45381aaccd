/*
 * A test fixture shared by the device-operation tests. It sets the UI language to English for each
 * test and restores Chinese after the base teardown, so expected log texts are English. StartFarm
 * adds a 600 ms slow-reply setting, and the helpers build miner specs, a short-timeout command
 * context and an address's command history.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UiLanguage.h"
#include "minersim/Farm.h"
#include "operations/DeviceCommands.h"
#include "support/SimulatedFarm.h"
#include "support/TestSupport.h"

// A simulated farm for the device commands. Each test takes its own 127.77.N.x addresses.
class OperationsFarm : public SimulatedFarmTest {
protected:
    void SetUp() override { SetUiLanguage(Language::English); }
    void TearDown() override
    {
        SimulatedFarmTest::TearDown();
        // This runs after the farm has been torn down by the base class.
        SetUiLanguage(Language::Chinese);
    }

    void StartFarm(std::vector<minersim::MinerSpec> miners)
    {
        minersim::FarmConfig config = TestFarmConfig();
        // Miners given Fault::Slow reply after this delay.
        config.slowReplyMs = 600;
        SimulatedFarmTest::StartFarm(std::move(miners), config);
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
        // The context shares the fixture's log and prompt, so tests can inspect what the commands
        // logged.
        DeviceCommandContext context{NetContext{m_log, m_prompt, 0}};
        context.timeoutMs = 300;
        context.aging = aging;
        return context;
    }

    // Commands the miner at `address` received, in order.
    std::vector<std::string> Commands(const std::string &address) const
    {
        std::vector<std::string> commands;
        for (const minersim::Event &event : m_farm->EventsFor(address))
            commands.push_back(event.command);
        return commands;
    }
};
