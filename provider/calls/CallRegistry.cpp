/*
 * Finds live calls by handle in three ways: a registry that hands out shared pointers, the owner
 * index for a plain yes or no, and a section index that yields a raw pointer without the writers'
 * mutex. IndexLiveCall and UnindexLiveCall maintain only the last. A separate counter lets code
 * that kept an earlier epoch see that line inputs have changed since.
 */
#include "provider/calls/CallRegistry.h"

#include <atomic>
#include <mutex>

#include "platform/sync/ReadMostlyIndex.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallHandleIndex.h"
#include "provider/calls/LineInputsEpoch.h"

namespace halvo::calls {

namespace {

// Starts at 1, so a stored 0 differs from the first epoch.
std::atomic<uint64_t> g_LineInputs{1};

// Live handles are odd and count up from a small start: a handle below 2^33
// is indexed by its upper bits; the rare larger one is only in the registry.
bool Indexable(LiveHandle handle) { return (handle & 1) != 0 && (handle >> 33) == 0; }
// Loses nothing for odd handles: 7 gives 3 and 9 gives 4.
uint32_t IndexKey(LiveHandle handle) { return uint32_t(handle >> 1); }

struct SectionIndex {
  std::mutex writers;
  halvo::sync::ReadMostlyIndex<CQuenfelTSPCall> index{halvo::sync::ProviderReadSections()};
};

SectionIndex& LiveCallSectionIndex() {
  static SectionIndex index;
  return index;
}

}  // namespace

uint64_t LineInputsEpoch() { return g_LineInputs.load(std::memory_order_seq_cst); }
void LineInputsChanged() { g_LineInputs.fetch_add(1, std::memory_order_seq_cst); }

LiveObjectRegistry<CQuenfelTSPCall>& LiveCalls() {
  static LiveObjectRegistry<CQuenfelTSPCall> registry;
  return registry;
}

std::shared_ptr<CQuenfelTSPCall> FindLiveCall(LiveHandle handle) { return LiveCalls().Find(handle); }

std::shared_ptr<CQuenfelTSPCall> FindLiveCall(HDRVCALL hdCall) {
  return LiveCalls().Find(reinterpret_cast<LiveHandle>(hdCall));
}

// Asks the owner index rather than the registry, so no shared pointer is made.
bool IsLiveCallHandle(HDRVCALL hdCall) { return LiveCallOwners().Owner(reinterpret_cast<LiveHandle>(hdCall)) != 0; }

const ICallLine* FindLiveCallLine(HDRVCALL hdCall) {
  std::shared_ptr<CQuenfelTSPCall> call = FindLiveCall(hdCall);
  return call ? call->GetLine() : nullptr;
}

void IndexLiveCall(LiveHandle handle, CQuenfelTSPCall* call) {
  if (!Indexable(handle)) return;
  SectionIndex& s = LiveCallSectionIndex();
  std::lock_guard<std::mutex> guard(s.writers);
  s.index.Set(IndexKey(handle), call);
}

void UnindexLiveCall(LiveHandle handle) {
  if (!Indexable(handle)) return;
  SectionIndex& s = LiveCallSectionIndex();
  {
    // The guard ends before the wait below, so a slow reader does not hold up other writers.
    std::lock_guard<std::mutex> guard(s.writers);
    if (s.index.Find(IndexKey(handle)) == nullptr) return;
    s.index.Set(IndexKey(handle), nullptr);
  }
  // A reader may still hold the call it found.
  halvo::sync::ProviderReadSections().WaitForReaders();
}

// The pointer carries no ownership, so use it only inside a read section, which UnindexLiveCall
// waits out. Null does not prove a handle dead: those from 2^33 up are not indexed here.
const CQuenfelTSPCall* FindLiveCallInSection(HDRVCALL hdCall) {
  const auto handle = reinterpret_cast<LiveHandle>(hdCall);
  if (!Indexable(handle)) return nullptr;
  return LiveCallSectionIndex().index.Find(IndexKey(handle));
}

}  // namespace halvo::calls
