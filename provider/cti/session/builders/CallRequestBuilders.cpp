// Requests that act on one call leg. The asynchronous ones keep the line's
// handle and the call's handle with the request; the digit and tone requests
// of the synchronous exports wait for their answer.
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/RequestBuilderSupport.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallRecordingMessages.h"
#include "provider/cti/wire/messages/LineCallMessages.h"

using namespace ctireq;

namespace {

// The most digits one play-DTMF message carries.
constexpr DWORD kMaxDtmfDigits = (JYR_MESSAGE_BUFFER_SIZE - JyrLayout::CallPlayDTMFRequest::FIXED_END) / 4;

// A message laid out field by field (the digit, tone and park requests):
// the header, then the line's and the call's handles.
std::vector<BYTE> DirectMessage(DWORD total, DWORD pdu, DWORD fixedEnd, const CtiLineHandle& line,
                                const CtiCallHandle& call) {
  std::vector<BYTE> m(total, 0);
  const DWORD fixed = fixedEnd - JYR_HEADER_SIZE;
  const DWORD words[8] = {total - JYR_DUMMY_HEADER_SIZE, 0, JYR_MAGIC_COOKIE, JYR_PROTOCOL_VERSION, pdu,
                          JYR_HEADER_SIZE, fixed, total - fixedEnd};
  for (int i = 0; i < 8; ++i) jyrStore32(&m[4 * i], words[i]);
  jyrStore32(&m[36], line.vormelId);
  jyrStore32(&m[40], line.lineId);
  jyrStore32(&m[44], call.vormelId);
  jyrStore32(&m[48], call.callLegId);
  return m;
}

template <class Record>
Record CallRecord(const CtiLineHandle& line, const CtiCallHandle& call) {
  Record rec;
  rec.lineHandle = line;
  rec.callHandle = call;
  return rec;
}

}  // namespace

DWORD BuildCallPlayDTMFRequest(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits, DWORD rate,
                               CtiRequest* request) {
  // The digits come as a count followed by that many digit values.
  const DWORD count = digits ? digits[0] : 0;
  if (count > kMaxDtmfDigits) return JYR_RESULT_MESSAGE_TOO_LARGE;
  using M = JyrLayout::CallPlayDTMFRequest;
  const DWORD total = DWORD(M::FIXED_END + 4 * size_t(count));
  std::vector<BYTE> m = DirectMessage(total, JyrMsg::CallPlayDTMFRequest, M::FIXED_END, line, call);
  jyrStore32(&m[M::DtmfDigitsArray], DWORD(M::FIXED_END));
  jyrStore32(&m[M::DtmfDigitsArray + 4], 4 * count);
  jyrStore32(&m[M::DtmfDigitsArray + 8], count);
  jyrStore32(&m[M::DtmfDigitsArray + 12], 4);
  jyrStore32(&m[M::dwRate], rate);
  for (DWORD i = 0; i < count; ++i) jyrStore32(&m[M::FIXED_END + 4 * i], digits[1 + i]);
  *request = CtiRequest(JyrMsg::CallPlayDTMFRequest, std::move(m));
  return 0;
}

DWORD BuildCallPlayToneRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone, DWORD direction,
                               CtiRequest* request) {
  using M = JyrLayout::CallPlayToneRequest;
  std::vector<BYTE> m = DirectMessage(M::FIXED_END, JyrMsg::CallPlayToneRequest, M::FIXED_END, line, call);
  jyrStore32(&m[M::dwTone], tone);
  jyrStore32(&m[M::dwToneDirection], direction);
  *request = CtiRequest(JyrMsg::CallPlayToneRequest, std::move(m));
  return 0;
}

DWORD BuildCallParkRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD parkType, const char* parkDN,
                           CtiRequest* request) {
  if (parkType > 1) return CTIERR_INVALID_PARK_TYPE;
  using M = JyrLayout::CallParkRequest;
  size_t dnSize = 0;
  if (parkType == 1) {
    const size_t len = BoundedLength(parkDN);
    if (M::FIXED_END + len + 1 > JYR_MESSAGE_BUFFER_SIZE) return JYR_RESULT_MESSAGE_TOO_LARGE;
    dnSize = parkDN ? len + 1 : 0;
  }
  const DWORD total = DWORD(M::FIXED_END + dnSize);
  std::vector<BYTE> m = DirectMessage(total, JyrMsg::CallParkRequest, M::FIXED_END, line, call);
  jyrStore32(&m[M::dwCallParkType], parkType);
  if (dnSize) {
    jyrStore32(&m[M::CallParkDN], DWORD(M::FIXED_END));
    jyrStore32(&m[M::CallParkDN + 4], DWORD(dnSize));
    std::memcpy(&m[M::FIXED_END], parkDN, dnSize - 1);
  }
  *request = CtiRequest(JyrMsg::CallParkRequest, std::move(m));
  return 0;
}

