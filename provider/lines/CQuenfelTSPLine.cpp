/*
 * Opens and closes one telephone line towards both TAPI and the CTI server, and tracks whether it
 * is in service. Open stores TAPI's handle and callback, sees that the device is open, then opens
 * the line at the server and enters the returned handle in the line list's map, through which the
 * line is found by CTI handle. The full close paths undo this in order: drop first-party calls,
 * forget the CTI handle, fail pending requests, tell TAPI where that is due, clear the callback,
 * and give the device back last. m_DataLock guards the CTI handle, the event filter and the list
 * of waiters, and it is not recursive, so methods that take it must not be called with it held.
 */
#include "provider/lines/CQuenfelTSPLine.h"

#include <algorithm>
#include <cstring>

#include "platform/base/Utf.h"
#include "platform/sync/Event.h"
#include "platform/sync/KernelObject.h"
#include "platform/sync/Wait.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/port/ICtiSynchronousRequests.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/foundation/MediaResults.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"

namespace {


// Cuts src to N - 1 characters and terminates it; null gives an empty text. With N = 16, at most
// 15 characters are read and kept. Bytes after the terminator keep their old values.
template <size_t N>
void CopyText(char (&dst)[N], const char* src) {
  if (src == nullptr) src = "";
  const size_t length = strnlen(src, N - 1);
  std::memcpy(dst, src, length);
  dst[length] = 0;
}

template <size_t N>
void CopyText(char16_t (&dst)[N], const char16_t* src) {
  size_t length = 0;
  if (src != nullptr) length = halvo::Utf16Length(src, N - 1);
  if (length != 0) std::memcpy(dst, src, length * sizeof(char16_t));
  dst[length] = 0;
}

}  // namespace

// Turns the result of a failed device open into the code Open returns, and traces it under Open's
// name. Call it only when the device is not open: even a result of 0 ends in the default case and
// gives an error.
LONG MapDeviceOpenFailure(DWORD result) {
  OVQScope scope("CQuenfelTSPLine::Open()", kCategoryGeneral);
  switch (result) {
    case CTIERR_MEDIA_ALREADY_TERMINATED_NONE:
    case CTIERR_MEDIA_ALREADY_TERMINATED_STATIC:
    case CTIERR_MEDIA_ALREADY_TERMINATED_DYNAMIC:
    case CTIERR_CRYPTO_CAPABILITY_MISMATCH:
      scope.Error("Open Device failed due to Media Already Terminated");
      return LINEERR_ALLOCATED;
    case CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE:
      scope.Error("error = CTIERR_DEVICE_REGISTRATION_FAILED_NOT_SUPPORTED_MEDIATYPE");
      return LINEERR_OPERATIONUNAVAIL;
    case kCtiErrorPortSupportMismatch1:
    case kCtiErrorPortSupportMismatch2:
      scope.Error("Open Device failed due to GetPort Support Mismatch");
      return kResultPortSupportMismatch;
    case kResultMediaIdInUse:
      scope.Error("Open Device failed as unable to allocate MediaEndPoint;LineID already used");
      return LINEERR_ALLOCATED;
    default:
      return LINEERR_RESOURCEUNAVAIL;
  }
}

// Reasons 6, 7 and 8 mean the device is taken elsewhere as far as TAPI is told; the rest,
// including the 0 passed when the device object is gone, give LINEERR_RESOURCEUNAVAIL. It has no
// success value.
LONG MapDeviceClosedReason(DWORD closeReason) {
  return closeReason >= 6 && closeReason <= 8 ? LINEERR_ALLOCATED : LINEERR_RESOURCEUNAVAIL;
}

// ---- construction and identity ----

