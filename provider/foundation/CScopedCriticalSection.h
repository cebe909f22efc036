#pragma once
// Holds a critical section for the life of the guard, tracing the wait.
#include "platform/sync/CriticalSection.h"

class CScopedCriticalSection {
 public:
  explicit CScopedCriticalSection(CRITICAL_SECTION* section);
  ~CScopedCriticalSection();
  CScopedCriticalSection(const CScopedCriticalSection&) = delete;
  CScopedCriticalSection& operator=(const CScopedCriticalSection&) = delete;

 private:
  CRITICAL_SECTION* m_section;
};
