#pragma once
// A singly linked list under one lock, for many producers and one consumer.
// Producers append under the lock. The consumer takes the whole chain at
// once and hands its values out without the lock, so that draining n values
// costs one lock, not n. A removed value's node is kept for the next value
// added, so a list that keeps its length allocates nothing; a new node is
// allocated outside the lock.
#include <atomic>
#include <cstdint>

#include "platform/sync/CriticalSection.h"

template <class T>
class CCriticalList {
 public:
  struct CCriticalListNode {
    T value;
    CCriticalListNode* next;
  };

  CCriticalList() { InitializeCriticalSection(&m_Lock); }
  virtual ~CCriticalList() {
    // Drops the values that are left; their owner deals with them first.
    while (!IsEmpty()) RemoveHead();
    FreeChain(m_Used);
    FreeChain(m_Spare);
    DeleteCriticalSection(&m_Lock);
  }
  CCriticalList(const CCriticalList&) = delete;
  CCriticalList& operator=(const CCriticalList&) = delete;

  // Returns the count of values not yet removed, the new one included.
  int32_t AddTail(T value) {
    EnterCriticalSection(&m_Lock);
    CCriticalListNode* node = m_Spare;
    if (node) {
      m_Spare = node->next;
    } else {
      LeaveCriticalSection(&m_Lock);
      node = new CCriticalListNode;  // a throw leaves the lock free
      EnterCriticalSection(&m_Lock);
    }
    *node = CCriticalListNode{value, nullptr};
    if (m_Tail) {
      m_Tail->next = node;
    } else {
      m_Head = node;
    }
    m_Tail = node;
    const int32_t count = m_Count.fetch_add(1, std::memory_order_relaxed) + 1;
    LeaveCriticalSection(&m_Lock);
    return count;
  }

  // The consumer's: the first value, or T{} when there is none.
  T RemoveHead() {
    if (!m_Taken && !TakeAppended()) return T{};
    CCriticalListNode* node = m_Taken;
    m_Taken = node->next;
    T value = node->value;
    node->next = m_Used;
    if (!m_Used) m_UsedTail = node;
    m_Used = node;
    m_Count.fetch_sub(1, std::memory_order_relaxed);
    return value;
  }

  // The consumer's.
  bool IsEmpty() { return !m_Taken && !TakeAppended(); }

  // Values not yet removed; any thread.
  int32_t GetCount() const { return m_Count.load(std::memory_order_relaxed); }

 private:
  // Under the lock: takes every appended value for the consumer and gives the
  // nodes it has used back for reuse. False when nothing was appended.
  bool TakeAppended() {
    CriticalSectionGuard guard(m_Lock);
    if (m_Used) {
      m_UsedTail->next = m_Spare;
      m_Spare = m_Used;
      m_Used = m_UsedTail = nullptr;
    }
    m_Taken = m_Head;
    m_Head = m_Tail = nullptr;
    return m_Taken != nullptr;
  }

  static void FreeChain(CCriticalListNode*& chain) {
    while (chain) {
      CCriticalListNode* next = chain->next;
      delete chain;
      chain = next;
    }
  }

  // Appended and not yet taken (under the lock).
  CCriticalListNode* m_Head = nullptr;
  CCriticalListNode* m_Tail = nullptr;
  CCriticalListNode* m_Spare = nullptr;  // nodes for the next values (under the lock)
  // The consumer's own: taken and not yet removed, and removed since the last take.
  CCriticalListNode* m_Taken = nullptr;
  CCriticalListNode* m_Used = nullptr;
  CCriticalListNode* m_UsedTail = nullptr;
  std::atomic<int32_t> m_Count{0};
  CRITICAL_SECTION m_Lock;
};