CQuenfelTSPLine::CQuenfelTSPLine(std::weak_ptr<ILineDevice> device, CQuenfelTSPLineList* lineList,
                                 ICtiSynchronousRequests* ctiInterface, const LineAttributes& attributes)
    : m_Device(std::move(device)),
      m_LineList(lineList),
      m_CtiInterface(ctiInterface),
      m_CallList(halvo::MakeRecordSlabUnique<CQuenfelTSPCallList>(*this)),
      m_IsParkDN(attributes.isParkDN),
      m_IsPickupLine(attributes.isPickupLine) {
  // The parameter was moved into m_Device above, so the member is locked here. If the device is
  // already gone, m_DeviceState keeps its initial value.
  if (std::shared_ptr<ILineDevice> owner = m_Device.lock()) m_DeviceState = owner->GetLineDeviceState();
  m_Dirn.Assign(attributes.dn);
  m_LineDisplayName.Assign(attributes.displayName);
  m_LineDisplayNameUnicode.Assign(attributes.displayNameUnicode);
  m_LinePartition.Assign(attributes.partition);
  m_LineText.Assign(attributes.lineText);
  m_LineTextUnicode.Assign(attributes.lineTextUnicode);
  m_VoiceMailPilotDN.Assign(attributes.voiceMailPilotDN);
  m_LineRecordTextC.Assign(attributes.lineRecordTextC);
  m_LineRecordTextD.Assign(attributes.lineRecordTextD);
  m_TAPIPermanentLineID = attributes.permLineId;
  m_MaxNumCalls = attributes.maxNumCalls;
  m_LineType = attributes.lineType;
  m_BusyTrigger = attributes.busyTrigger;
  m_LineRecordValueA = attributes.lineRecordValueA;
  m_LineRecordValueB = attributes.lineRecordValueB;
  const IntercomSpeeddialInfo_t& speedDial = attributes.intercomSpeeddial;
  // One non-empty text is enough to fill the intercom record; with all three empty
  // IntercomRecord() is not called. Both db and curr start from the same attributes.
  if (speedDial.intercomSpeeddialDN[0] != 0 || speedDial.intercomSpeeddialName[0] != 0 ||
      speedDial.unicodeName[0] != 0) {
    IntercomRecord().db = speedDial;
    IntercomRecord().curr = speedDial;
  }
  DefaultEventFilter(m_EventFilter);
}

CQuenfelTSPLine::~CQuenfelTSPLine() {
  AbortAllFromPendingLineEventsVector();
  std::lock_guard<std::mutex> guard(m_DataLock);
  // Wakes whoever still waits for the line to come into service. The loop is written out because
  // SignalInServiceWaiters would take m_DataLock a second time.
  for (HANDLE waiter : m_InServiceWaiters) SetEvent(waiter);
  m_Signature = 0;
  m_Self = nullptr;
}

bool CQuenfelTSPLine::checkSignature(const CQuenfelTSPLine* line) {
  // Lines are found through the live-object registry first, so the pointer
  // here is always a live object; this stays as the second check.
  return line != nullptr && line->m_Signature == kLineSignature && line->m_Self == line;
}

// Fills the filter a new line starts with, one byte for each event, where 1 is on. The position in
// the table is the event's number, so an entry must not be inserted or dropped in the middle;
// entries missing at the end would be zero and thus off.
void CQuenfelTSPLine::DefaultEventFilter(BYTE filter[kLineEventFilterSize]) {
  static constexpr BYTE kDefaults[kLineEventFilterSize] = {
      1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  // 0..9: 9 bTransferStarted off
      0, 0, 1, 1, 0, 0, 0, 0, 0, 1,  // 10..19
      1, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // 20..29: 21 bExistingCallCompleted off
      1, 1, 1, 1, 0, 1, 0, 1, 1};    // 30..38: 34 hunt status and 36 orphan status off
  std::memcpy(filter, kDefaults, kLineEventFilterSize);
}

ILineProvider* CQuenfelTSPLine::GetProvider() const { return m_LineList ? m_LineList->GetProvider() : nullptr; }

DWORD CQuenfelTSPLine::SetTAPIDeviceID(DWORD id) {
  m_TapiDeviceID.store(id);
  halvo::calls::LineInputsChanged();
  // Set after the id, so that a reader that sees the flag also finds the id stored.
  m_TapiDeviceIDAssigned.store(true);
  NoteCapsChanged();
  return id;
}

// ---- state ----

CtiLineHandle CQuenfelTSPLine::GetCtiLineHandle() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return m_CtiLineHandle;
}

bool CQuenfelTSPLine::IsCtiLineHandleValid() const {
  // Takes one copy under the lock, so both halves come from the same handle. A handle with either
  // half zero counts as invalid.
  const CtiLineHandle handle = GetCtiLineHandle();
  return handle.vormelId != 0 && handle.lineId != 0;
}

void CQuenfelTSPLine::ResetCtiLineHandle() {
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_CtiLineHandle = {};
}

void CQuenfelTSPLine::SetCtiLineHandle(const CtiLineHandle& handle) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_CtiLineHandle = handle;
}

