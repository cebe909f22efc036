/*
 * Spreads key blocks over as many locked pages as are needed and finds the right page again from a
 * reference's page id. Storing with an empty reference obtains a block through GetReference(),
 * which uses a page with room or creates one; releasing the last block of a page deletes that
 * page. Public methods take the lock and then call each other, so the lock must be one that its
 * owning thread can enter again. Page pointers are owned by m_pages, and m_pageCount has to follow
 * each insertion and removal.
 */
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"

#include <new>

#include "provider/foundation/CQuenfelTSPSecureMem.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceShorthands.h"

namespace {

using halvo::trace::shorthands::kDetailed;

// Holds the store's lock for one operation (no trace of its own).
class StoreLock {
 public:
  // A critical section may be entered repeatedly by the thread that owns it; each StoreLock leaves
  // once, so nested ones balance.
  explicit StoreLock(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~StoreLock() { LeaveCriticalSection(lock_); }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

void TraceReference(OVQScope& scope, const SecureMemReference& ref) {
  scope.Trace(kDetailed, "PageId [%d] BlockId [%d]", ref.pageId, ref.blockId);
}

}  // namespace

CQuenfelTSPSecureMemMgr::CQuenfelTSPSecureMemMgr() {
  OVQScope scope("CQuenfelTSPSecureMemMgr::CQuenfelTSPSecureMemMgr()", 1);
  // No page is made here; the first one comes with the first request for a block.
  InitializeCriticalSection(&m_lock);
}

CQuenfelTSPSecureMemMgr::~CQuenfelTSPSecureMemMgr() {
  OVQScope scope("CQuenfelTSPSecureMemMgr::~CQuenfelTSPSecureMemMgr()", 1);
  scope.Trace(kDetailed, "Clear local table");
  {
    // The inner braces end this lock before DeleteCriticalSection() below; without them
    // LeaveCriticalSection() would run on a deleted section.
    StoreLock lock(&m_lock);
    for (auto& [id, page] : m_pages) delete page;  // each wipes, unlocks and frees its memory
    m_pages.clear();
    m_pageCount = 0;
  }
  DeleteCriticalSection(&m_lock);
}

// Call with the lock held and use the result only while it is held, since ReleaseSRTPInfo()
// deletes pages. An empty reference finds nothing because 0 is never a page id.
CQuenfelTSPSecureMem* CQuenfelTSPSecureMemMgr::FindPage(OVQScope& scope, const SecureMemReference& ref) {
  auto it = m_pages.find(ref.pageId);
  if (it == m_pages.end()) {
    scope.Error("Can not locate memory page [id=%d]", ref.pageId);
    return nullptr;
  }
  if (it->second == nullptr) {
    scope.Error("Page object is null [id=%d]", ref.pageId);
    return nullptr;
  }
  return it->second;
}

int32_t CQuenfelTSPSecureMemMgr::GetPageCount() {
  StoreLock lock(&m_lock);
  return m_pageCount;
}

CQuenfelTSPSecureMem* CQuenfelTSPSecureMemMgr::GetAvailablePage() {
  OVQScope scope("CQuenfelTSPSecureMemMgr::GetAvailablePage()", 1);
  StoreLock lock(&m_lock);
  // Ids are compared as signed numbers, so once they have wrapped, pages with negative ids are
  // tried first.
  for (auto& [id, page] : m_pages) {
    if (page != nullptr && !page->IsFull()) {
      scope.Trace(kDetailed, "Found available page [%d]", id);
      return page;
    }
  }
  return nullptr;
}

int32_t CQuenfelTSPSecureMemMgr::FollowingPageId(int32_t id) {
  // Page ids wrap through the negative numbers (computed unsigned, so the
  // wrap is defined) and are never 0, which means "no page".
  const auto next = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
  // For example, 2147483647 is followed by -2147483648, and -1 by 1, because the sum 0 is
  // replaced.
  return next == 0 ? 1 : next;
}

int CQuenfelTSPSecureMemMgr::GetNextPageNumber() {
  OVQScope scope("CQuenfelTSPSecureMemMgr::GetNextPageNumber()", 1);
  StoreLock lock(&m_lock);
  // m_nextPageNumber holds the last number given out, not the coming one: it starts at 0, so the
  // first page gets 1. A number is used up even when its page cannot be created.
  int32_t number = FollowingPageId(m_nextPageNumber);
  while (m_pages.count(number) != 0) number = FollowingPageId(number);
  m_nextPageNumber = number;
  scope.Trace(kDetailed, "the new page number is = %d", number);
  return number;
}

SecureMemReference CQuenfelTSPSecureMemMgr::GetReference() {
  OVQScope scope("CQuenfelTSPSecureMemMgr::GetReference()", 1);
  StoreLock lock(&m_lock);
  scope.Trace(kDetailed, "Current total avaiable page = %d", m_pageCount);
  // The lock taken above stays held through both nested calls, so no other thread can fill or
  // delete the page found before its block is taken.
  CQuenfelTSPSecureMem* page = m_pageCount != 0 ? GetAvailablePage() : nullptr;
  if (page == nullptr) {
    const int32_t id = GetNextPageNumber();
    page = new (std::nothrow) CQuenfelTSPSecureMem(id);
    if (page == nullptr) {
      scope.Error("failed to create Secure Mem Object");
    } else if (!page->IsLocked()) {
      // Keys are never kept in memory that could be paged out.
      scope.Error("failed to add allocate/lock the memeory page");
      // The page was not yet in m_pages, so neither the map nor the count needs correcting.
      delete page;
      page = nullptr;
    } else {
      m_pages[id] = page;
      ++m_pageCount;
    }
  }
  SecureMemReference ref;
  // Without a page, ref keeps its empty default, which is how the caller learns that no block
  // could be had.
  if (page != nullptr && !page->IsFull()) ref = page->GetReference();
  TraceReference(scope, ref);
  return ref;
}

SecureMemReference CQuenfelTSPSecureMemMgr::SetCtiSRTPInfo(SecureMemReference ref, const SRTPKeyInfo& info) {
  OVQScope scope("CQuenfelTSPSecureMemMgr::SetCtiSRTPInfo()", 1);
  StoreLock lock(&m_lock);
  // Only page id 0 asks for a new block. A reference to an unknown page stores nothing and is
  // returned unchanged.
  if (ref.pageId == 0) ref = GetReference();
  TraceReference(scope, ref);
  // The id is still 0 when GetReference() failed; nothing is stored then.
  if (ref.pageId != 0) {
    if (CQuenfelTSPSecureMem* page = FindPage(scope, ref)) page->SetCtiSRTPInfo(ref, info);
  }
  return ref;
}

void CQuenfelTSPSecureMemMgr::SetTapiSRTPInfo(SecureMemReference ref) {
  OVQScope scope("CQuenfelTSPSecureMemMgr::SetTapiSRTPInfo()", 1);
  StoreLock lock(&m_lock);
  TraceReference(scope, ref);
  if (CQuenfelTSPSecureMem* page = FindPage(scope, ref)) page->SetTapiSRTPInfo(ref);
}

template <class T>
T CQuenfelTSPSecureMemMgr::ReadFromPage(const char* scopeName, const SecureMemReference& ref,
                                        T (CQuenfelTSPSecureMem::*read)(const SecureMemReference&)) {
  OVQScope scope(OVQScope::Copied{scopeName}, 1);
  StoreLock lock(&m_lock);
  TraceReference(scope, ref);
  CQuenfelTSPSecureMem* page = FindPage(scope, ref);
  // The record is copied into the return value before the StoreLock is destroyed, so the page
  // cannot go away during the read.
  return page != nullptr ? (page->*read)(ref) : T{};
}

SRTPKeyInfoSet CQuenfelTSPSecureMemMgr::GetSRTPInfo(SecureMemReference ref) {
  return ReadFromPage("CQuenfelTSPSecureMemMgr::GetSRTPInfo()", ref, &CQuenfelTSPSecureMem::GetSRTPInfo);
}

SRTPKeyInfo CQuenfelTSPSecureMemMgr::GetCtiTransmissionSRTPInfo(SecureMemReference ref) {
  return ReadFromPage("CQuenfelTSPSecureMemMgr::GetCtiTransmissionSRTPInfo()", ref,
                      &CQuenfelTSPSecureMem::GetCtiTransmissionSRTPInfo);
}

SRTPKeyInfo CQuenfelTSPSecureMemMgr::GetCtiReceptionSRTPInfo(SecureMemReference ref) {
  return ReadFromPage("CQuenfelTSPSecureMemMgr::GetCtiReceptionSRTPInfo()", ref,
                      &CQuenfelTSPSecureMem::GetCtiReceptionSRTPInfo);
}

SRTPKeyInfoPair CQuenfelTSPSecureMemMgr::GetTapiSRTPInfo(SecureMemReference ref) {
  return ReadFromPage("CQuenfelTSPSecureMemMgr::GetTapiSRTPInfo()", ref, &CQuenfelTSPSecureMem::GetTapiSRTPInfo);
}

bool CQuenfelTSPSecureMemMgr::ReleaseSRTPInfo(SecureMemReference ref) {
  OVQScope scope("CQuenfelTSPSecureMemMgr::ReleaseSRTPInfo()", 1);
  StoreLock lock(&m_lock);
  TraceReference(scope, ref);
  CQuenfelTSPSecureMem* page = FindPage(scope, ref);
  // A repeated release whose page has already been deleted ends here.
  if (page == nullptr) return true;
  page->ReleaseSRTPInfo(ref);
  if (page->IsEmpty()) {
    // The entry goes before the object, so the map never holds a dangling pointer. Because ids
    // move on, a late reference to deleted page 1 does not match the page made next, which gets 2.
    m_pages.erase(ref.pageId);
    --m_pageCount;
    delete page;
  }
  return true;
}
