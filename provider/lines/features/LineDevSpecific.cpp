// The line's device-specific requests: one dispatcher that admits a record
// only after its type, line kind, version and exact size were checked, the
// handlers of the request types the line carries out, and the do-not-disturb
// feature. A record's fields are read only through bounded reads.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/builders/CallRequests.h"
#include "provider/cti/session/builders/DeviceRequests.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/responses/TapiResponse.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/foundation/ProviderResults.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DevSpecificRules.h"
#include "provider/lines/features/LineDevSpecificRecords.h"
#include "provider/lines/features/LineDevSpecificTypes.h"
#include "provider/lines/features/RedirectFields.h"

using halvo::features::RecordView;
namespace records = halvo::features::records;

namespace {

// Lowest extension version, after masking, at which DevSpecificFeature() offers a feature.
constexpr DWORD kFeatureVersion = kExtVersion8_0;
// The two operations a do-not-disturb record may ask for. The device's GetDNDStatus() is compared
// with the same numbers, so they must stay in step with it.
constexpr DWORD kDndEnable = 1;
constexpr DWORD kDndDisable = 2;
// A longer pickup number is refused, not cut: 24 characters pass and 25 do not.
constexpr size_t kMaxPickupDNChars = 24;

// Sorts the line for the admission rules. The tests run in order and the first match wins; a line
// that matches none of the three counts as Ordinary.
halvo::features::LineKind KindOf(const CQuenfelTSPLine& line) {
  if (line.IsParkDN()) return halvo::features::LineKind::Park;
  if (line.IsPickupGroupDN()) return halvo::features::LineKind::Pickup;
  if (line.IsIntercomDN()) return halvo::features::LineKind::Intercom;
  return halvo::features::LineKind::Ordinary;
}

// Asks for at most width - 1 characters, which keeps one place of the field for a terminator.
// Callers that copy the text into fixed arrays rely on this bound.
std::string TextOf(const RecordView& record, size_t offset, size_t width) {
  std::string text;
  record.Text(offset, width, width - 1, &text);
  return text;
}

// A line request that the server answers with its plain response: a refusal
// or a request that got no answer ends as the line's general path ends it.
class LineRequestCompletion : public ICtiCompletion {
 public:
  // Takes over the token, so the request is answered from here once the completion has been handed
  // to the port.
  explicit LineRequestCompletion(TapiRequestToken token) : m_Token(std::move(token)) {}
  // The response body is not looked at: its arrival as a success is the whole answer.
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Token.Complete(0); }
  void Failed(DWORD ctiError) override { m_Token.Complete(LineRequestFailureResult(ctiError)); }
  // An abandon reason is first turned into a CTI error, so a lost request and a refused one go
  // through the same mapping.
  void Abandoned(CtiAbandonReason reason) override {
    m_Token.Complete(LineRequestFailureResult(CtiAbandonResult(reason)));
  }

 private:
  TapiRequestToken m_Token;
};

// Do-not-disturb of the line's device: the server's answer carries its own
// result; a refusal, or a request that got no answer, is mapped the same way.
class DoNotDisturbCompletion : public ICtiCompletion {
 public:
  explicit DoNotDisturbCompletion(TapiRequestToken token) : m_Token(std::move(token)) {}
  // Arriving as a success only means that the server answered. The result inside the response
  // decides, and it is passed through Failed(), where zero completes the request as done.
  void Succeeded(std::unique_ptr<CTapiApiObject> response) override {
    const auto* answer = dynamic_cast<const CTapiResponse*>(response.get());
    Failed(answer != nullptr ? answer->Head().result : 0);
  }
  // The one place where this request's result is chosen, for good and bad ends alike: 0 stays 0,
  // kCtiErrorDndUnavailable becomes LINEERR_OPERATIONUNAVAIL, and every other error becomes
  // LINEERR_OPERATIONFAILED.
  void Failed(DWORD ctiError) override {
    m_Token.Complete(ctiError == 0                        ? 0
                     : ctiError == kCtiErrorDndUnavailable ? LINEERR_OPERATIONUNAVAIL
                                                           : LINEERR_OPERATIONFAILED);
  }
  void Abandoned(CtiAbandonReason reason) override { Failed(CtiAbandonResult(reason)); }

 private:
  TapiRequestToken m_Token;
};

// The change of an intercom line's speed dial. The application's own setting
// was recorded before the request left; a request that fails forgets it, so
// that it is not restored after a lost connection.
class IntercomSpeeddialCompletion : public ICtiCompletion {
 public:
  // The line is held weakly, so a request still waiting for its answer does not keep a closed line
  // alive.
  IntercomSpeeddialCompletion(TapiRequestToken token, std::weak_ptr<CQuenfelTSPLine> line)
      : m_Token(std::move(token)), m_Line(std::move(line)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Token.Complete(0); }
  void Failed(DWORD ctiError) override { Refused(MapCtiErrorOr(ctiError, LINEERR_OPERATIONFAILED)); }
  void Abandoned(CtiAbandonReason reason) override {
    Refused(MapCtiErrorOr(CtiAbandonResult(reason), LINEERR_OPERATIONFAILED));
  }

