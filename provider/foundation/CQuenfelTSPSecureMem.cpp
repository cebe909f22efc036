/*
 * Hands out equal blocks of one locked memory page and copies SRTP key records in and out of them.
 * The constructor allocates the page, divides it and tries to lock it; the owner has to ask
 * IsLocked() before storing keys. GetReference() marks a block used, the setters and readers find
 * it again through BlockOf(), and ReleaseSRTPInfo() wipes it and gives it back. The in-use map and
 * the free count must change together, because IsFull() and IsEmpty() look only at the count.
 */
#include "provider/foundation/CQuenfelTSPSecureMem.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/base/LastError.h"
#include "platform/memory/SecureWipe.h"
#include "platform/memory/VirtualMemory.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;
constexpr size_t kBlockSize = sizeof(SRTPKeyInfoSet);
constexpr size_t kCtiTransmission = offsetof(SRTPKeyInfoSet, m_ctiSRTPKeyinfoTransmission);
constexpr size_t kCtiReception = offsetof(SRTPKeyInfoSet, m_ctiSRTPKeyinfoReception);
constexpr size_t kTapiTransmission = offsetof(SRTPKeyInfoSet, m_TapiSRTPKeyinfoTransmission);

// Blocks are raw bytes of locked memory; records go in and out by copy.
template <class T>
T ReadAt(const uint8_t* block, size_t offset) {
  // Copying bytes avoids reading the raw page through a T pointer, so alignment does not matter. T
  // must be a type that can be copied byte by byte.
  T value;
  std::memcpy(static_cast<void*>(&value), block + offset, sizeof value);
  return value;
}

void WriteAt(uint8_t* block, size_t offset, const void* value, size_t size) {
  std::memcpy(block + offset, value, size);
}

}  // namespace