// Hands out a copy, so the open methods can pass the filter to the server without holding
// m_DataLock during the round trip.
void CQuenfelTSPLine::GetEventFilter(BYTE out[kLineEventFilterSize]) const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  std::memcpy(out, m_EventFilter, kLineEventFilterSize);
}

void CQuenfelTSPLine::SetEventFilterByte(size_t position, BYTE value) {
  // A position outside the table is ignored without an error. The change itself sends nothing: the
  // open methods pass the filter to the server.
  if (position >= kLineEventFilterSize) return;
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_EventFilter[position] = value;
}

void CQuenfelTSPLine::SetInService(bool inService) {
  {
    // Under the waiters' lock, so that a MakeCall that found the line out of
    // service is registered before this wakes the waiters.
    std::lock_guard<std::mutex> guard(m_DataLock);
    m_InService.store(inService);
  }
  // Called after the block above has released m_DataLock, since SignalInServiceWaiters takes it
  // again.
  if (inService) SignalInServiceWaiters();
}

// Wakes the waiters but does not remove them. ForgetCtiLine calls this too when the line closes,
// so being woken does not prove that the line is in service; a waiter has to check.
void CQuenfelTSPLine::SignalInServiceWaiters() {
  std::lock_guard<std::mutex> guard(m_DataLock);
  for (HANDLE waiter : m_InServiceWaiters) SetEvent(waiter);
}

void CQuenfelTSPLine::SetDeviceAndLineStatus(DWORD lineStates, DWORD addressStates) {
  OVQScope scope("CQuenfelTSPLine::SetDeviceAndLineStatus()", kCategoryGeneral);
  // Both masks are replaced as a whole, so states asked for earlier and not repeated are dropped.
  m_dwSendTheseLineStates.store(lineStates);
  m_AddressStateMask.store(addressStates);
  scope.Trace(kLevelDetailed, "m_dwSendTheseLineStates: 0x%08X", lineStates);
}

LONG CQuenfelTSPLine::SetDefaultMediaDetection(DWORD) { return 0; }

// Keeps 0, 1 and 2 and turns a larger state into 0, so 3 is stored as 0.
void CQuenfelTSPLine::SetConferenceControllerState(DWORD state) {
  m_ConferenceRole.store(state <= 2 ? static_cast<int32_t>(state) : 0);
}

// Passes reasons 1 to 6 through and turns others into 0; 7, for example, becomes 0.
DWORD CQuenfelTSPLine::MapOutOfServiceReason(DWORD ctiReason) {
  return ctiReason >= 1 && ctiReason <= 6 ? ctiReason : 0;
}

LONG CQuenfelTSPLine::SetStatusMessages(DWORD dwLineStates, DWORD dwAddressStates) {
  OVQScope scope("CQuenfelTSPLine::SetStatusMessages()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "dwLineState = 0x%08X LINEDEVSTATE_RINGING = 0x%08X", dwLineStates,
              LINEDEVSTATE_RINGING);
  // Changed at once on the caller's thread, unlike the masks, which travel through the provider's
  // queue below. Without a provider only this byte changes, and the result is still 0.
  SetEventFilterByte(kLineEventFilterRing, (dwLineStates & LINEDEVSTATE_RINGING) != 0 ? 1 : 0);
  // The masks change on the event thread only.
  if (ILineProvider* provider = GetProvider()) {
    // The item is given the permanent line ID, not a pointer to this line, which may be gone when
    // the item's turn comes.
    auto item = std::make_unique<CTapiApiInternalSendInServiceEvent>(m_TAPIPermanentLineID, dwLineStates,
                                                                     dwAddressStates);
    provider->QueueEvent(std::move(item));
  }
  return 0;
}

// ---- open ----

bool CQuenfelTSPLine::DeviceNameForOpen(char name[16]) const {
  // A park line uses a fixed device name and needs no device object. For other lines the weak
  // pointer may have expired; the false returned then becomes LINEERR_RESOURCEUNAVAIL in the
  // callers.
  if (m_IsParkDN) {
    // The array parameter has decayed to a pointer. The cast gives CopyText its size back, so the
    // caller's buffer must really have 16 bytes.
    CopyText(*reinterpret_cast<char(*)[16]>(name), kCtiParkDeviceName);
    return true;
  }
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (device == nullptr) return false;
  CopyText(*reinterpret_cast<char(*)[16]>(name), device->GetDeviceName());
  return true;
}