 private:
  // Clears the recorded setting before the token is completed, so the application hears of the
  // failure only after the setting is gone. If the line no longer exists there is nothing to
  // clear, and the request is still completed.
  void Refused(LONG result) {
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock()) line->SetAppIntercomSpeeddial(IntercomSpeeddialInfo_t());
    m_Token.Complete(result);
  }

  TapiRequestToken m_Token;
  std::weak_ptr<CQuenfelTSPLine> m_Line;
};

}  // namespace

// Entry for an application's device-specific record. It gathers the line's state and the raw
// record into one rules structure, lets DevSpecificAdmission() judge them, and only then passes
// the type on to DevSpecificForType(). The handlers behind it do not repeat those checks, so
// calling them by another way would skip them.
LONG CQuenfelTSPLine::DevSpecific(TapiRequestToken& request, DWORD dwAddressID, HDRVCALL hdCall,
                                  const void* lpParams, DWORD dwSize) {
  OVQScope scope("CQuenfelTSPLine::DevSpecific()", kCategoryGeneral);
  halvo::features::DevSpecificRequest rules;
  rules.kind = KindOf(*this);
  // A park number line carries nothing but park status events, which only
  // the status-message switch turns on: that one request is admitted there
  // as on any line, every other still refused.
  if (rules.kind == halvo::features::LineKind::Park &&
      RecordView(lpParams, dwSize).Dword(records::kType) == QLDST_SET_STATUS_MSGS) {
    // Only the kind given to the rules changes. The line itself remains a park line, and the
    // address, version, service and size are judged as for any other request.
    rules.kind = halvo::features::LineKind::Ordinary;
  }
  rules.addressId = dwAddressID;
  rules.extVersion = GetExtVersion();
  rules.inService = IsInService();
  rules.params = lpParams;
  rules.size = dwSize;
  // Zero admits the request. Any other value goes back to the application as it is, with the token
  // untouched.
  const LONG refused = halvo::features::DevSpecificAdmission(rules);
  if (refused != 0) {
    scope.Error("Dev specific request refused: type 0x%08X size 0x%08X result 0x%08X",
                RecordView(lpParams, dwSize).Dword(records::kType), dwSize, unsigned(refused));
    return refused;
  }
  const DWORD type = RecordView(lpParams, dwSize).Dword(records::kType);
  return DevSpecificForType(type, request, hdCall, lpParams, dwSize);
}