// Digits and tones are synchronous exports: the application is told at once
// whether the server took them, so these two wait for the answer.
DWORD CCtiInterface::CtiLineCallPlayDTMF(const CtiLineHandle& line, const CtiCallHandle& call, const DWORD* digits,
                                         DWORD rate) {
  OVQScope scope("CCtiInterface::CtiLineCallPlayDTMF()", halvo::trace::kCategoryGeneral);
  CtiRequest request;
  const DWORD built = BuildCallPlayDTMFRequest(line, call, digits, rate, &request);
  if (built != 0) {
    scope.Error("Too many digits: %u (at most %u)", digits ? digits[0] : 0, kMaxDtmfDigits);
    return built;
  }
  CTapiApiObject* response = nullptr;
  const DWORD result = SendSynchronous(std::move(request), &response);
  if (TimedOut(result, scope, "Timeout waiting for PlayDTMFResponse")) return CTIERR_TIMEOUT;
  if (result != 0) return result;
  return ProcessCallPlayDTMFResponse(response);
}

DWORD CCtiInterface::CtiLineCallPlayTone(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                                         DWORD direction) {
  OVQScope scope("CCtiInterface::CtiLineCallPlayTone()", halvo::trace::kCategoryGeneral);
  CtiRequest request;
  BuildCallPlayToneRequest(line, call, tone, direction, &request);
  CTapiApiObject* response = nullptr;
  const DWORD result = SendSynchronous(std::move(request), &response);
  if (TimedOut(result, scope, "Timeout waiting for PlayToneResponse")) return CTIERR_TIMEOUT;
  if (result != 0) return result;
  return ProcessPlayToneResponse(response);
}

template <class Record>
static DWORD BuildMediaRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* mediaDeviceName,
                               DWORD mediaResourceId, DWORD (*put)(Record&, JyrWriter&, const JYR_VarDataTable&),
                               CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<Record>(line, call);
  JYR_VarDataTable table(5);
  rec.MediaDeviceName = table.AddString(mediaDeviceName);
  rec.MediaResourceId = mediaResourceId;
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out, table); });
  if (r != 0) return r;
  *request = Built(Record::PDU, buffer);
  return 0;
}

template <class Record>
static DWORD BuildBaseRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                              DWORD (*put)(Record&, JyrWriter&), CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<Record>(line, call);
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out); });
  if (r != 0) return r;
  *request = Built(Record::PDU, buffer);
  return 0;
}

DWORD BuildCallAcceptRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* mediaDeviceName,
                             DWORD mediaResourceId, CtiRequest* request) {
  return BuildMediaRequest<CallAcceptRequest>(line, call, mediaDeviceName, mediaResourceId,
                                              &jyrPutCallAcceptRequest, request);
}

DWORD BuildCallAnswerRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* mediaDeviceName,
                             DWORD mediaResourceId, CtiRequest* request) {
  return BuildMediaRequest<CallAnswerRequest>(line, call, mediaDeviceName, mediaResourceId,
                                              &jyrPutCallAnswerRequest, request);
}

DWORD BuildCallDialRequest(const CtiLineHandle& line, const CtiCallHandle& call, const char* destAddress,
                           CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallDialRequest>(line, call);
  JYR_VarDataTable table(5);
  rec.DestAddress = table.AddString(destAddress);
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutCallDialRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(CallDialRequest::PDU, buffer);
  return 0;
}

DWORD BuildCallHoldRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallHoldRequest>(line, call, &jyrPutCallHoldRequest, request);
}

DWORD BuildCallRetrieveRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallRetrieveRequest>(line, call, &jyrPutCallRetrieveRequest, request);
}

DWORD BuildCallDisconnectRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallDisconnectRequest>(line, call, &jyrPutCallDisconnectRequest, request);
}

DWORD BuildCallCloseRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallCloseRequest>(line, call, &jyrPutCallCloseRequest, request);
}