// Has to run before the CTI handle goes into the map, because from then on events can find the
// line and need the callback. Clearing the masks here means a new open does not inherit the states
// asked for in an earlier one.
void CQuenfelTSPLine::StoreOpenValues(HTAPILINE htLine, LPHDRVLINE lphdLine, LINEEVENT lpfnEventProc) {
  m_htLine.store(htLine);
  if (lphdLine != nullptr) *lphdLine = GetTspiHandle();
  m_lpfnEventProc.store(lpfnEventProc);
  m_CloseInProgress.store(false);
  m_CallList->Init();
  m_dwSendTheseLineStates.store(0);
  m_AddressStateMask.store(0);
}

void CQuenfelTSPLine::TraceOpened(OVQScope& scope, bool withUnicodeName) {
  const CtiLineHandle handle = GetCtiLineHandle();
  scope.Trace(kLevelDetailed, "CTI lineId=0x%08X TapiLineHandle=0x%08X", handle.lineId,
              static_cast<DWORD>(m_Handle));
  scope.Trace(kLevelDetailed, "Dirn=%s", m_Dirn.c_str());
  scope.Trace(kLevelDetailed, "LineDisplayName=%s", m_LineDisplayName.c_str());
  if (withUnicodeName) {
    const std::string name = halvo::Utf16ToUtf8(m_LineDisplayNameUnicode.c_str());
    scope.Trace(kLevelDetailed, "LineDisplayNameUnicode=%s", name.c_str());
  }
  scope.Trace(kLevelDetailed, "Tapi DeviceID=0x%08X", GetTAPIDeviceID());
  scope.Trace(kLevelDetailed, "m_TAPIPermanentLineID=0x%08X", m_TAPIPermanentLineID);
}

LONG CQuenfelTSPLine::Open(HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD, LINEEVENT lpfnEventProc) {
  OVQScope scope("CQuenfelTSPLine::Open()", kCategoryGeneral);
  // A pickup line opens neither a device nor a line at the server: OpenPostDeviceOpen returns 0
  // for it at once. It is therefore put in service right here instead of waiting for
  // LineInServiceEvent.
  if (m_IsPickupLine) {
    StoreOpenValues(htLine, lphdLine, lpfnEventProc);
    const LONG result = OpenPostDeviceOpen();
    m_IsOpen.store(true);
    SetInService(true);
    SendInService();
    return result;
  }
  LONG result = 0;
  std::shared_ptr<ILineDevice> device;
  if (m_IsParkDN) {
    ILineProvider* provider = GetProvider();
    // Checked before StoreOpenValues, so a refused open leaves the stored handle and callback as
    // they were.
    if (provider == nullptr || !provider->IsCallParkDNMonitoringOn()) {
      scope.Error("Cannot Monitor CallPark");
      return LINEERR_RESOURCEUNAVAIL;
    }
    StoreOpenValues(htLine, lphdLine, lpfnEventProc);
    result = OpenPostDeviceOpen();
  } else {
    device = GetDevice();
    if (device == nullptr) return LINEERR_RESOURCEUNAVAIL;  // the device went away
    // A delayed device open is accepted for CTI ports only; another device type is refused before
    // the device is touched.
    if (IsDelayedDeviceOpen() && device->GetDeviceType() != kCtiDeviceTypeCtiPort) {
      scope.Error("Wrong extension version used for RP");
      return LINEERR_OPERATIONFAILED;
    }
    DWORD deviceResult = 0;
    bool openedHere = false;
    {
      // The test and the open happen under one lock, so that two lines of the same device opened
      // at the same time do not both find it closed and open it.
      LineDeviceOpenLock lock(*device);
      if (!device->IsOpen()) {
        deviceResult = device->OpenDevice(kCtiOpenModeFirstParty, IsUserRTPControl() || IsDelayedDeviceOpen(), true);
        openedHere = true;
      }
    }
    // Looks at the device's state, not only at the result: a device that reports 0 but is not open
    // still fails, through the default case of the mapping.
    if (!device->IsOpen()) return MapDeviceOpenFailure(deviceResult);
    // Another line had opened the device already. This further OpenDevice counts the present line
    // as well, to match the CloseDevice that ends its use.
    if (!openedHere) {
      deviceResult = device->OpenDevice(kCtiOpenModeFirstParty, IsUserRTPControl(), true);
      if (deviceResult != 0) return static_cast<LONG>(deviceResult);
    }
    StoreOpenValues(htLine, lphdLine, lpfnEventProc);
    const DWORD type = device->GetDeviceType();
    // For a port or route point whose media the application controls, no line is opened at the
    // server here. result stays 0, so Open still succeeds and the line has no CTI handle from this
    // call.
    const bool mediaLeftToDevice =
        (type == kCtiDeviceTypeCtiPort || type == kCtiDeviceTypeRoutePoint) && IsUserRTPControl();
    if (device->IsCtiDeviceHandleValid() && !mediaLeftToDevice) {
      // Asked again because a close event may have arrived since the check above. With a close
      // reason of 7, for example, the caller gets LINEERR_ALLOCATED.
      if (device->IsOpen()) {
        result = OpenPostDeviceOpen();
      } else {
        scope.Error("CtiLineOpenLine() failed as DeviceClosedEvent recd. line id=0x%08X",
                    static_cast<DWORD>(m_Handle));
        result = MapDeviceClosedReason(device->GetCloseReason());
        if (result == LINEERR_ALLOCATED) scope.Error("Open Device failed due to Media Already Terminated");
      }
    }
    if (result != 0) {
      // The device open was counted for this line; TAPI will not close a line
      // whose open failed, so the count is given back here.
      device->CloseDevice();
    }
  }
  if (result == 0) {
    // Set only after every step has succeeded. The close methods swap this flag back to false, so
    // a line whose open failed is not closed a second time through them.
    m_IsOpen.store(true);
    SendInService();
    TraceOpened(scope, true);
  }
  return result;
}