CQuenfelTSPSecureMem::CQuenfelTSPSecureMem(int32_t pageId) : m_pageId(pageId) {
  OVQScope scope("CQuenfelTSPSecureMem::CQuenfelTSPSecureMem()", 1);
  scope.Trace(kDetailed, "assigned pageID = %d", pageId);
  m_pageSize = static_cast<int32_t>(halvo::SystemPageSize());
  scope.Trace(kDetailed, "This computer has a page size of %d.", m_pageSize);
  // The division rounds down and the rest of the page stays unused: if a block took 600 bytes, a
  // 4096-byte page would hold 6 and leave 496.
  m_blockCount = m_freeBlocks = static_cast<int32_t>(static_cast<size_t>(m_pageSize) / kBlockSize);
  scope.Trace(kDetailed, "Number of free block [%d]", m_freeBlocks);
  for (int32_t id = 0; id < m_blockCount; ++id) m_blocks[id] = false;

  m_page = static_cast<uint8_t*>(VirtualAlloc(nullptr, static_cast<size_t>(m_pageSize), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  // The block counts are already set here, so IsFull() says false even without memory. m_locked
  // stays false, and the other methods test m_page themselves.
  if (m_page == nullptr) {
    scope.Error("Memory allocation faile. Error: %ld", static_cast<long>(GetLastError()));
    return;
  }
  Lock(scope);
}

// Leaves m_locked false on each failing path, without freeing the page; the owner decides what to
// do with an unlocked one.
void CQuenfelTSPSecureMem::Lock(OVQScope& scope) {
  const size_t size = static_cast<size_t>(m_pageSize);
  if (VirtualLock(m_page, size)) {
    scope.Trace(kDetailed, "Lock Achieved at %p, ", static_cast<void*>(m_page));
    m_locked = true;
    return;
  }
  scope.Error("Cannot lock at %p, error = %d - will retry", static_cast<void*>(m_page), static_cast<int>(GetLastError()));
  size_t minimum = 0, maximum = 0;
  if (!GetProcessWorkingSetSize(GetCurrentProcess(), &minimum, &maximum)) {
    scope.Error("GetProcessWorkingSetSize failed (%d)", static_cast<int>(GetLastError()));
    return;
  }
  scope.Trace(kDetailed, "Current ProcessWorkingSetSize - Minimum size = %lu bytes,  Maximum size = %lu bytes",
              static_cast<unsigned long>(minimum), static_cast<unsigned long>(maximum));
  // Room for five more pages; an unlimited minimum stays unlimited.
  const size_t raise = 5 * size;
  // With a 4096-byte page the minimum grows by 20480 bytes. The comparison comes before the
  // addition because the sum could wrap round to a small number.
  minimum = minimum > SIZE_MAX - raise ? SIZE_MAX : minimum + raise;
  if (!SetProcessWorkingSetSize(GetCurrentProcess(), minimum, maximum)) {
    scope.Error("SetProcessWorkingSetSize failed (%d)", static_cast<int>(GetLastError()));
    return;
  }
  if (VirtualLock(m_page, size)) {
    m_locked = true;
  } else {
    scope.Error("Retry failed - cannot lock at %p, error = %lx\n", static_cast<void*>(m_page),
                static_cast<unsigned long>(GetLastError()));
  }
}

CQuenfelTSPSecureMem::~CQuenfelTSPSecureMem() {
  OVQScope scope("CQuenfelTSPSecureMem::~CQuenfelTSPSecureMem()", 1);
  if (m_page == nullptr) return;
  scope.Trace(kDetailed, "clear the page");
  // The wipe has to come while the page is still locked; once unlocked, its contents could be
  // written to swap.
  halvo::SecureWipe(m_page, static_cast<size_t>(m_pageSize));
  if (VirtualUnlock(m_page, static_cast<size_t>(m_pageSize)))
    scope.Trace(kDetailed, "Unlock at %p", static_cast<void*>(m_page));
  else
    scope.Error("Unlock at %p failed, error = %d", static_cast<void*>(m_page), static_cast<int>(GetLastError()));
  // MEM_RELEASE gives back the whole allocation and requires a size of 0.
  if (VirtualFree(m_page, 0, MEM_RELEASE))
    scope.Trace(kDetailed, "VirtualFree at %p", static_cast<void*>(m_page));
  else
    scope.Error("VirtualFree at %p failed, error = %d", static_cast<void*>(m_page), static_cast<int>(GetLastError()));
  m_page = nullptr;
}

// Gives the block's address inside the page, valid as long as this object lives. Readers and
// ReleaseSRTPInfo() pass needInUse as false, the setters pass true.
uint8_t* CQuenfelTSPSecureMem::BlockOf(OVQScope& scope, const SecureMemReference& ref, bool needInUse) {
  if (m_page == nullptr) {
    scope.Error("Page has no memory [id=%d]", m_pageId);
    return nullptr;
  }
  // A reference is only as good as its numbers: the block id must lie inside the page.
  auto it = m_blocks.find(ref.blockId);
  if (it == m_blocks.end()) {
    scope.Error("Block id out of range [PageId %d BlockId %d]", ref.pageId, ref.blockId);
    return nullptr;
  }
  // Writing through a reference whose block was released would leave keys in
  // a free block for its next owner.
  if (needInUse && !it->second) {
    scope.Error("Block not in use [PageId %d BlockId %d]", ref.pageId, ref.blockId);
    return nullptr;
  }
  // Ids run from 0 to m_blockCount - 1, so block 3 starts at 3 * kBlockSize and a known id cannot
  // lead past the page.
  return m_page + static_cast<size_t>(ref.blockId) * kBlockSize;
}

SecureMemReference CQuenfelTSPSecureMem::GetReference() {
  OVQScope scope("CQuenfelTSPSecureMem::GetReference()", 1);
  SecureMemReference ref;
  if (m_page == nullptr) return ref;
  // The map is ordered by id, which makes the first unused entry the lowest free block. If none is
  // free the loop ends with ref still empty.
  for (auto& [id, inUse] : m_blocks) {
    if (inUse) continue;
    inUse = true;
    --m_freeBlocks;
    ref.valid = 1;
    ref.pageId = m_pageId;
    ref.blockId = id;
    scope.Trace(kDetailed, "acquired pageId [%d] BlockId [%d]", ref.pageId, ref.blockId);
    break;
  }
  return ref;
}

void CQuenfelTSPSecureMem::SetCtiSRTPInfo(const SecureMemReference& ref, const SRTPKeyInfo& info) {
  OVQScope scope("CQuenfelTSPSecureMem::SetCtiSRTPInfo()", 1);
  uint8_t* block = BlockOf(scope, ref, true);
  if (block == nullptr) return;
  // The record's own rtpType chooses the place. Type 3 stores the same record twice, so the two
  // directions can later be overwritten separately; an unknown type leaves the block as it was.
  switch (info.rtpType) {
    case 1:
      scope.Trace(kDetailed, "setting for transmission side");
      WriteAt(block, kCtiTransmission, &info, sizeof info);
      break;
    case 2:
      scope.Trace(kDetailed, "setting for reception side");
      WriteAt(block, kCtiReception, &info, sizeof info);
      break;
    case 3:
      scope.Trace(kDetailed, "setting for both side");
      WriteAt(block, kCtiTransmission, &info, sizeof info);
      WriteAt(block, kCtiReception, &info, sizeof info);
      break;
    default:
      break;
  }
}

void CQuenfelTSPSecureMem::SetTapiSRTPInfo(const SecureMemReference& ref) {
  OVQScope scope("CQuenfelTSPSecureMem::SetTapiSRTPInfo()", 1);
  uint8_t* block = BlockOf(scope, ref, true);
  if (block == nullptr) return;
  // One copy moves both directions, which relies on the reception record following the
  // transmission record in the same way in the CTI and TAPI halves of SRTPKeyInfoSet. Keys must
  // have been stored with SetCtiSRTPInfo() before this, or the TAPI pair receives whatever the CTI
  // pair holds.
  std::memmove(block + kTapiTransmission, block + kCtiTransmission, sizeof(SRTPKeyInfoPair));
}

template <class T>
T CQuenfelTSPSecureMem::ReadRecord(const char* scopeName, const SecureMemReference& ref, size_t offset) {
  OVQScope scope(OVQScope::Copied{scopeName}, 1);
  const uint8_t* block = BlockOf(scope, ref, false);
  // A value-initialised T stands for "no such block", so callers get a record in either case and
  // no error code.
  return block == nullptr ? T{} : ReadAt<T>(block, offset);
}

SRTPKeyInfoSet CQuenfelTSPSecureMem::GetSRTPInfo(const SecureMemReference& ref) {
  return ReadRecord<SRTPKeyInfoSet>("CQuenfelTSPSecureMem::GetSRTPInfo()", ref, 0);
}

SRTPKeyInfo CQuenfelTSPSecureMem::GetCtiTransmissionSRTPInfo(const SecureMemReference& ref) {
  return ReadRecord<SRTPKeyInfo>("CQuenfelTSPSecureMem::GetCtiTransmissionSRTPInfo()", ref, kCtiTransmission);
}

SRTPKeyInfo CQuenfelTSPSecureMem::GetCtiReceptionSRTPInfo(const SecureMemReference& ref) {
  return ReadRecord<SRTPKeyInfo>("CQuenfelTSPSecureMem::GetCtiReceptionSRTPInfo()", ref, kCtiReception);
}

SRTPKeyInfoPair CQuenfelTSPSecureMem::GetTapiSRTPInfo(const SecureMemReference& ref) {
  return ReadRecord<SRTPKeyInfoPair>("CQuenfelTSPSecureMem::GetCtGetTapiSRTPInfoiSRTPInfo()", ref, kTapiTransmission);
}

void CQuenfelTSPSecureMem::ReleaseSRTPInfo(const SecureMemReference& ref) {
  OVQScope scope("CQuenfelTSPSecureMem::ReleaseSRTPInfo()", 1);
  uint8_t* block = BlockOf(scope, ref, false);
  if (block == nullptr) return;
  // The wipe does not depend on the in-use mark, so releasing a free block just wipes it again.
  halvo::SecureWipe(block, kBlockSize);
  // BlockOf() has already found this id, so the index operator cannot add a new entry to the map.
  bool& inUse = m_blocks[ref.blockId];
  // Counting only on the change from used to free keeps a second release harmless to the count.
  // Otherwise m_freeBlocks could pass m_blockCount, and IsEmpty(), which tests for equality, would
  // no longer be true for an empty page.
  if (inUse) {
    inUse = false;
    ++m_freeBlocks;
  }
}
