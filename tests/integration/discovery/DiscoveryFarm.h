#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/DeviceList.h"
#include "discovery/StatusQuery.h"
#include "minersim/Farm.h"
#include "support/SimulatedFarm.h"
#include "support/TestSupport.h"

// A simulated farm on 127.66.x.y (every test its own /24, so suites can run side by side)
// and a query context over a fresh device list. The farm stops with the fixture.
class DiscoveryFarm : public SimulatedFarmTest {
protected:
    void StartFarm(std::vector<minersim::MinerSpec> miners, int splitPauseMs = 20)
    {
        minersim::FarmConfig config = TestFarmConfig();
        config.splitPauseMs = splitPauseMs;
        SimulatedFarmTest::StartFarm(std::move(miners), config);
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

    DeviceList m_list;
};