// Opens the line at the server and registers its handle. Expects the device to be open and
// StoreOpenValues to have run. The device can close during the round trip, so its state is read
// again afterwards and decides between registering the handle and backing out.
LONG CQuenfelTSPLine::OpenPostDeviceOpen() {
  OVQScope scope("CQuenfelTSPLine::OpenPostDeviceOpen()", kCategoryGeneral);
  if (m_IsPickupLine) return 0;
  char deviceName[16] = {};
  if (!DeviceNameForOpen(deviceName)) return LINEERR_RESOURCEUNAVAIL;
  BYTE filter[kLineEventFilterSize];
  GetEventFilter(filter);
  CtiLineHandle handle = GetCtiLineHandle();
  // The open is a round trip to the server: no map lock is held across it;
  // lookups by CTI handle that miss meanwhile wait for its entry instead.
  halvo::OpensInFlight::Mark inFlight = m_LineList->BeginCtiLineOpen();
  const DWORD ctiResult = CtiLineOpen(deviceName, m_Dirn.c_str(), filter, &handle, m_LinePartition.c_str());
  std::shared_ptr<ILineDevice> device = GetDevice();
  // A park line has no device to check, so only the server's result counts for it.
  if (m_IsParkDN || (device != nullptr && device->IsOpen())) {
    if (ctiResult != 0) {
      // The mark is ended on each way out, since lookups that missed wait while an open is under
      // way.
      inFlight.End();
      scope.Error("CtiLineOpenLine() failed with error 0x%08X, dirn=[%s] [%s]", ctiResult, m_Dirn.c_str(),
                  CtiErrorToString(ctiResult));
      return LINEERR_RESOURCEUNAVAIL;
    }
    // The order matters: the handle is stored, then the map entry is added, and only then is the
    // mark ended, so a waiting lookup finds the entry when it tries again.
    SetCtiLineHandle(handle);
    m_LineList->AddToCtiLineHandleMap(handle, shared_from_this());
    inFlight.End();
    scope.Trace(kLevelDetailed, "Open succeeded. CtiLineHandle=0x%08X CtiDeviceHandle=0x%08X TapiLineHandle=0x%08X",
                handle.lineId, device ? device->GetCtiDeviceHandle().deviceId : 0u, static_cast<DWORD>(m_Handle));
    return 0;
  }
  inFlight.End();
  scope.Error("Closing line as DeviceClosedEvent recd. line id=0x%08X", static_cast<DWORD>(m_Handle));
  // The server opened the line for a device that has gone: close it there too.
  if (ctiResult == 0 && handle.IsSet() && m_CtiInterface != nullptr) m_CtiInterface->CtiLineCloseLine(handle);
  // Close does its work only if m_IsOpen is set. Open sets that flag after this method has
  // returned 0, so on a first open it is Open itself that gives the device count back.
  Close(true);
  return MapDeviceClosedReason(device != nullptr ? device->GetCloseReason() : 0);
}

