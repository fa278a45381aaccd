#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "discovery/StatusQuery.h"
#include "minersim/Farm.h"
#include "support/TestSupport.h"

// A simulated farm on 127.66.x.y (every test its own /24, so suites can run side by side)
// and a query context over a fresh device list. The farm stops with the fixture.
class DiscoveryFarm : public ::testing::Test {
protected:
    void StartFarm(std::vector<minersim::MinerSpec> miners, int splitPauseMs = 20)
    {
        minersim::FarmConfig config;
        config.miners = std::move(miners);
        config.reportPort = 0;
        config.splitPauseMs = splitPauseMs;
        config.idleTimeoutMs = 3000;
        config.lingerMs = 200;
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

    QueryContext Context(const std::string &filter = "ALL")
    {
        QueryContext context(m_list, m_log, m_prompt);
        context.modelFilter = filter;
        context.timeoutMs = 300;
        return context;
    }

    // The single row a query added, or an empty vector.
    std::vector<std::string> OnlyRow() const
    {
        EXPECT_LE(m_list.RowCount(), 1);
        return m_list.GetRow(0);
    }

    std::unique_ptr<minersim::Farm> m_farm;
    DeviceList m_list;
    testsupport::RecordingLogSink m_log;
    testsupport::ScriptedPrompt m_prompt;
};