namespace {

// Nothing waits for a call's close: its answer is only traced.
class CallCloseCompletion : public ICtiCompletion {
 public:
  explicit CallCloseCompletion(const CtiCallHandle& call) : m_Call(call) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override {}
  void Failed(DWORD ctiError) override {
    OVQScope scope("CallCloseCompletion::Failed()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "close of call 0x%08X refused: 0x%08X", m_Call.callLegId, ctiError);
  }
  void Abandoned(CtiAbandonReason reason) override {
    OVQScope scope("CallCloseCompletion::Abandoned()", halvo::trace::kCategoryGeneral);
    scope.Trace(halvo::trace::kLevelDetailed, "close of call 0x%08X not answered: %s", m_Call.callLegId,
                CtiAbandonReasonText(reason));
  }

 private:
  CtiCallHandle m_Call;
};

}  // namespace

DWORD SendCallClose(ICtiRequestPort& port, const CtiLineHandle& line, const CtiCallHandle& call) {
  OVQScope scope("SendCallClose()", halvo::trace::kCategoryGeneral);
  scope.Trace(halvo::trace::kLevelDetailed, "callHandle being close is, VM Id=%u callLegId=0x%08X", call.vormelId,
              call.callLegId);
  CtiRequest request;
  const DWORD built = BuildCallCloseRequest(line, call, &request);
  if (built != 0) return built;
  return port.Send(std::move(request), std::make_unique<CallCloseCompletion>(call));
}

DWORD BuildCallRedirectRequest(const CtiLineHandle& line, const CtiCallHandle& call, const CtiRedirectFields& fields,
                               CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallRedirectRequest>(line, call);
  JYR_VarDataTable table(10);
  rec.RedirectAddress = table.AddString(fields.redirectAddress);
  rec.SpecifiedOrigCalledAddress = table.AddString(fields.specifiedOrigCalled);
  rec.RedirectReserved = table.AddString(fields.reservedText);
  rec.dwRedirectReserved = fields.reservedWord;
  rec.FAC = table.AddString(fields.fac);
  rec.CMC = table.AddString(fields.cmc);
  rec.dwCallingSearchSpace = fields.callingSearchSpace;
  rec.dwOriginalCalled = fields.originalCalledMode;
  rec.dwRedirectReason = fields.redirectReason;
  const DWORD priority = fields.featurePriority;
  rec.dwFeaturePriority = priority >= 1 && priority <= 3 ? priority : 1;
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutCallRedirectRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(CallRedirectRequest::PDU, buffer);
  return 0;
}

template <class Record>
static DWORD BuildConsultRequest(const CtiLineHandle& line, const CtiCallHandle& call, const CtiCallHandle& other,
                                 DWORD (*put)(Record&, JyrWriter&), CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<Record>(line, call);
  if constexpr (requires { rec.ConsultCallHandle; }) {
    rec.ConsultCallHandle = other;
  } else {
    rec.PartyToDropCallHandle = other;
  }
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out); });
  if (r != 0) return r;
  *request = Built(Record::PDU, buffer);
  return 0;
}

DWORD BuildCallCompleteConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                         const CtiCallHandle& consultCall, CtiRequest* request) {
  return BuildConsultRequest<CallCompleteConferenceRequest>(line, call, consultCall,
                                                            &jyrPutCallCompleteConferenceRequest, request);
}

DWORD BuildCallCompleteTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                       const CtiCallHandle& consultCall, CtiRequest* request) {
  return BuildConsultRequest<CallCompleteTransferRequest>(line, call, consultCall, &jyrPutCallCompleteTransferRequest,
                                                          request);
}

DWORD BuildCallDirectTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                     const CtiCallHandle& consultCall, CtiRequest* request) {
  return BuildConsultRequest<CallDirectTransferRequest>(line, call, consultCall, &jyrPutCallDirectTransferRequest,
                                                        request);
}

DWORD BuildCallRemoveFromConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                           const CtiCallHandle& partyToDrop, CtiRequest* request) {
  return BuildConsultRequest<CallConferenceDropPartyRequest>(line, call, partyToDrop,
                                                             &jyrPutCallConferenceDropPartyRequest, request);
}

DWORD BuildCallJoinRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD callCount,
                           const CtiCallHandle* calls, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallJoinRequest>(line, call);
  JYR_VarDataTable table(5);
  if (calls && callCount) rec.CallInfo = table.AddData(calls, callCount);
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutCallJoinRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(CallJoinRequest::PDU, buffer);
  return 0;
}

