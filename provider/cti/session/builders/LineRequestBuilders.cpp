// Requests that act on one line: open, close, information, the global call
// handle of a call to make, call initiate, unpark, start monitoring, intercom
// speed dial, pickup, message waiting and forwarding.
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/builders/RequestBuilderSupport.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

using namespace ctireq;

DWORD CCtiInterface::CtiLineOpenLine(const char* deviceName, const char* lineName, const BYTE* eventFilter,
                                     CtiLineHandle* handle, const char* linePartition) {
  OVQScope scope("CCtiInterface::CtiLineOpenLine()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  LineOpenRequest rec;
  JYR_VarDataTable table(LineOpenRequest::VARDATA_CAPACITY);
  rec.DeviceName = table.AddString(deviceName);
  rec.LineName = table.AddString(lineName);
  for (DWORD i = 0; i < LINE_EVENT_FILTER_COUNT; ++i) rec.EventFilter[i] = eventFilter && eventFilter[i] ? 1 : 0;
  rec.dwAutoAccept = 0;
  rec.LinePartition = table.AddString(linePartition);
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineOpenRequest(x, out, table); });
  if (r != 0) return r;
  CTapiApiObject* response = nullptr;
  DWORD result = sendSynchronousCtiRequest(buffer, &response, LineOpenRequest::PDU);
  if (TimedOut(result, scope, "Timeout waiting for LineOpenResponse")) return CTIERR_TIMEOUT;
  if (result != 0) return result;
  return ProcessLineOpenResponse(response, handle);
}

DWORD CCtiInterface::CtiLineLineInfo(const CtiLineHandle& handle, LineGetInfoResult* info, BYTE asynchronous) {
  OVQScope scope("CCtiInterface::CtiLineLineInfo()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  LineGetInfoRequest rec;
  rec.lineHandle = handle;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutLineGetInfoRequest(x, out); });
  if (r != 0) return r;
  if (asynchronous) return sendAsynchronousCtiLineRequest(buffer, LineGetInfoRequest::PDU, handle, -1);
  CTapiApiObject* response = nullptr;
  DWORD result = sendSynchronousCtiRequest(buffer, &response, LineGetInfoRequest::PDU);
  if (TimedOut(result, scope, "Timeout waiting for LineGetInfoResponse")) return CTIERR_TIMEOUT;
  if (result != 0) return result;
  return ProcessLineGetInfoResponse(response, info);
}

DWORD CCtiInterface::CtiLineCloseLine(const CtiLineHandle& handle) {
  OVQScope scope("CCtiInterface::CtiLineCloseLine()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "lineHandle being close is, VM Id=%u lineId=0x%08X", handle.vormelId, handle.lineId);
  CCtiMsgBuffer buffer;
  LineCloseRequest rec;
  rec.lineHandle = handle;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutLineCloseRequest(x, out); });
  if (r != 0) return r;
  return sendAsynchronousCtiLineRequest(buffer, LineCloseRequest::PDU, handle, -1);
}