// Sends an admitted record to its handler. Types that concern the whole line or the provider are
// settled first; the rest need a call, which is looked up once for all of them. A negative return
// refuses the request at once, while the request id means that the result follows later through
// the token.
LONG CQuenfelTSPLine::DevSpecificForType(DWORD type, TapiRequestToken& request, HDRVCALL hdCall, const void* params,
                                         DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificForType()", kCategoryGeneral);
  const RecordView record(params, size);
  const DWORD deviceType = GetDeviceType();
  if (type == QLDST_MSG_WAITING || type == QLDST_MSG_WAITING_DIRN || type == QLDST_SET_MSG_SUMMARY ||
      type == QLDST_SET_MSG_SUMMARY_DIRN) {
    return DevSpecificMessageWaiting(type, request, params, size);
  }
  if (type == QLDST_SET_INTERCOM_SPEEDDIAL) return DevSpecificIntercomSpeeddial(request, params, size);
  if (type == QLDST_CALLPICKUP_CALL) return DevSpecificPickupCall(request, params, size);
  if (type == QLDST_START_CALL_MONITORING) return DevSpecificStartMonitoring(request, params, size);
  if (type == QLDST_SET_RTP_PARAMS_FOR_CALL || type == QLDST_SET_RTP_PARAMS_FOR_CALL_IPV6) {
    return DevSpecificSetRtpForCall(type, request, hdCall, params, size);
  }
  if (type == QLDST_ENABLE_FEATURE_SUPPORT) return DevSpecificEarlyOffer(request, params, size);
  if (type == QLDST_SETUP_TRANSFER_WITHOUT_MEDIA) {
    return DevSpecificSetupTransferWithoutMedia(request, hdCall, params, size);
  }
  // The switches are changed inside the provider and nothing goes to the server. The change is
  // therefore complete on return, and QueueCompletion() supplies the later reply that the
  // application expects for its request id.
  if (type == QLDST_SET_STATUS_MSGS) {
    const LONG result = DevSpecificStatusMessages(record.Dword(records::SetStatusMsgs::flags));
    if (result != 0) return result;
    return QueueCompletion(request, 0);
  }
  if (type == QLDST_SET_DUMP_DATA_FLAG) {
    // Provider-wide switches that filter every other application's events:
    // the provider takes them only when its configuration allows it.
    using S = records::SetDumpDataFlag;
    // SetDataBlockingSwitches() gets a bare array, so the position alone tells it which switch is
    // which. Keep this order in step with the provider.
    const DWORD switches[4] = {record.Dword(S::blockDynamicData), record.Dword(S::blockDynamicDevCapsData),
                               record.Dword(S::callDevSpecificEvtToFire), record.Dword(S::blockDynamicPhoneCapsData)};
    ILineProvider* provider = GetProvider();
    // With no provider the request is refused as unavailable, and no completion is queued.
    const LONG result = provider != nullptr ? provider->SetDataBlockingSwitches(switches) : LINEERR_OPERATIONUNAVAIL;
    if (result != 0) {
      scope.Error("Data-blocking switches not changed [0x%08X]", unsigned(result));
      return result;
    }
    return QueueCompletion(request, 0);
  }
  // Both types share one handler, which treats whatever is not QLDST_ACQUIRE as a release. Another
  // type added to this condition would release the named device.
  if (type == QLDST_ACQUIRE || type == QLDST_DEACQUIRE) return DevSpecificAcquisition(type, request, params, size);
  if (type == QLDST_CALLPICKUP_GROUP_REGISTER) return DevSpecificPickupGroupRegister(request, params, size);
  if (type == QLDST_CALLPICKUP_GROUP_UNREGISTER) return DevSpecificPickupGroupUnregister(request);
  if (IsMediaRequestType(type)) return DevSpecificMedia(type, request, params, size);
  // The remaining types the line carries out act on one of its calls.
  const bool callType =
      type == QLDST_REDIRECT_RESET_ORIG_CALLED || type == QLDST_REDIRECT_SET_ORIG_CALLED ||
      type == QLDST_REDIRECT_FAC_CMC || type == QLDST_BLIND_TRANSFER_FAC_CMC ||
      type == QLDST_REDIRECT_WITH_FEATURE_PRIORITY || type == QLDST_START_CALL_RECORDING ||
      type == QLDST_STOP_CALL_RECORDING || type == QLDST_INTERCOM_TALKBACK || type == QLDST_PLAY_TONE ||
      type == QLDST_START_SEND_MEDIA_TO_BIB || type == QLDST_STOP_SEND_MEDIA_TO_BIB ||
      type == QLDST_UPDATE_MONITOR_MODE || type == QLDST_DIRECT_TRANSFER || type == QLDST_JOIN;
  // Stops other types before a call is looked up, so they are reported as unavailable and not as a
  // bad call handle. A new call type has to be added both to the list above and to the switch
  // below.
  if (!callType) {
    // Media requests come with the media channels.
    scope.Error("Dev specific type %u is not available on this provider", type);
    return LINEERR_OPERATIONUNAVAIL;
  }
  // Device limits are tested before the call handle, so an unsuitable device gets
  // LINEERR_OPERATIONUNAVAIL even when the handle is wrong as well.
  if (type == QLDST_REDIRECT_WITH_FEATURE_PRIORITY && deviceType == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  if ((type == QLDST_START_CALL_RECORDING || type == QLDST_STOP_CALL_RECORDING) && (deviceType == kCtiDeviceTypeRoutePoint || deviceType == kCtiDeviceTypeCtiPort)) {
    return LINEERR_OPERATIONUNAVAIL;
  }
  // Direction 0 or 1 is accepted. A route point can use neither and a CTI port only 1: for a CTI
  // port, direction 0 is refused here and direction 1 goes on to the call lookup. Other devices
  // may use both.
  if (type == QLDST_PLAY_TONE) {
    const DWORD direction = record.Dword(records::PlayTone::toneDirection);
    if (direction > 1) {
      scope.Error("InValid Tone direction - 0x%08X", direction);
      return LINEERR_OPERATIONUNAVAIL;
    }
    if (deviceType == kCtiDeviceTypeRoutePoint || (deviceType == kCtiDeviceTypeCtiPort && direction == 0)) {
      return LINEERR_OPERATIONUNAVAIL;
    }
  }
  // The shared pointer keeps the call object alive until this method returns, even if the call
  // leaves the line's list meanwhile.
  std::shared_ptr<CQuenfelTSPCall> call = FindCall(hdCall);
  if (call == nullptr) {
    scope.Error("Dev Specific - Invalid Call Handle");
    // Talkback reports each of its failures as LINEERR_OPERATIONUNAVAIL, here and after sending;
    // the other types name the bad handle.
    return type == QLDST_INTERCOM_TALKBACK ? LINEERR_OPERATIONUNAVAIL : LINEERR_INVALCALLHANDLE;
  }
  const DWORD index = DWORD(call->GetCallIndex());
  // Common path for requests that need only the call's handle and a few fields. The builders
  // passed in capture the record and this line by reference, so they have to run before this
  // method returns and must not be stored.
  auto sendOnCall = [&](const char* name, const CallRequestBuilder& build) {
    return SendCallRequestThroughPort(scope, index, request, name, build);
  };
  switch (type) {
    case QLDST_REDIRECT_RESET_ORIG_CALLED:
    case QLDST_REDIRECT_SET_ORIG_CALLED:
    case QLDST_REDIRECT_FAC_CMC:
    case QLDST_BLIND_TRANSFER_FAC_CMC:
    case QLDST_REDIRECT_WITH_FEATURE_PRIORITY: {
      // The five redirect types differ only in how these fields are filled; all of them leave
      // through the same SendRedirect() below.
      halvo::features::RedirectFields fields;
      if (type == QLDST_REDIRECT_FAC_CMC || type == QLDST_BLIND_TRANSFER_FAC_CMC) {
        using F = records::RedirectFacCmc;
        fields.destination = TextOf(record, F::destDirn, F::DEST_WIDTH);
        fields.fac = TextOf(record, F::fac, F::CODE_WIDTH);
        fields.cmc = TextOf(record, F::cmc, F::CODE_WIDTH);
        // The authorization code is a secret: only its length is traced.
        scope.Trace(kLevelDetailed, "Dev Specific Params, msgType=%ld, DestDirn=%s, FAC=<%u chars>, CMC=%s",
                    long(type), fields.destination.c_str(), unsigned(fields.fac.size()), fields.cmc.c_str());
      } else {
        // Records 7, 8 and 24 carry the destination in a field of one width.
        static_assert(records::RedirectResetOrigCalled::DEST_WIDTH == records::RedirectSetOrigCalled::DEST_WIDTH &&
                      records::RedirectWithFeaturePriority::DEST_WIDTH == records::RedirectSetOrigCalled::DEST_WIDTH &&
                      records::RedirectResetOrigCalled::destDirn == records::RedirectSetOrigCalled::destDirn);
        fields.destination = TextOf(record,
                                    type == QLDST_REDIRECT_WITH_FEATURE_PRIORITY
                                        ? records::RedirectWithFeaturePriority::destDirn
                                        : records::RedirectSetOrigCalled::destDirn,
                                    records::RedirectSetOrigCalled::DEST_WIDTH);
      }
      // Only this type brings its own original called number. For the others the field keeps its
      // default.
      if (type == QLDST_REDIRECT_SET_ORIG_CALLED) {
        fields.originalCalled = TextOf(record, records::RedirectSetOrigCalled::setOriginalCalledTo,
                                       records::RedirectSetOrigCalled::DEST_WIDTH);
      }
      // Mode 2 goes with the number given in the record, and mode 0 with the redirect that carries
      // FAC and CMC. The remaining three types, reset, blind transfer with codes and feature
      // priority, use mode 1.
      fields.originalCalledMode = type == QLDST_REDIRECT_SET_ORIG_CALLED ? 2 : type == QLDST_REDIRECT_FAC_CMC ? 0 : 1;
      // Together with mode 1 from the line above, these are the values that BlindTransfer() sets,
      // so a blind transfer with codes differs from a plain one only by its codes. Change both
      // places together.
      if (type == QLDST_BLIND_TRANSFER_FAC_CMC) {
        fields.callingSearchSpace = 2;
        fields.reason = 1;
      }
      if (type == QLDST_REDIRECT_WITH_FEATURE_PRIORITY) {
        const DWORD priority = record.Dword(records::RedirectWithFeaturePriority::featurePriority);
        // Priorities 1, 2 and 3 are accepted. The test comes before the value is stored on the
        // call or in the request, so 0 or 4 reaches neither.
        if (priority < 1 || priority > 3) {
          scope.Error("Invalid Feature Priority");
          return LINEERR_OPERATIONFAILED;
        }
        call->SetFeaturePriority(priority);
        fields.featurePriority = priority;
      }
      // Four of the five types are checked here: a conferenced call is refused, and so is a call
      // whose CTI handle is not set, since the server could not be told which call to move.
      // QLDST_REDIRECT_SET_ORIG_CALLED goes straight to SendRedirect().
      if (type != QLDST_REDIRECT_SET_ORIG_CALLED) {
        if (call->GetCtiCallState() == JyrCallState::Conferenced) {
          scope.Error("Dev Specific - Invalid Call State");
          return LINEERR_INVALCALLSTATE;
        }
        if (!call->GetCtiCallHandle().IsSet()) return LINEERR_OPERATIONUNAVAIL;
      }
      return SendRedirect(index, request, fields, "CtiLineCallRedirect");
    }
    case QLDST_START_CALL_RECORDING:
      // Recording can start only on a connected call that is not in use remotely.
      if (call->GetCtiCallState() != JyrCallState::Connected || call->IsRemoteInUse()) {
        scope.Error("No active call on the line");
        return LINEERR_OPERATIONFAILED;
      }
      // Tested after the call state, so a recorded call that is no longer connected gets
      // LINEERR_OPERATIONFAILED, not the special result for a recording already running.
      if (call->IsRecordingInProgress()) {
        scope.Error("Recording already in progress for the call");
        return kResultAlreadyRecording;
      }
      return sendOnCall("StartCallRecording", [&](const CtiCallHandle& h, CtiRequest* message) {
        return BuildCallStartRecordingRequest(GetCtiLineHandle(), h, record.Dword(records::StartCallRecording::tone),
                                              message);
      });
    case QLDST_STOP_CALL_RECORDING:
      // No call state is asked for here; a running recording is the only condition for stopping
      // it.
      if (!call->IsRecordingInProgress()) {
        scope.Error("No recording in progress on this call");
        return LINEERR_OPERATIONFAILED;
      }
      return sendOnCall("StopCallRecording", [&](const CtiCallHandle& h, CtiRequest* message) {
        return BuildCallStopRecordingRequest(GetCtiLineHandle(), h, message);
      });
    case QLDST_INTERCOM_TALKBACK: {
      const LONG r = sendOnCall("CtiLineCallTalkBack", [&](const CtiCallHandle& h, CtiRequest* message) {
        return BuildCallTalkBackRequest(GetCtiLineHandle(), h, message);
      });
      // A request id is positive and passes through unchanged. Any error, whatever its cause, is
      // reported as LINEERR_OPERATIONUNAVAIL.
      return r < 0 ? LINEERR_OPERATIONUNAVAIL : r;
    }
    case QLDST_JOIN: {
      // The calls to join, by their TAPI call ids, all found before anything is sent.
      const DWORD count = record.Dword(records::Join::callIdCount);
      std::vector<CtiCallHandle> handles;
      // The ids lie one after another as DWORDs, so the third one (i = 2) is read at callIds + 8.
      // The handles keep the record's order, and the first id without a call ends the request.
      for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<CQuenfelTSPCall> other =
            FindCallByCallID(record.Dword(records::Join::callIds + sizeof(DWORD) * size_t(i)));
        if (other == nullptr) return LINEERR_INVALCALLHANDLE;
        // The server knows calls by their CTI handles, not by TAPI call ids, hence the
        // translation.
        handles.push_back(other->GetCtiCallHandle());
      }
      return sendOnCall("CtiLineCallJoin", [&](const CtiCallHandle& h, CtiRequest* message) {
        return BuildCallJoinRequest(GetCtiLineHandle(), h, DWORD(handles.size()), handles.data(), message);
      });
    }
    case QLDST_DIRECT_TRANSFER: {
      std::shared_ptr<CQuenfelTSPCall> other =
          FindCallByCallID(record.Dword(records::DirectTransfer::callIdToTransfer));
      if (other == nullptr) return LINEERR_INVALCALLHANDLE;
      // DirectTransfer() gets a plain pointer. The local shared pointer keeps that call alive only
      // for the length of this statement, so the pointer must not be kept for later.
      return DirectTransfer(index, request, other.get());
    }
    case QLDST_PLAY_TONE: {
      // The tone is not sent through sendOnCall because it needs its own handling of the end: the
      // request is filed on the call together with the two functions that turn its outcome into a
      // result.
      CtiRequest message;
      BuildCallPlayToneRequest(GetCtiLineHandle(), call->GetCtiCallHandle(), record.Dword(records::PlayTone::tone),
                               record.Dword(records::PlayTone::toneDirection), &message);
      // The tone's answer carries its own result; any refusal is a failure.
      FiledRequestEnds ends;
      // The server's error code is dropped on purpose, so every refusal looks the same to the
      // application.
      ends.refused = [](DWORD) { return LONG(LINEERR_OPERATIONFAILED); };
      ends.answered = [](CTapiApiObject* response) {
        const auto* answer = dynamic_cast<const CTapiResponse*>(response);
        return answer != nullptr && answer->Head().result != 0 ? LONG(LINEERR_OPERATIONFAILED) : LONG(0);
      };
      // Read before sending, because SendFiledCallRequest() takes the token by reference and the
      // id is still needed for the return value.
      const DRV_REQUESTID requestId = request.Id();
      const DWORD sent = SendFiledCallRequest(*call, request, std::move(message), std::move(ends));
      if (sent != 0) {
        scope.Error("CtiLineCallPlayTone() failed with 0x%08X [%s]", sent, CtiErrorToString(sent));
        return LINEERR_OPERATIONFAILED;
      }
      return static_cast<LONG>(requestId);
    }
    case QLDST_START_SEND_MEDIA_TO_BIB: {
      using B = records::StartSendMediaToBib;
      // The builder takes the calling number before the IVR number, the reverse of the order in
      // which they are read here. Both are strings, so the compiler would not notice a swap.
      const std::string ivr = TextOf(record, B::ivrDN, B::DN_WIDTH);
      const std::string calling = TextOf(record, B::cgpnToIvr, B::DN_WIDTH);
      return sendOnCall("HalvoLineDevSpecificStartSendMediaToBIBRequest",
                        [&](const CtiCallHandle& h, CtiRequest* message) {
                          return BuildCallStartSendMediaToBIBRequest(GetCtiLineHandle(), h, calling.c_str(),
                                                                     DWORD(calling.size()), ivr.c_str(),
                                                                     DWORD(ivr.size()), message);
                        });
    }
    case QLDST_STOP_SEND_MEDIA_TO_BIB:
      return sendOnCall("CtiStopSendMediaToBIBRequest", [&](const CtiCallHandle& h, CtiRequest* message) {
        return BuildCallStopSendMediaToBIBRequest(GetCtiLineHandle(), h, message);
      });
    case QLDST_UPDATE_MONITOR_MODE:
      return sendOnCall("ChalvoLineDevSpecificMonitoringUpdateMode", [&](const CtiCallHandle& h, CtiRequest* message) {
        using U = records::UpdateMonitorMode;
        // The fields are read while the message is built, which works only because sendOnCall uses
        // the builder before the record goes out of reach.
        return BuildCallMonitorUpdateRequest(GetCtiLineHandle(), h, record.Dword(U::monitorMode), record.Dword(U::tone),
                                             message);
      });
    default: return LINEERR_OPERATIONUNAVAIL;
  }
}