// A consultation (conference or transfer) to address.DestAddress on a new
// global call handle; a transfer may keep the consult call without media.
template <class Record>
static DWORD BuildSetupRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                               const CtiGlobalCallHandle& newGlobalCall, const CtiCallAddressInfo& a,
                               DWORD (*put)(Record&, JyrWriter&, const JYR_VarDataTable&), BYTE neverConnectMedia,
                               CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<Record>(line, call);
  JYR_VarDataTable table(5);
  rec.newGlobalCallHandle = newGlobalCall;
  const std::string calling = Cut(a.CallingAddress, sizeof a.CallingAddress);
  const std::string dest = Cut(a.DestAddress, sizeof a.DestAddress);
  rec.CallingAddress = table.AddString(calling.c_str());
  rec.DestAddress = table.AddString(dest.c_str());
  DWORD size = a.dwUserDataSize <= sizeof a.UserData ? a.dwUserDataSize : DWORD(sizeof a.UserData);
  if (size) rec.UserData = table.AddData(a.UserData, size);
  if constexpr (requires { rec.bNeverConnectMediaForConsultCall; }) {
    rec.bNeverConnectMediaForConsultCall = neverConnectMedia;
  }
  DWORD r = Encode(buffer, rec, [&](auto& x, auto& out) { return put(x, out, table); });
  if (r != 0) return r;
  *request = Built(Record::PDU, buffer);
  return 0;
}

DWORD BuildCallSetupConferenceRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                      const CtiGlobalCallHandle& newGlobalCall, const CtiCallAddressInfo& address,
                                      CtiRequest* request) {
  return BuildSetupRequest<CallSetupConferenceRequest>(line, call, newGlobalCall, address,
                                                       &jyrPutCallSetupConferenceRequest, 0, request);
}

DWORD BuildCallSetupTransferRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                    const CtiGlobalCallHandle& newGlobalCall, const CtiCallAddressInfo& address,
                                    BYTE neverConnectMedia, CtiRequest* request) {
  return BuildSetupRequest<CallSetupTransferRequest>(line, call, newGlobalCall, address,
                                                     &jyrPutCallSetupTransferRequest, neverConnectMedia, request);
}

DWORD BuildCallTalkBackRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<LineCallTalkbackRequest>(line, call, &jyrPutLineCallTalkbackRequest, request);
}

DWORD BuildCallStartRecordingRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD tone,
                                     CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallStartRecordingRequest>(line, call);
  rec.dwTone = tone;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutCallStartRecordingRequest(x, out); });
  if (r != 0) return r;
  *request = Built(CallStartRecordingRequest::PDU, buffer);
  return 0;
}

DWORD BuildCallStopRecordingRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallStopRecordingRequest>(line, call, &jyrPutCallStopRecordingRequest, request);
}

DWORD BuildCallStartSendMediaToBIBRequest(const CtiLineHandle& line, const CtiCallHandle& call,
                                          const char* callingNumber, DWORD callingNumberSize, const char* ivrDN,
                                          DWORD ivrDNSize, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallStartSendMediaToBIBRequest>(line, call);
  JYR_VarDataTable table(5);
  if (callingNumber) rec.cgpnToIVR = table.AddData(callingNumber, callingNumberSize);
  if (ivrDN) rec.IVRDN = table.AddData(ivrDN, ivrDNSize);
  DWORD r =
      Encode(buffer, rec, [&](auto& x, auto& out) { return jyrPutCallStartSendMediaToBIBRequest(x, out, table); });
  if (r != 0) return r;
  *request = Built(CallStartSendMediaToBIBRequest::PDU, buffer);
  return 0;
}

DWORD BuildCallStopSendMediaToBIBRequest(const CtiLineHandle& line, const CtiCallHandle& call, CtiRequest* request) {
  return BuildBaseRequest<CallStopSendMediaToBIBRequest>(line, call, &jyrPutCallStopSendMediaToBIBRequest, request);
}

DWORD BuildCallMonitorUpdateRequest(const CtiLineHandle& line, const CtiCallHandle& call, DWORD monitorMode,
                                    DWORD tone, CtiRequest* request) {
  CCtiMsgBuffer buffer;
  auto rec = CallRecord<CallMonitorUpdateRequest>(line, call);
  rec.dwMonitorMode = monitorMode;
  rec.dwTone = tone;
  DWORD r = Encode(buffer, rec, [](auto& x, auto& out) { return jyrPutCallMonitorUpdateRequest(x, out); });
  if (r != 0) return r;
  *request = Built(CallMonitorUpdateRequest::PDU, buffer);
  return 0;
}

