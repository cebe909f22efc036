#pragma once
// A singly linked list under one lock. A removed value's node is kept for
// the next value added, so a list that keeps its length allocates nothing;
// a new node is allocated outside the lock.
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
    while (m_Spare) {
      CCriticalListNode* next = m_Spare->next;
      delete m_Spare;
      m_Spare = next;
    }
    DeleteCriticalSection(&m_Lock);
  }
  CCriticalList(const CCriticalList&) = delete;
  CCriticalList& operator=(const CCriticalList&) = delete;

  // Returns the count of values including the new one.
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
    const int32_t count = ++m_Count;
    LeaveCriticalSection(&m_Lock);
    return count;
  }

  // The list must not be empty (callers test IsEmpty first; one consumer).
  T RemoveHead() {
    CriticalSectionGuard guard(m_Lock);
    CCriticalListNode* node = m_Head;
    if (!node) return T{};
    m_Head = node->next;
    if (!m_Head) m_Tail = nullptr;
    --m_Count;
    T value = node->value;
    node->next = m_Spare;
    m_Spare = node;
    return value;
  }

  bool IsEmpty() {
    CriticalSectionGuard guard(m_Lock);
    return m_Head == nullptr;
  }

  int32_t GetCount() {
    CriticalSectionGuard guard(m_Lock);
    return m_Count;
  }

 private:
  CCriticalListNode* m_Head = nullptr;
  CCriticalListNode* m_Tail = nullptr;
  CCriticalListNode* m_Spare = nullptr;  // nodes of removed values, for the next ones
  int32_t m_Count = 0;
  CRITICAL_SECTION m_Lock;
};
