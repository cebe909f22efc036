#pragma once
// A singly linked list under one lock. The lock guards only the pointer
// updates: nodes are allocated and freed outside it.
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
    DeleteCriticalSection(&m_Lock);
  }
  CCriticalList(const CCriticalList&) = delete;
  CCriticalList& operator=(const CCriticalList&) = delete;

  // Returns the count of values including the new one.
  int32_t AddTail(T value) {
    auto* node = new CCriticalListNode{value, nullptr};
    CriticalSectionGuard guard(m_Lock);
    if (m_Tail) {
      m_Tail->next = node;
    } else {
      m_Head = node;
    }
    m_Tail = node;
    return ++m_Count;
  }

  // The list must not be empty (callers test IsEmpty first; one consumer).
  T RemoveHead() {
    CCriticalListNode* node = nullptr;
    {
      CriticalSectionGuard guard(m_Lock);
      node = m_Head;
      if (node) {
        m_Head = node->next;
        if (!m_Head) m_Tail = nullptr;
        --m_Count;
      }
    }
    if (!node) return T{};
    T value = node->value;
    delete node;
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
  int32_t m_Count = 0;
  CRITICAL_SECTION m_Lock;
};
