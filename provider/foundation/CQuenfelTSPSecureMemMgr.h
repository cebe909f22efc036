#pragma once
// The provider's store for SRTP master keys and salts: whole pages locked in
// physical memory, one block per call. A call keeps only a SecureMemReference
// and gets copies of its records back. Blocks are wiped when released; a page
// is wiped, unlocked and freed when its last block goes; a page that cannot
// be locked is never used. One recursive lock guards everything.
#include <cstdint>
#include <map>

#include "platform/sync/CriticalSection.h"
#include "provider/foundation/SRTPKeyInfo.h"

class CQuenfelTSPSecureMem;
class OVQScope;

class CQuenfelTSPSecureMemMgr {
 public:
  CQuenfelTSPSecureMemMgr();
  ~CQuenfelTSPSecureMemMgr();
  CQuenfelTSPSecureMemMgr(const CQuenfelTSPSecureMemMgr&) = delete;
  CQuenfelTSPSecureMemMgr& operator=(const CQuenfelTSPSecureMemMgr&) = delete;

  // A free block (a new page when every page is full); {0, 0, 0} when none can be had.
  SecureMemReference GetReference();
  // Stores info into the block's CTI pair by info.rtpType (1 transmission,
  // 2 reception, 3 both, anything else nothing). A reference with page id 0
  // gets a block first. Returns the reference used, which the caller keeps.
  SecureMemReference SetCtiSRTPInfo(SecureMemReference ref, const SRTPKeyInfo& info);
  // Copies the block's CTI pair over its TAPI pair.
  void SetTapiSRTPInfo(SecureMemReference ref);
  SRTPKeyInfoSet GetSRTPInfo(SecureMemReference ref);
  SRTPKeyInfo GetCtiTransmissionSRTPInfo(SecureMemReference ref);
  SRTPKeyInfo GetCtiReceptionSRTPInfo(SecureMemReference ref);
  SRTPKeyInfoPair GetTapiSRTPInfo(SecureMemReference ref);
  // Wipes and frees the block; an emptied page is deleted. Always true.
  bool ReleaseSRTPInfo(SecureMemReference ref);
  // The page with the lowest id that has a free block; null when none.
  CQuenfelTSPSecureMem* GetAvailablePage();
  // The next page id: ids start at 1, skip 0 on wrapping and skip ids in use.
  int GetNextPageNumber();

  // Pages in the store.
  int32_t GetPageCount();
  // The page id after id: wraps from the largest to the smallest and skips 0.
  static int32_t FollowingPageId(int32_t id);

 private:
  // The page of ref, or null after the error trace for an unknown page.
  CQuenfelTSPSecureMem* FindPage(OVQScope& scope, const SecureMemReference& ref);
  // One read of ref's block under the lock, traced under scopeName; an empty
  // record when the page is unknown.
  template <class T>
  T ReadFromPage(const char* scopeName, const SecureMemReference& ref,
                 T (CQuenfelTSPSecureMem::*read)(const SecureMemReference&));

  CRITICAL_SECTION m_lock;
  std::map<int32_t, CQuenfelTSPSecureMem*> m_pages;
  int32_t m_nextPageNumber = 0;
  int32_t m_pageCount = 0;
};
