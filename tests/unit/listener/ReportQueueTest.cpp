/*
 * Tests ReportQueue, which holds kReportSlotCount slots that Push fills and Pop empties in arrival
 * order. Push refuses a report when every slot is pending and counts the refusal in Dropped. Pop
 * copies a slot into a full-size buffer. Each report carries a number in its first four bytes so
 * order can be checked, and the last test runs one producer against one consumer thread.
 */
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listener/ReportQueue.h"

namespace {

std::vector<uint8_t> Numbered(uint32_t n, size_t size = 16)
{
    // The number is written in host byte order, matching NumberOf; the bytes after it are 0xAB.
    std::vector<uint8_t> bytes(size, 0xAB);
    std::memcpy(bytes.data(), &n, sizeof n);
    return bytes;
}

uint32_t NumberOf(const uint8_t (&buffer)[kDatagramBufferSize])
{
    uint32_t n = 0;
    std::memcpy(&n, buffer, sizeof n);
    return n;
}

TEST(ReportQueueTest, KeepsOrderAndDropsWhenEveryPendingSlotIsTaken)
{
    ReportQueue queue;
    for (uint32_t i = 0; i < kReportSlotCount; ++i) {
        std::vector<uint8_t> bytes = Numbered(i);
        ASSERT_TRUE(queue.Push(bytes.data(), bytes.size())) << i;
    }
    std::vector<uint8_t> extra = Numbered(99999);
    // Both refused pushes are counted, and the pending count stays at the slot count.
    EXPECT_FALSE(queue.Push(extra.data(), extra.size()));
    EXPECT_FALSE(queue.Push(extra.data(), extra.size()));
    EXPECT_EQ(queue.Count(), kReportSlotCount);
    EXPECT_EQ(queue.Dropped(), 2u);

    uint8_t out[kDatagramBufferSize];
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(NumberOf(out), 0u);
    // The slot taken off is free again at once.
    EXPECT_TRUE(queue.Push(extra.data(), extra.size()));
    // The extra report queued after the first pop comes out only after all the remaining
    // originals.
    for (uint32_t i = 1; i < kReportSlotCount; ++i) {
        ASSERT_TRUE(queue.Pop(out));
        ASSERT_EQ(NumberOf(out), i);
    }
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(NumberOf(out), 99999u);
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(queue.Count(), 0u);
}

TEST(ReportQueueTest, CutsToTheSlotAndNeverShowsAnOlderReportsBytes)
{
    ReportQueue queue;
    uint8_t out[kDatagramBufferSize];
    // Cycle every slot once with a full report of 0xFF, so each slot holds old bytes.
    std::vector<uint8_t> full(600, 0xFF);
    for (size_t round = 0; round < kReportSlotCount; ++round) {
        ASSERT_TRUE(queue.Push(full.data(), full.size()));
        ASSERT_TRUE(queue.Pop(out));
    }
    // A 600-byte report keeps only its first kReportSlotSize bytes, and Pop fills the rest of the
    // output with zeros.
    for (size_t i = 0; i < kReportSlotSize; ++i)
        ASSERT_EQ(out[i], 0xFF) << i;
    for (size_t i = kReportSlotSize; i < kDatagramBufferSize; ++i)
        ASSERT_EQ(out[i], 0) << "past the slot at " << i;

    const uint8_t shortReport[] = {1, 2, 3};
    for (size_t round = 0; round < kReportSlotCount; ++round) {
        ASSERT_TRUE(queue.Push(shortReport, sizeof shortReport));
        // Every slot still holds 0xFF from the first loop and the output is prefilled with 0xEE.
        // Zeros past the three pushed bytes therefore show that Pop clears everything after the
        // report.
        std::memset(out, 0xEE, sizeof out);
        ASSERT_TRUE(queue.Pop(out));
        ASSERT_EQ(out[2], 3);
        for (size_t i = sizeof shortReport; i < kDatagramBufferSize; ++i)
            ASSERT_EQ(out[i], 0) << "round " << round << " byte " << i;
    }
    // An empty push with a null pointer is accepted and pops as zeros.
    EXPECT_TRUE(queue.Push(nullptr, 0));
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out[0], 0);
}

TEST(ReportQueueTest, OneProducerAndOneConsumerLoseNothingThatWasAccepted)
{
    ReportQueue queue;
    constexpr uint32_t kReports = 200000;
    std::vector<uint32_t> accepted;
    std::vector<uint32_t> taken;
    accepted.reserve(kReports);
    taken.reserve(kReports);
    std::atomic<bool> done{false};
    // The consumer spins until a Pop fails after done is set, then drains once more. A report
    // pushed between its failed Pop and its read of done would otherwise be left behind.
    std::thread consumer([&] {
        uint8_t out[kDatagramBufferSize];
        while (true) {
            if (queue.Pop(out)) {
                taken.push_back(NumberOf(out));
                continue;
            }
            if (done.load())
                break;
            std::this_thread::yield();
        }
        while (queue.Pop(out))
            taken.push_back(NumberOf(out));
    });
    for (uint32_t i = 0; i < kReports; ++i) {
        std::vector<uint8_t> bytes = Numbered(i, 4);
        if (queue.Push(bytes.data(), bytes.size()))
            accepted.push_back(i);
    }
    done.store(true);
    consumer.join();
    // Every accepted report arrives once and in order, and every refused one was counted as
    // dropped.
    EXPECT_EQ(taken, accepted);
    EXPECT_EQ(accepted.size() + queue.Dropped(), kReports);
}

} // namespace