// Opens the line at the server, with one repair: if the server says that the line is already open,
// the line is closed there with the handle from the first attempt and opened again. The second
// result is returned whatever it is, so there is no endless retry. Without a CTI interface the
// result is kResultNoLink.
DWORD CQuenfelTSPLine::CtiLineOpen(const char* deviceName, const char* dn, const BYTE* filter, CtiLineHandle* handle,
                                   const char* partition) {
  OVQScope scope("CQuenfelTSPLine::CtiLineOpen()", kCategoryGeneral);
  if (m_CtiInterface == nullptr) return kResultNoLink;
  DWORD result = m_CtiInterface->CtiLineOpenLine(deviceName, dn, filter, handle, partition);
  if (result != kCtiErrorLineAlreadyOpen) return result;
  // The server may hold a line this object has given up. If this object also regards the line as
  // open, the two disagree; that is traced, and the repair goes on regardless.
  if (IsOpen() || IsCtiLineHandleValid()) {
    scope.Error("Integrity check failed: IsOpen() = %d, IsCtiLineHandleValid() = %d", int(IsOpen()),
                int(IsCtiLineHandleValid()));
  }
  scope.Trace(kLevelDetailed, "Closing line in CTI because it is already opened: lineHandle = {%08X, %08X}",
              handle->vormelId, handle->lineId);
  result = m_CtiInterface->CtiLineCloseLine(*handle);
  if (result != 0) return result;
  scope.Trace(kLevelDetailed, "2nd try to open the line: lineDN = %s", dn);
  return m_CtiInterface->CtiLineOpenLine(deviceName, dn, filter, handle, partition);
}

// Renews only the server's side of an open line: m_IsOpen, TAPI's handle and the callback are left
// alone, and the device is not opened here. Failures come back as the raw CTI code, except for a
// missing device, which gives a LINEERR value.
DWORD CQuenfelTSPLine::ReOpenLine() {
  OVQScope scope("CQuenfelTSPLine::ReOpenLine()", kCategoryGeneral);
  char deviceName[16] = {};
  if (!DeviceNameForOpen(deviceName)) return static_cast<DWORD>(LINEERR_RESOURCEUNAVAIL);
  BYTE filter[kLineEventFilterSize];
  GetEventFilter(filter);
  CtiLineHandle handle = GetCtiLineHandle();
  halvo::OpensInFlight::Mark inFlight = m_LineList->BeginCtiLineOpen();
  const DWORD result = CtiLineOpen(deviceName, m_Dirn.c_str(), filter, &handle, m_LinePartition.c_str());
  if (result != 0) {
    inFlight.End();
    scope.Error("CtiLineOpenLine() failed with error 0x%08X, dirn=[%s] [%s]", result, m_Dirn.c_str(),
                CtiErrorToString(result));
    return result;
  }
  SetCtiLineHandle(handle);
  SendInService();
  m_LineList->AddToCtiLineHandleMap(handle, shared_from_this());
  inFlight.End();
  std::shared_ptr<ILineDevice> device = GetDevice();
  scope.Trace(kLevelDetailed, "Open succeeded. CtiLineHandle=0x%08X CtiDeviceHandle=0x%08X TapiLineHandle=0x%08X",
              handle.lineId, device ? device->GetCtiDeviceHandle().deviceId : 0u, static_cast<DWORD>(m_Handle));
  return 0;
}

// ---- close ----

bool CQuenfelTSPLine::IsFirstPartyDeviceLine() const {
  // The close methods drop calls only when this is true. Park and pickup lines answer false before
  // the device's open mode is looked at.
  if (IsParkOrPickupDN()) return false;
  return GetDeviceCtiOpenMode() == kCtiOpenModeFirstParty;
}

// Cuts the tie to the server's line. sendClose is false when the server itself closed the line and
// needs no request.
void CQuenfelTSPLine::ForgetCtiLine(OVQScope& scope, bool sendClose) {
  // Copied first, because the member is reset below while the map removal and the close request
  // still need the old value.
  const CtiLineHandle handle = GetCtiLineHandle();
  // A MakeCall waiting for the line to come into service learns of the close.
  SignalInServiceWaiters();
  // A line can be open without a CTI handle, such as a pickup line; then there is nothing to
  // unregister or to close at the server.
  if (!(handle.vormelId != 0 && handle.lineId != 0)) {
    scope.Trace(kLevelDetailed, "No valid CTI line handle found");
    return;
  }
  scope.Trace(kLevelDetailed, "Closing line");
  // Removed before the close request goes out, so lookups by this handle no longer lead here while
  // the server works. If the request fails, that is only traced: the local state is already
  // cleared.
  m_LineList->RemoveFromCtiLineHandleMap(handle);
  ResetCtiLineHandle();
  m_InService.store(false);
  m_InServiceReported.store(false);
  AbortAllFromPendingLineEventsVector();
  if (sendClose && m_CtiInterface != nullptr) {
    const DWORD result = m_CtiInterface->CtiLineCloseLine(handle);
    if (result != 0) scope.Error("CtiLineCloseLine() failed with error 0x%08X [%s]", result, CtiErrorToString(result));
  }
}