DWORD BuildAllocateGlobalCallHandleRequest(CtiRequest* request) {
  CCtiMsgBuffer buffer;
  ProviderAllocateGlobalCallHandleRequest rec;
  const DWORD r =
      Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutProviderAllocateGlobalCallHandleRequest(x, out); });
  if (r != 0) return r;
  *request = Built(ProviderAllocateGlobalCallHandleRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineCallInitiateRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& globalCall,
                                   const CtiCallAddressInfo& address, const char* mediaDeviceName,
                                   DWORD mediaResourceId, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  LineCallInitiateRequest rec;
  JYR_VarDataTable table(LineCallInitiateRequest::VARDATA_CAPACITY);
  rec.lineHandle = handle;
  rec.globalCallHandle = globalCall;
  std::string calling = Cut(address.CallingAddress, sizeof address.CallingAddress);
  std::string dest = Cut(address.DestAddress, sizeof address.DestAddress);
  rec.CallingAddress = table.AddString(calling.c_str());
  rec.DestAddress = table.AddString(dest.c_str());
  DWORD userSize = address.dwUserDataSize <= sizeof address.UserData ? address.dwUserDataSize
                                                                      : DWORD(sizeof address.UserData);
  if (userSize) rec.UserData = table.AddData(address.UserData, userSize);
  rec.MediaDeviceName = table.AddString(mediaDeviceName);
  rec.dwMediaResourceId = mediaResourceId;
  rec.FeaturePriority = address.dwFeaturePriority;
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineCallInitiateRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(LineCallInitiateRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineCallUnParkRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& newGlobalCall,
                                 const CtiCallAddressInfo& address, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  ::LineCallUnParkRequest rec;
  JYR_VarDataTable table(5);
  rec.lineHandle = handle;
  rec.newGlobalCallHandle = newGlobalCall;
  std::string calling = Cut(address.CallingAddress, sizeof address.CallingAddress);
  std::string park = Cut(address.DestAddress, sizeof address.DestAddress);
  rec.CallingAddress = table.AddString(calling.c_str());
  rec.CallParkDN = table.AddString(park.c_str());
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineCallUnParkRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(::LineCallUnParkRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineCallStartMonitoringRequest(const CtiLineHandle& handle, const CtiGlobalCallHandle& globalCall,
                                          const char* callingAddress, const char* destAddress, DWORD callId,
                                          const char* deviceName, DWORD monitorMode, DWORD tone,
                                          CtiRequest* request) {
  CCtiMsgBuffer buffer;
  LineCallStartMonitoringRequest rec;
  JYR_VarDataTable table(5);
  rec.lineHandle = handle;
  rec.globalCallHandle = globalCall;
  rec.CallingAddress = table.AddString(callingAddress);
  rec.DestAddress = table.AddString(destAddress);
  rec.DeviceName = table.AddString(deviceName);
  rec.dwCallID = callId;
  rec.dwMonitorMode = monitorMode;
  rec.dwTone = tone;
  DWORD r =
      Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineCallStartMonitoringRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(LineCallStartMonitoringRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineChangeIntercomSpeeddialRequest(const CtiLineHandle& handle, const IntercomSpeeddialInfo_t& info,
                                              BYTE overrideFlag, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  LineChangeIntercomSpeeddialRequest rec;
  rec.lineHandle = handle;
  rec.intercomSpeeddialInfo = info;
  rec.bOverrideIntercomSpeeddial = overrideFlag;
  DWORD r =
      Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutLineChangeIntercomSpeeddialRequest(x, out); });
  if (r != 0) return r;
  *request = Built(LineChangeIntercomSpeeddialRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineCallPickupRequest(const CtiLineHandle& handle, DWORD pickupType, const char* pickupDN,
                                 DWORD pickupDNLength, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  LineCallPickupRequest rec;
  JYR_VarDataTable table(5);
  rec.lineHandle = handle;
  rec.dwCallPickupType = pickupType;
  std::string dn = Cut(pickupDN, pickupDNLength);
  if (pickupDN) rec.PickupDN = table.AddString(dn.c_str());
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineCallPickupRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(LineCallPickupRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineSetMessageWaitingRequest(const CtiLineHandle& handle, const char* lineName, DWORD lampMode,
                                        const BYTE flags[4], const DWORD counts[8], CtiRequest* request) {
  CCtiMsgBuffer buffer;
  LineSetMessageWaitingRequest rec;
  JYR_VarDataTable table(LineSetMessageWaitingRequest::VARDATA_CAPACITY);
  rec.lineHandle = handle;
  rec.LineName = table.AddString(lineName);
  rec.dwLampMode = lampMode;
  MessageCountGroup* groups[4] = {&rec.voiceCountInfo[0], &rec.voiceCountInfo[1], &rec.faxCountInfo[0],
                                  &rec.faxCountInfo[1]};
  for (int g = 0; g < 4; ++g) {
    bool present = flags && flags[g];
    groups[g]->bPresent = present ? 1 : 0;
    groups[g]->dwCount1 = present && counts ? counts[2 * g] : 0;
    groups[g]->dwCount2 = present && counts ? counts[2 * g + 1] : 0;
  }
  DWORD r =
      Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineSetMessageWaitingRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(LineSetMessageWaitingRequest::PDU, buffer);
  return 0;
}

DWORD BuildLineSetForwardRequest(const CtiLineHandle& handle, DWORD entryCount, const CtiForwardEntry* entries,
                                 CtiRequest* request) {
  OVQScope scope("BuildLineSetForwardRequest()", halvo::trace::kCategoryGeneral);
  CCtiMsgBuffer buffer;
  LineSetForwardRequest rec;
  JYR_VarDataTable table(LineSetForwardRequest::VARDATA_CAPACITY);
  rec.lineHandle = handle;
  std::unique_ptr<ForwardInfo[]> temp;
  std::string destinations[LineSetForwardRequest::VARDATA_CAPACITY];
  if (entries && entryCount) {
    // Every destination and the array itself need a slot of the table; a
    // forwarding that does not fit is refused rather than sent without it.
    if (entryCount > LineSetForwardRequest::VARDATA_CAPACITY - 1) {
      scope.Error("Too many forward entries: %u (at most %u)", entryCount,
                  unsigned(LineSetForwardRequest::VARDATA_CAPACITY - 1));
      return JYR_RESULT_MESSAGE_TOO_LARGE;
    }
    temp.reset(new (std::nothrow) ForwardInfo[entryCount]);
    if (!temp) return kResultOutOfMemory;
    for (DWORD i = 0; i < entryCount; ++i) {
      temp[i].FwdType = entries[i].dwForwardType;
      destinations[i] = Cut(entries[i].Destination, sizeof entries[i].Destination);
      temp[i].FwdDestn = table.AddString(destinations[i].c_str());
    }
    rec.ForwardInfo = table.AddData(temp.get(), entryCount);
  }
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutLineSetForwardRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(LineSetForwardRequest::PDU, buffer);
  return 0;
}

