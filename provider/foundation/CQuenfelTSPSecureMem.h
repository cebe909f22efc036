#pragma once
// One page of the SRTP key store: allocated for the purpose, locked into
// physical memory and cut into blocks of one SRTPKeyInfoSet each. Used only
// by CQuenfelTSPSecureMemMgr, under its lock.
#include <cstddef>
#include <cstdint>
#include <map>

#include "provider/foundation/SRTPKeyInfo.h"

class OVQScope;

class CQuenfelTSPSecureMem {
 public:
  explicit CQuenfelTSPSecureMem(int32_t pageId);
  // Wipes, unlocks and frees the page.
  ~CQuenfelTSPSecureMem();
  CQuenfelTSPSecureMem(const CQuenfelTSPSecureMem&) = delete;
  CQuenfelTSPSecureMem& operator=(const CQuenfelTSPSecureMem&) = delete;

  // The lowest free block, marked in use; {0, 0, 0} when the page is full.
  SecureMemReference GetReference();
  void SetCtiSRTPInfo(const SecureMemReference& ref, const SRTPKeyInfo& info);
  void SetTapiSRTPInfo(const SecureMemReference& ref);
  SRTPKeyInfoSet GetSRTPInfo(const SecureMemReference& ref);
  SRTPKeyInfo GetCtiTransmissionSRTPInfo(const SecureMemReference& ref);
  SRTPKeyInfo GetCtiReceptionSRTPInfo(const SecureMemReference& ref);
  SRTPKeyInfoPair GetTapiSRTPInfo(const SecureMemReference& ref);
  // Wipes the block and, when it was in use, frees it.
  void ReleaseSRTPInfo(const SecureMemReference& ref);

  bool IsFull() const { return m_freeBlocks == 0; }
  bool IsEmpty() const { return m_freeBlocks == m_blockCount; }
  bool IsLocked() const { return m_locked; }
  int32_t GetPageId() const { return m_pageId; }
  int32_t GetBlockCount() const { return m_blockCount; }

 private:
  // The block that ref names, or null (with an error trace) when its id is
  // outside the page or, for a write (needInUse), when the block is not in use.
  uint8_t* BlockOf(OVQScope& scope, const SecureMemReference& ref, bool needInUse);
  // A copy of the record of type T at offset in ref's block, traced under
  // scopeName; an empty record when ref names no block.
  template <class T>
  T ReadRecord(const char* scopeName, const SecureMemReference& ref, size_t offset);
  // Locks the page, raising the locked-memory limit once when the first try fails.
  void Lock(OVQScope& scope);

  std::map<int32_t, bool> m_blocks;  // block id -> in use
  int32_t m_freeBlocks = 0;
  uint8_t* m_page = nullptr;
  int32_t m_pageId = 0;
  int32_t m_blockCount = 0;
  int32_t m_pageSize = 0;
  bool m_locked = false;
};