// Withdraws what the application asked to be told about, so that the next open starts with no such
// requests.
void CQuenfelTSPLine::ClearStatusFlags() {
  m_MediaStreamEvents.store(false);
  m_CallToneEvents.store(false);
  m_CallDevSpecificEvents.store(false);
  m_ParkStatusEvents.store(false);
  m_DeviceStateEvents.store(false);
  m_DevSpecificStatusMsgsFlag.store(0);
  halvo::calls::LineInputsChanged();
  m_dwSendTheseLineStates.store(0);
  m_AddressStateMask.store(0);
}

void CQuenfelTSPLine::FailPendingLineRequests() {
  {
    // Held for ForgetWaiting only. The requests below are completed after this lock has been
    // released.
    std::lock_guard<std::recursive_mutex> guard(m_RequestIdLock);
    m_MadeCalls.ForgetWaiting();
  }
  // Their responses can no longer find this line: each request bound to it
  // ends now, once; a late response then finds nothing to complete.
  if (ILineProvider* provider = GetProvider()) provider->CompleteRequestsOf(GetHandle(), LINEERR_OPERATIONFAILED);
}

// Must follow the last FireLineClose, as it takes away the callback to TAPI. The delivery lock is
// recursive, so a thread that already holds it can close the line without blocking itself.
void CQuenfelTSPLine::ClearOpenValues() {
  {
    // Waits for an event on its way to TAPI: none follows the close.
    std::lock_guard<std::recursive_mutex> delivery(m_CallEventDeliveryLock);
    m_lpfnEventProc.store(nullptr);
  }
  m_CloseInProgress.store(false);
  m_UserRTPControl.store(false);
  m_DelayedDeviceOpen.store(false);
}

// Closes the line from this side, including a close request to the server. A second call finds the
// flag already cleared and returns 0 without doing anything.
LONG CQuenfelTSPLine::Close(bool fireLineClose) {
  OVQScope scope("CQuenfelTSPLine::Close()", kCategoryGeneral);
  // The exchange lets just one of several simultaneous callers go on, so calls are dropped and the
  // device is given back once.
  if (!m_IsOpen.exchange(false)) {
    scope.Trace(kLevelDetailed, "Line is not opened");
    return 0;
  }
  if (IsFirstPartyDeviceLine()) {
    scope.Trace(kLevelDetailed, "Dropping all first party calls");
    m_CallList->CloseRemoveAllCalls(CloseCallOfList());
  }
  ForgetCtiLine(scope, true);
  FailPendingLineRequests();
  ClearStatusFlags();
  if (fireLineClose) FireLineClose(0);
  ClearOpenValues();
  scope.Trace(kLevelDetailed, "Closing device");
  // Comes last, as the calls and the server's line depend on the device. It ends the use of the
  // device that Open counted for this line.
  m_LineList->CloseDeviceForLine(*this);
  return 0;
}

// Differs from Close in what TAPI hears: with fire set, a close state of 2 goes out before the
// line close. The first parameter is not used.
LONG CQuenfelTSPLine::CloseInactivatedLine(DWORD, bool fire) {
  OVQScope scope(kCategoryGeneral, "CloseInactiveLine::CloseInactivatedLine(): [0x%08X]",
                 static_cast<DWORD>(m_Handle));
  if (!m_IsOpen.exchange(false)) {
    scope.Trace(kLevelDetailed, "Line is not opened");
    return 0;
  }
  if (IsFirstPartyDeviceLine()) {
    scope.Trace(kLevelDetailed, "Dropping all first party calls");
    m_CallList->CloseRemoveAllCalls(CloseCallOfList());
  }
  ForgetCtiLine(scope, true);
  FailPendingLineRequests();
  // Sent before ClearStatusFlags, while the state masks are still in place. Close sends no such
  // state and can clear them earlier.
  if (fire) {
    FireLineCloseState(2);
    FireLineClose(0);
  }
  ClearStatusFlags();
  ClearOpenValues();
  scope.Trace(kLevelDetailed, "Closing device");
  m_LineList->CloseDeviceForLine(*this);
  return 0;
}