// Serves four record types that differ in two independent ways: whose number the lamp belongs to,
// and whether message counts come along. QLDST_SET_MSG_SUMMARY_DIRN has both, and
// QLDST_MSG_WAITING has neither. All four end in the same server request.
LONG CQuenfelTSPLine::DevSpecificMessageWaiting(DWORD type, TapiRequestToken& request, const void* params,
                                                DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificMessageWaiting()", kCategoryGeneral);
  const RecordView record(params, size);
  // The four message-waiting records share the lamp mode's place, and the
  // two with another number the number's.
  static_assert(records::MsgWaiting::lampMode == records::MsgWaitingDirn::lampMode &&
                records::SetMsgSummary::lampMode == records::MsgWaitingDirn::lampMode &&
                records::SetMsgSummaryDirn::lampMode == records::MsgWaitingDirn::lampMode &&
                records::SetMsgSummaryDirn::dirn == records::MsgWaitingDirn::dirn &&
                records::SetMsgSummaryDirn::DIRN_WIDTH == records::MsgWaitingDirn::DIRN_WIDTH);
  // One offset serves all four types, which holds only as long as the assertion above does.
  const DWORD lamp = halvo::features::LampModeToCti(record.Dword(records::MsgWaitingDirn::lampMode));
  const bool otherNumber = type == QLDST_MSG_WAITING_DIRN || type == QLDST_SET_MSG_SUMMARY_DIRN;
  const bool withCounts = type == QLDST_SET_MSG_SUMMARY || type == QLDST_SET_MSG_SUMMARY_DIRN;
  // A record without a number means this line's own.
  const std::string dn = otherNumber
                             ? TextOf(record, records::MsgWaitingDirn::dirn, records::MsgWaitingDirn::DIRN_WIDTH)
                             : std::string(GetDirn());
  using G = records::CountGroup;
  // Zeroed because the builder gets both arrays for every type; a record without counts sends them
  // as all zeros.
  BYTE flags[G::GROUPS] = {};
  DWORD counts[2 * G::GROUPS] = {};
  if (withCounts) {
    // Unlike the lamp mode, the start of the count groups is not assumed to be equal in the two
    // records, so it is chosen by type.
    const size_t first =
        type == QLDST_SET_MSG_SUMMARY ? records::SetMsgSummary::countGroups : records::SetMsgSummaryDirn::countGroups;
    for (size_t g = 0; g < G::GROUPS; ++g) {
      // Each group fills one flag and two neighbouring counts: group 1 is read at first + G::SIZE
      // and goes to flags[1], counts[2] and counts[3].
      const size_t at = first + G::SIZE * g;
      // Any nonzero flag is sent as 1. The counts of a group whose flag is zero are sent as 0,
      // whatever the record holds there.
      flags[g] = record.Dword(at + G::flag) != 0 ? 1 : 0;
      counts[2 * g] = flags[g] ? record.Dword(at + G::firstCount) : 0;
      counts[2 * g + 1] = flags[g] ? record.Dword(at + G::secondCount) : 0;
    }
  }
  CtiRequest message;
  const DWORD built = BuildLineSetMessageWaitingRequest(GetCtiLineHandle(), dn.c_str(), lamp, flags, counts, &message);
  if (built != 0) {
    scope.Error("BuildLineSetMessageWaitingRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  // The id has to be taken while the token is still here: the call below moves the token into the
  // completion, and the order in which a call's arguments are evaluated is not to be relied on.
  const DRV_REQUESTID id = request.Id();
  // Ties the request to this line before the token is given away, so that closing the line ends
  // it.
  request.BindTo(GetHandle());
  return SendThroughPort(std::move(message), std::make_unique<LineRequestCompletion>(std::move(request)), id,
                         LINEERR_OPERATIONFAILED,
                         withCounts ? "SetMessageWaitingIndication() (with msg counts)" : "SetMessageWaitingIndication()");
}

// Changes the speed dial of an intercom line in three steps: the record is copied into a setting,
// the setting is remembered as the application's own, and the request is sent. A failure before
// sending, while sending or in the server's answer leaves no setting remembered by this request.
LONG CQuenfelTSPLine::DevSpecificIntercomSpeeddial(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificIntercomSpeeddial()", kCategoryGeneral);
  const RecordView record(params, size);
  IntercomSpeeddialInfo_t info;
  using S = records::SetIntercomSpeeddial;
  const std::string dn = TextOf(record, S::speeddialDN, S::TEXT_WIDTH);
  const std::string name = TextOf(record, S::speeddialName, S::TEXT_WIDTH);
  // Copies the terminator too. TextOf() returns at most TEXT_WIDTH - 1 characters, so no more than
  // TEXT_WIDTH bytes are written, and the arrays in IntercomSpeeddialInfo_t must be at least that
  // large.
  std::memcpy(info.intercomSpeeddialDN, dn.c_str(), dn.size() + 1);
  std::memcpy(info.intercomSpeeddialName, name.c_str(), name.size() + 1);
  // The name's UTF-16 form is read within its 25 units only.
  const std::u16string unicode = record.Text16(S::unicodeSpeeddialName, S::UNICODE_UNITS);
  std::copy(unicode.begin(), unicode.end(), info.unicodeName);
  // The terminator goes behind the last copied unit, so unicodeName needs one place more than the
  // longest text that Text16() returns.
  info.unicodeName[unicode.size()] = 0;
  CtiRequest message;
  const DWORD built =
      BuildLineChangeIntercomSpeeddialRequest(GetCtiLineHandle(), info, record.Dword(S::overrideSpeeddial) != 0 ? 1 : 0,
                                              &message);
  // Returns before the setting is remembered, so a message that could not be built leaves the
  // earlier setting in place.
  if (built != 0) {
    scope.Error("BuildLineChangeIntercomSpeeddialRequest() return 0x%08X", built);
    return LINEERR_OPERATIONUNAVAIL;
  }
  // The application's own setting: restored when the line comes back from a
  // lost connection. The current setting is the server's to report.
  SetAppIntercomSpeeddial(info);
  // The setting is remembered before this point for a reason: a failure may reach the completion
  // before SendThroughPort() returns and clear the setting there. Remembering it afterwards would
  // bring back a setting that was refused.
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  const LONG result = SendThroughPort(
      std::move(message), std::make_unique<IntercomSpeeddialCompletion>(std::move(request), weak_from_this()), id,
      LINEERR_OPERATIONUNAVAIL, "CtiLineChangeIntercomSpeeddialRequest()");
  // A request that never left changes nothing.
  if (result < 0) SetAppIntercomSpeeddial(IntercomSpeeddialInfo_t());
  return result;
}

// Picks up a call on this line. No existing call is involved, so the request is bound to the line
// and its outcome arrives through LineRequestCompletion.
LONG CQuenfelTSPLine::DevSpecificPickupCall(TapiRequestToken& request, const void* params, DWORD size) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificPickupCall()", kCategoryGeneral);
  const RecordView record(params, size);
  if (GetDeviceType() == kCtiDeviceTypeRoutePoint) return LINEERR_OPERATIONUNAVAIL;
  const DWORD pickupType = record.Dword(records::CallPickup::pickupType);
  // Types 0 to 3 are passed on to the server as they are.
  if (pickupType > 3) {
    scope.Error("InValid Pickup Type - 0x%08X", pickupType);
    return LINEERR_OPERATIONUNAVAIL;
  }
  const std::string dn = TextOf(record, records::CallPickup::pickupDN, records::CallPickup::DN_WIDTH);
  // Refused instead of shortened, since a cut number could pick up from somewhere else. An empty
  // number is let through and sent with length 0.
  if (dn.size() > kMaxPickupDNChars) return LINEERR_INVALADDRESS;
  CtiRequest message;
  const DWORD built = BuildLineCallPickupRequest(GetCtiLineHandle(), pickupType, dn.c_str(), DWORD(dn.size()), &message);
  if (built != 0) {
    scope.Error("BuildLineCallPickupRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  return SendThroughPort(std::move(message), std::make_unique<LineRequestCompletion>(std::move(request)), id,
                         LINEERR_OPERATIONFAILED, "CtiPickupCall()");
}

// Last step shared by the line's own requests. It takes over the message and the completion, and
// returns the request id once the port has accepted them or the caller's failure value if not.
// Acceptance says nothing about the outcome, which reaches the application later through the
// completion.
LONG CQuenfelTSPLine::SendThroughPort(CtiRequest message, std::unique_ptr<ICtiCompletion> completion,
                                      DRV_REQUESTID id, LONG failure, const char* what) {
  OVQScope scope("CQuenfelTSPLine::SendThroughPort()", kCategoryGeneral);
  ILineProvider* provider = GetProvider();
  ICtiRequestPort* port = provider != nullptr ? provider->GetRequestPort() : nullptr;
  // Without a port the completion goes unrun: its token withdraws the id.
  if (port == nullptr) return failure;
  const DWORD sent = port->Send(std::move(message), std::move(completion));
  // The port's error is only traced. The caller chose beforehand which result the application
  // sees, so each request type keeps its own.
  if (sent != 0) {
    scope.Error("%s return 0x%08X", what, sent);
    return failure;
  }
  // The id comes in as a parameter because the token that held it now belongs to the completion.
  return static_cast<LONG>(id);
}

LONG CQuenfelTSPLine::DevSpecificStatusMessages(DWORD flags) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificStatusMessages()", kCategoryGeneral);
  // Every bit is checked before any is applied: a refused request changes nothing.
  const LONG refused = halvo::features::StatusMessageFlagsAdmission(flags, GetExtVersion());
  if (refused != 0) {
    scope.Error("Dev Specific set status messages unavailable : flags 0x%08X Ext Ver = 0x%08X", flags,
                GetExtVersion());
    return refused;
  }
  // Calls that are on hold and already marked as notified get their event at once, so an
  // application that turns the switch on late still learns about them.
  if ((flags & 0x8) != 0) {
    m_HoldReversionNotify.store(true);
    std::vector<CtiCallHandle> held;
    for (const std::shared_ptr<CQuenfelTSPCall>& call : m_CallList->GetCalls()) {
      // Both conditions are needed: a call keeps out of the list if it was notified earlier but
      // has since left the hold state.
      if (call && call->IsHoldReversionNotified() && call->GetCtiCallState() == JyrCallState::Onhold) {
        held.push_back(call->GetCtiCallHandle());
      }
    }
    // Fired after the loop has ended, so nothing that an event sets off can run while the line's
    // calls are being walked.
    for (const CtiCallHandle& h : held) FireCallDevSpecific(h, kCallDevSpecificHoldReversion, 0, 0);
  }
  // These switches are replaced, not added to: a bit missing from the new flags turns its events
  // off. An application has to send every bit it wants to keep with each request.
  m_MediaStreamEvents.store((flags & 0x1) != 0);
  m_CallToneEvents.store((flags & 0x2) != 0);
  // Needs both low bits. Flags 0x1 turn on the media stream events but leave this off; flags 0x3
  // turn on the media stream events, the tone events and this one.
  m_CallDevSpecificEvents.store((flags & 0x3) == 0x3);
  m_ParkStatusEvents.store((flags & 0x80) != 0);
  m_DeviceStateEvents.store((flags & 0x100) != 0);
  m_IdleTransferReasonEvents.store((flags & 0x4) != 0);
  m_SpeeddialChangedEvents.store((flags & 0x10) != 0);
  m_DoNotDisturbChangedEvents.store((flags & 0x20) != 0);
  // The full mask is kept as well, because it also holds bits that have no switch of their own
  // here.
  return SetDevSpecificMsgsMask(flags);
}

// Stores the mask of wanted status messages and reports success in every case, even when it had to
// drop a bit.
LONG CQuenfelTSPLine::SetDevSpecificMsgsMask(DWORD flags) {
  OVQScope scope("CQuenfelTSPLine::SetDevSpecificMsgsMask()", kCategoryGeneral);
  constexpr DWORD kOtherDeviceStateNotify = 0x400;
  // The bit is taken out and the rest of the request still counts: without the memory
  // optimisation, 0x500 is stored as 0x100 and the application gets a normal completion.
  if ((flags & kOtherDeviceStateNotify) != 0 && !IsEMMemoryOptimizationOn()) {
    // Other devices' states are followed only with the memory optimisation.
    flags &= ~kOtherDeviceStateNotify;
    scope.Error("DEVSPECIFIC_OTHER_DEVICE_STATE_NOTIFY requested while EM Memory Optimization is not enabled");
  }
  scope.Trace(kLevelDetailed, "m_DevSpecificStatusMsgsFlag: current: 0x%08X, new: 0x%08X",
              m_DevSpecificStatusMsgsFlag.load(), flags);
  // Stored before LineInputsChanged() is called, so that whatever the call sets off finds the new
  // mask.
  m_DevSpecificStatusMsgsFlag.store(flags);
  halvo::calls::LineInputsChanged();
  return 0;
}

// Do-not-disturb is the only feature on offer, and only on ordinary lines whose device is not a
// route point. Masking the version leaves bits outside kExtVersionMask out of the comparison.
bool CQuenfelTSPLine::IsDevSpecificFeatureAvailableOnLine(DWORD feature) const {
  if ((GetExtVersion() & kExtVersionMask) < kFeatureVersion) return false;
  if (feature != halvo::features::kFeatureDoNotDisturb) return false;
  if (IsParkOrPickupDN() || IsIntercomDN() || GetDeviceType() == kCtiDeviceTypeRoutePoint) return false;
  return true;
}

// Asks the server to switch do-not-disturb on or off for the line's device. This way in does not
// pass through DevSpecificAdmission(), so the feature, service state, pointer and exact record
// size are all checked here before the record is read.
LONG CQuenfelTSPLine::DevSpecificFeature(TapiRequestToken& request, DWORD dwFeature, const void* lpParams,
                                         DWORD dwSize) {
  OVQScope scope("CQuenfelTSPLine::DevSpecificFeature()", kCategoryGeneral);
  if (!IsDevSpecificFeatureAvailableOnLine(dwFeature)) return LINEERR_OPERATIONUNAVAIL;
  if (!IsInService()) {
    scope.Error("line is not in service");
    return LINEERR_RESOURCEUNAVAIL;
  }
  if (lpParams == nullptr) {
    scope.Error("lpParams = NULL");
    return LINEERR_OPERATIONFAILED;
  }
  // The size must match exactly; a longer record is refused as well as a shorter one.
  if (dwSize != halvo::features::kDoNotDisturbRecordSize) {
    scope.Error("dwSize missmatch 0x%08X", dwSize);
    return LINEERR_OPERATIONFAILED;
  }
  const DWORD operation = RecordView(lpParams, dwSize).Dword(records::DoNotDisturbFeature::operation);
  // Everything below relies on the operation being one of these two values.
  if (operation != kDndEnable && operation != kDndDisable) {
    scope.Error("Invalid HalvoDoNotDisturbOperation - %d", int(operation));
    return LINEERR_OPERATIONUNAVAIL;
  }
  // Held as a shared pointer, so the device stays alive while its status is read and the message
  // is built.
  std::shared_ptr<ILineDevice> device = GetDevice();
  if (device == nullptr) return LINEERR_OPERATIONFAILED;
  // Nothing is sent when the device already is in the wanted state: a status of 1 and a request to
  // enable (1) end here with kResultAlreadyInState.
  if (device->GetDNDStatus() == operation) {
    scope.Error("DoNotDisturb feature request failed. Error=0x%08X", unsigned(kResultAlreadyInState));
    return kResultAlreadyInState;
  }
  CtiRequest message;
  // The server takes a yes or no. Only enable (1) and disable (2) get this far, so a false here
  // can only mean disable.
  const DWORD built = BuildDeviceDNDSetRequest(device->GetCtiDeviceHandle(), operation == kDndEnable, &message);
  if (built != 0) {
    scope.Error("BuildDeviceDNDSetRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  // The device's setting, asked for through one of its lines: the line's close ends it.
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  // The id stands for a request under way. DoNotDisturbCompletion gives the final result when the
  // server answers or the request is abandoned.
  return SendThroughPort(std::move(message), std::make_unique<DoNotDisturbCompletion>(std::move(request)), id,
                         LINEERR_OPERATIONFAILED, "DoNotDisturb feature request");
}
