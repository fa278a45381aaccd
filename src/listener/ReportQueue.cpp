/*
 * Recycles a fixed pool of slots between the receiver's Push and the report thread's Pop. Push
 * takes a slot from the free list, fills it and appends it to the FIFO; Pop unlinks the head,
 * copies it out and returns the slot to the free list.
 */
#include "listener/ReportQueue.h"

#include <algorithm>
#include <cstring>

ReportQueue::ReportQueue() : m_block(new uint8_t[kReportSlotCount * kReportSlotSize]())
{
    // Built back to front so that the free list hands out slots in ascending order, slot 0 first.
    for (size_t i = kReportSlotCount; i-- > 0;) {
        m_slots[i].bytes = m_block.get() + i * kReportSlotSize;
        m_slots[i].next = m_free;
        m_free = &m_slots[i];
    }
}

ReportQueue::Slot *ReportQueue::TakeFree()
{
    MutexLock lock(m_freeLock);
    Slot *slot = m_free;
    if (slot)
        m_free = slot->next;
    return slot;
}

void ReportQueue::GiveFree(Slot *slot)
{
    MutexLock lock(m_freeLock);
    slot->next = m_free;
    m_free = slot;
}

bool ReportQueue::Push(const uint8_t *bytes, size_t size)
{
    Slot *slot = TakeFree();
    if (!slot) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A slot keeps the bytes of its previous report; what this one did not send must
    // read as zero, not as the tail of an older datagram.
    const size_t length = std::min(size, kReportSlotSize);
    if (length > 0)
        std::memcpy(slot->bytes, bytes, length);
    // A zero-length report leaves the whole slot zeroed.
    std::memset(slot->bytes + length, 0, kReportSlotSize - length);
    slot->next = nullptr;

    // TakeFree has already released the free lock, so the two locks are never held together.
    MutexLock lock(m_queueLock);
    if (m_tail)
        m_tail->next = slot;
    else
        m_head = slot;
    m_tail = slot;
    ++m_count;
    return true;
}

bool ReportQueue::Pop(uint8_t (&out)[kDatagramBufferSize])
{
    Slot *slot = nullptr;
    {
        MutexLock lock(m_queueLock);
        slot = m_head;
        if (!slot)
            return false;
        m_head = slot->next;
        if (!m_head)
            m_tail = nullptr;
        --m_count;
    }
    // The copy runs after the lock is dropped because the unlinked slot is reachable from neither
    // list; GiveFree follows only once the bytes are out.
    std::memcpy(out, slot->bytes, kReportSlotSize);
    std::memset(out + kReportSlotSize, 0, sizeof out - kReportSlotSize);
    GiveFree(slot);
    return true;
}

size_t ReportQueue::Count() const
{
    MutexLock lock(m_queueLock);
    return m_count;
}