// Handles a close that came from the server. Unlike Close it does not ask whether the line was
// open, so the clean-up also runs for a line already marked closed.
void CQuenfelTSPLine::CloseEvent(DWORD reason) {
  OVQScope scope("CQuenfelTSPLine::CloseEvent()", kCategoryGeneral);
  m_IsOpen.store(false);
  const bool memoryOptimization = IsEMMemoryOptimizationOn();
  // Without memory optimization, reason 4 clears the open flag and stops: calls, handle and
  // callback stay as they are, and TAPI is not told.
  if (!memoryOptimization && reason == 4) {
    scope.Trace(kLevelDetailed, "Line has been removed");
    return;
  }
  if (IsFirstPartyDeviceLine()) {
    scope.Trace(kLevelDetailed, "Dropping all first party calls");
    m_CallList->CloseRemoveAllCalls(CloseCallOfList());
  }
  // The server closed the line: nothing is sent back.
  ForgetCtiLine(scope, false);
  FailPendingLineRequests();
  // With memory optimization TAPI gets a close state of 1 and the line close for whatever reason.
  // Without it only the line close is sent, and reason 5 is cleaned up silently.
  if (memoryOptimization) {
    FireLineCloseState(1);
    FireLineClose(0);
  } else if (reason != 5) {
    FireLineClose(0);
  }
  // Not the same set as in ClearStatusFlags: the park status, device state and device-specific
  // status flags keep their values here.
  m_CallDevSpecificEvents.store(false);
  m_MediaStreamEvents.store(false);
  m_CallToneEvents.store(false);
  m_dwSendTheseLineStates.store(0);
  m_AddressStateMask.store(0);
  ClearOpenValues();
  scope.Trace(kLevelDetailed, "Closing device from CloseEvent");
  m_LineList->CloseDeviceForLine(*this);
}

// Drops first-party calls and asks TAPI to close the line, but closes nothing itself: m_IsOpen,
// the CTI handle and the device stay as they are for the close that follows.
void CQuenfelTSPLine::InitiateLineClose() {
  OVQScope scope("CQuenfelTSPLine::InitiateLineClose()", kCategoryGeneral);
  // The open test comes first, so a closed line does not get the flag set. Once set, it blocks
  // repeats until ClearOpenValues or the next StoreOpenValues resets it.
  if (!IsOpen() || m_CloseInProgress.exchange(true)) {
    scope.Trace(kLevelDetailed, "Skipping due to Line Close is in progress already.");
    return;
  }
  if (IsFirstPartyDeviceLine()) {
    scope.Trace(kLevelDetailed, "Dropping all first party calls");
    m_CallList->CloseRemoveAllCalls(CloseCallOfList());
  }
  FireLineClose(0);
}

// Queues the close as an event instead of closing on the caller's thread. The CTI handle is copied
// now, so the item names the line as it was at this moment; without a provider nothing happens.
void CQuenfelTSPLine::InjectInternalLineCloseEvent() {
  ILineProvider* provider = GetProvider();
  if (provider == nullptr) return;
  provider->QueueEvent(std::make_unique<CTapiApiInternalCloseLineEvent>(GetCtiLineHandle()));
}

// ---- service events ----

void CQuenfelTSPLine::LineInServiceEvent() {
  OVQScope scope("CQuenfelTSPLine::LineInServiceEvent()", kCategoryGeneral);
  // Waiting MakeCalls are woken first, then the state is reported through SendInService.
  SetInService(true);
  SendInService();
  // The exchange clears the flag, so a lost connection is traced at the first return to service
  // only.
  if (m_LostCtiConnectionPreviously.exchange(false)) scope.Trace(kLevelDetailed, "lost CTI connection previously");
}

// The line stays open and keeps its CTI handle, so a later LineInServiceEvent can bring it back.
// Its calls are sent to disconnected and idle before the line itself is reported out of service.
void CQuenfelTSPLine::LineOutOfServiceEvent(DWORD reason) {
  OVQScope scope("CQuenfelTSPLine::LineOutOfServiceEvent()", kCategoryGeneral);
  m_InService.store(false);
  m_CallList->SendDisconnectIdleForAllCalls();
  SendOutOfService(MapOutOfServiceReason(reason));
}

