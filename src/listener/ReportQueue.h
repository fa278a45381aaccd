#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ThreadSafety.h"
#include "net/DeviceDatagram.h"

constexpr size_t kReportSlotCount = 1000;
constexpr size_t kReportSlotSize = 256;

// The fixed queue between the report receiver and the report thread: 1000 slots of 256
// bytes in one block allocated here, a free list and a FIFO of filled slots. Each list
// has its own lock, held only for the list operation itself, never both at once and
// never while bytes are copied; a slot belongs to exactly one side at a time. Nothing is
// allocated per report, so a flood costs copies, not memory.
//
// Push is called by the receiver thread, Pop by the report thread; both are safe to call
// from any thread.
class ReportQueue {
public:
    ReportQueue();
    ReportQueue(const ReportQueue &) = delete;
    ReportQueue &operator=(const ReportQueue &) = delete;

    // Copies the first 256 bytes of a received datagram (fewer when it is shorter; the
    // rest of the slot reads as zero) and appends it. False, and the report is lost,
    // when no slot is free.
    bool Push(const uint8_t *bytes, size_t size);

    // Takes the oldest report: its 256 bytes go to the front of `out`, the rest of `out`
    // is zeroed, and the slot is free again before this returns. False when empty.
    bool Pop(uint8_t (&out)[kDatagramBufferSize]);

    size_t Count() const;
    uint64_t Dropped() const { return m_dropped.load(std::memory_order_relaxed); }

private:
    struct Slot {
        uint8_t *bytes = nullptr;
        Slot *next = nullptr;
    };

    Slot *TakeFree();
    void GiveFree(Slot *slot);

    std::unique_ptr<uint8_t[]> m_block;
    std::array<Slot, kReportSlotCount> m_slots;

    Mutex m_freeLock;
    Slot *m_free GUARDED_BY(m_freeLock) = nullptr;

    mutable Mutex m_queueLock;
    Slot *m_head GUARDED_BY(m_queueLock) = nullptr;
    Slot *m_tail GUARDED_BY(m_queueLock) = nullptr;
    size_t m_count GUARDED_BY(m_queueLock) = 0;

    std::atomic<uint64_t> m_dropped{0};
};
