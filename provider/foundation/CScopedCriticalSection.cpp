#include "provider/foundation/CScopedCriticalSection.h"

#include <cstdint>

#include "provider/trace/OVQScope.h"

namespace {
// The traces show the low 32 bits of the lock's address.
unsigned AddressWord(const void* address) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)); }
}  // namespace

CScopedCriticalSection::CScopedCriticalSection(CRITICAL_SECTION* section) : m_section(section) {
  // The scope's entry and exit lines surround the wait for the lock.
  OVQScope scope(1, "CScopedCriticalSection::CScopedCriticalSection() [0x%08X]", AddressWord(section));
  EnterCriticalSection(m_section);
}

CScopedCriticalSection::~CScopedCriticalSection() {
  OVQScope scope(1, "CScopedCriticalSection::~CScopedCriticalSection() [0x%08X]", AddressWord(m_section));
  LeaveCriticalSection(m_section);
}
