// The provider's line list and device inventory: the connect state machine's
// steps that build and rebuild them, and the requests the devices hand back.
#include <algorithm>
#include <memory>

#include "provider/core/CQuenfelTSP.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/timers/Clock.h"
#include "provider/core/Inventory.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/core/ProviderHelpers.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/foundation/CQuenfelTSPSecureMemMgr.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

void CQuenfelTSP::AddToInactiveLineList(DWORD permLineId, DWORD tapiLineDeviceId) {
  m_InactiveLines.Add(permLineId, InactiveLineInfo(permLineId, tapiLineDeviceId, 0));
}

bool CQuenfelTSP::FindInInactiveLineList(DWORD permLineId, DWORD* tapiLineDeviceId) {
  InactiveLineInfo info;
  if (!m_InactiveLines.Find(permLineId, &info)) return false;
  if (tapiLineDeviceId) *tapiLineDeviceId = info.GetTAPIDeviceId();
  return true;
}

void CQuenfelTSP::CreateLists() {
  m_SecureMemMgr = std::make_unique<CQuenfelTSPSecureMemMgr>();
  m_LineList = std::make_unique<CQuenfelTSPLineList>();
  m_Inventory = std::make_unique<CQuenfelTSPInventory>(static_cast<IDeviceProvider*>(this),
                                                       static_cast<CJYRHelperBase*>(this));
}

void CQuenfelTSP::DestroyLists() {
  // Devices refer to the line list: the inventory (with its device list) goes first.
  m_Inventory.reset();
  m_LineList.reset();
  m_SecureMemMgr.reset();
}

DWORD CQuenfelTSP::InitializeLineList() {
  OVQScope scope("CQuenfelTSP::InitializeLineList()", kCategoryGeneral);
  const DWORD r = m_LineList->Init(this, GetCtiInterface());
  if (r != 0) scope.Error("line list Init returned 0x%08X", r);
  return r;
}

DWORD CQuenfelTSP::InitializeDeviceList() {
  OVQScope scope("CQuenfelTSP::InitializeDeviceList()", kCategoryGeneral);
  // A long first build (thousands of devices, each with its own line fetch)
  // shows how far it got: the configuration tools read these values. The
  // counts change only as the building thread adds a device, so that thread
  // writes them, at most once a period: a short build arms no timer and
  // wakes no other thread, and a long one writes what a timer would.
  uint64_t lastWrite = halvo::timers::NowMs();
  const DWORD result = m_Inventory->InitializeDeviceList(m_LineList.get(), [this, &lastWrite] {
    const uint64_t now = halvo::timers::NowMs();
    if (now - lastWrite < kStartupProgressPeriodMs) return;
    lastWrite = now;
    WriteStartupProgress();
  });
  WriteStartupProgress();
  return result;
}

void CQuenfelTSP::SendDeviceListOpensAhead() {
  if (CCtiInterface* cti = GetCtiInterface()) cti->SendDeviceInfoOpensAhead(halvo::devices::kStartupLists);
}

void CQuenfelTSP::WriteStartupProgress() {
  WriteDeferredStartRecords();
  const CQuenfelTSPInventory::StartupProgress p = m_Inventory->GetStartupProgress();
  std::lock_guard<std::mutex> guard(m_StoredStartupCountsLock);
  if (m_StoredStartupCounts && m_StoredStartupCounts->devices == p.devices && m_StoredStartupCounts->lines == p.lines) {
    return;
  }
  // Both values are compared before either is written: one read of the registry.
  const halvo::registry::ReadBatch batch;
  CRegistry reg(HalvoTSP_HKEY);
  const bool written = reg.OpenSubkey(TspInstanceKey) == 0 && SetDWORDIfChanged(reg, "StartupDevices", p.devices) == 0 &&
                       SetDWORDIfChanged(reg, "StartupLines", p.lines) == 0;
  if (written) {
    m_StoredStartupCounts = StartupCounts{p.devices, p.lines};
  } else {
    m_StoredStartupCounts.reset();
  }
}

