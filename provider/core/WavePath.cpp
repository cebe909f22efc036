/*
 * Queues wave status reports as events and later routes each one back through the wave list toward
 * its call. The list pointer is the state shared between threads: m_Lock covers only reading or
 * swapping it, while binding, unbinding and event work run outside the lock on a local reference.
 */
#include "provider/core/WavePath.h"

#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CallRegistry.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;

void ProviderWaveHost::QueueWaveStatusEvent(DWORD deviceId, int32_t direction, int32_t status, WaveCallKey call,
                                            DWORD tickCount) {
  m_Events.AddTail(new CTapiApiWaveStatusEvent(deviceId, direction, status, CtiObjectKey(call), tickCount));
}

bool ProviderWaveHost::SilenceDetectEvent(WaveCallKey call, DWORD tickCount) {
  // The key is the call's live handle: a call that has gone is not found.
  std::shared_ptr<CQuenfelTSPCall> found = halvo::calls::FindLiveCall(halvo::LiveHandle(call));
  // False tells the caller that the handle names no live call; true says only that the report was
  // handed over.
  if (!found) return false;
  found->SilenceDetectEvent(tickCount);
  return true;
}

HRESULT ProviderWavePath::Create(LONG tspID, uint32_t localIP, bool silenceSuppression, LONG energyLevel,
                                 CQuenfelTSPWaveList::ControlFactory createControl) {
  // A repeated Create unbinds the previous list before the next one binds to the same host and
  // table.
  Release();
  halvo::com::ComPtr<CQuenfelTSPWaveList> list =
      halvo::com::ComPtr<CQuenfelTSPWaveList>::Attach(new CQuenfelTSPWaveList(tspID, localIP, std::move(createControl)));
  const HRESULT hr = list->Init(&m_Host, &m_Table, silenceSuppression, energyLevel);
  // The list is published only after Init has returned, so List() on another thread cannot hand
  // out one that is still binding.
  std::lock_guard guard(m_Lock);
  m_List = std::move(list);
  return hr;
}

void ProviderWavePath::Release() {
  halvo::com::ComPtr<CQuenfelTSPWaveList> list;
  {
    std::lock_guard guard(m_Lock);
    // Taking the pointer out under the lock makes a second Release find nothing to unbind, and
    // lets Uninit run without blocking List().
    list = std::move(m_List);
  }
  if (list) list->Uninit();
}

halvo::com::ComPtr<CQuenfelTSPWaveList> ProviderWavePath::List() const {
  std::lock_guard guard(m_Lock);
  return m_List;
}

int ProviderWavePath::WaveStatusEventWorker(const CTapiApiWaveStatusEvent& event) const {
  // This reference keeps the list alive to the end of the worker, even if Release runs meanwhile.
  halvo::com::ComPtr<CQuenfelTSPWaveList> list = List();
  // An index above 0x7FFFFFFF does not fit an int and is looked up as -1; 0x80000000, for example,
  // would otherwise turn into some other negative index.
  if (!list || list->GetWave(event.m_DeviceId <= 0x7FFFFFFFu ? int(event.m_DeviceId) : -1) == nullptr) {
    OVQScope scope("QuenfelTSP::WaveStatusEventWorker()", kCategoryGeneral);
    scope.Error("no wave device for index %u", unsigned(event.m_DeviceId));
    return 0;
  }
  return list->WaveStatusEventWorker(event.m_DeviceId, event.m_Status, event.m_Call, event.m_EventTime);
}