DWORD CQuenfelTSP::ReinitializeDevicesLines() {
  OVQScope scope("CQuenfelTSP::ReinitializeDevicesLines()", kCategoryGeneral);
  return m_Inventory->ReinitializeDevicesLines(m_LineList.get());
}

DWORD CQuenfelTSP::ReOpenDevicesLines() {
  OVQScope scope("CQuenfelTSP::ReOpenDevicesLines()", kCategoryGeneral);
  return m_Inventory->ReOpenDevicesLines();
}

DWORD CQuenfelTSP::AcquireSuperProviderOpenDevices() { return m_Inventory->AcquireSuperProviderOpenDevices(); }

void CQuenfelTSP::QueueRemoveDevice(DWORD permDeviceId) {
  auto item = std::make_unique<CTapiApiInternalRemoveDevice>(CtiObjectKey(permDeviceId));
  QueueToWorker(item.release());
}

void CQuenfelTSP::QueueAddDevice(std::unique_ptr<CTapiApiInternalAddDevice> request) {
  if (request) QueueToWorker(request.release());
}

void CQuenfelTSP::QueueDeviceRegister(DWORD permDeviceId) {
  auto item = std::make_unique<CTapiApiInternalDeviceRegister>(CtiObjectKey(permDeviceId));
  QueueToWorker(item.release());
}

bool CQuenfelTSP::GetUnicodeUserName(char16_t* name, size_t chars) const {
  if (!name || chars == 0) return false;
  std::lock_guard<std::mutex> guard(m_UserNameLock);
  if (m_UserName.empty()) return false;
  const size_t n = std::min(m_UserName.size(), chars - 1);
  std::copy_n(m_UserName.data(), n, name);
  name[n] = 0;
  return true;
}

DWORD CQuenfelTSP::CtiProviderCallParkDNMonitorStatusChanged(bool enabled) {
  OVQScope scope("QuenfelTSP::CtiProviderCallParkDNMonitorStatusChanged()", kCategoryGeneral);
  SetMonitorCallParkDNs(enabled);
  scope.Trace(kLevelDetailed, "call park DN monitoring %s", enabled ? "on" : "off");
  if (enabled) return ReinitializeCallParkDNs();
  // The lines go on the worker thread: their closes reach the server.
  QueueWorkerRequest(std::make_unique<CTapiApiInternalRemoveParkDNs>());
  return 0;
}

DWORD CQuenfelTSP::ReinitializeCallParkDNs() { return m_Inventory->ReinitializeCallParkDNs(m_LineList.get()); }

namespace {

// A re-open of the line list's pseudo lines; 0 when there is no line list yet.
DWORD ReOpenPseudoLines(CQuenfelTSPLineList* list, const char* name, DWORD (CQuenfelTSPLineList::*reOpen)()) {
  OVQScope scope(OVQScope::Copied{name}, kCategoryGeneral);
  if (list == nullptr) {
    scope.Trace(kLevelDetailed, "m_LineList is NULL");
    return 0;
  }
  return (list->*reOpen)();
}

}  // namespace

DWORD CQuenfelTSP::ReOpenParkDNs() {
  return ReOpenPseudoLines(m_LineList.get(), "CQuenfelTSP::ReOpenParkDNs()", &CQuenfelTSPLineList::ReOpenParkDNs);
}

DWORD CQuenfelTSP::ReOpenPickupGroupDNs() {
  return ReOpenPseudoLines(m_LineList.get(), "CQuenfelTSP::ReOpenPickupGroupDNs()",
                           &CQuenfelTSPLineList::ReOpenPickupGroupDNs);
}

void CQuenfelTSP::LoseConnectionOfLists() {
  m_LineList->LostCtiConnection();
  m_Inventory->LostCtiConnection();
}
