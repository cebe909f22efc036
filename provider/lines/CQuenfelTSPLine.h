#pragma once
// One TAPI line of the provider: an ordinary line (one directory number of a
// controlled device), a call park number line or a pickup-group pseudo line.
//
// TAPI knows a line by its live-object handle (hdLine); the line list owns
// the object through a shared owner, and a lookup keeps it alive to the end
// of the request that made it. CTI responses and events reach the line on the
// provider's event thread only; TSPI threads reach it through a guard.
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/LineStructs.h"
#include "platform/tapi/Tspi.h"
#include "provider/cti/session/requests/RequestContext.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/foundation/LiveObjectRegistry.h"
#include "provider/foundation/RecordSlab.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/LineInputsEpoch.h"
#include "provider/lines/BoundedText.h"
#include "provider/lines/LineAttributes.h"
#include "provider/lines/LineProviderTexts.h"
#include "provider/lines/MadeCallRequests.h"

class ICtiSynchronousRequests;
class CQuenfelTSPLineList;
class CQuenfelTSPCall;
class IConferenceLine;
struct CtiCallAddressInfo;
struct CtiRequest;
class CQuenfelTSPCallList;
class OVQScope;
struct CtiCallStateEventData;
struct CtiNewCallEventData;
struct CtiExistingCallEventData;
struct CtiParticipantRecord;
struct CtiPartyInfoChangedData;
struct LineDeviceState;
struct CtiGlobalCallHandleChangedData;
struct CtiCallConferenceStateChangedEventData;
struct CtiCallConferenceEndedEventData;
struct CtiCallEventHandles;
struct CtiSecurityStatusFields;
struct CtiCallAttributeFields;
template <class Extra>
struct CtiCallEventDataOf;
template <size_t N>
struct CtiPrivacyLikeData;
struct CtiResponseData;
struct LineGetInfoResult;
struct CtiLineIntercomData;
struct CtiLineMonitorTerminatedData;
struct CtiLineParkStatusData;
struct CtiCallPickupAlertData;
struct CallAttributeInfo;
struct CtiFailureResponseData;
struct PendingMadeCall;
class CallRequest;
struct CtiForwardIndicationData;
class TapiRequestToken;
class ICtiCompletion;
struct CtiRequest;
class ICtiRequestPort;
struct LINEFORWARDLIST;
class CTapiResponse;
class CTapiResponseFailure;
class ILineDevice;
class ILineProvider;
namespace halvo::features {
struct RedirectFields;
}
namespace halvo::caps {
struct DevCapsImage;
struct AddressCapsImage;
}

inline constexpr DWORD kLineSignature = 0xFFFFC0C0;
// The device name under which call park number lines are opened at the server.
inline constexpr const char* kCtiParkDeviceName = "CtiParkDevice";
// The device-specific status message flag that shows the called party as a call's displayable address.
inline constexpr DWORD kCalledPartyDisplayFlag = 0x40;
// Positions of the line event filter sent with every CTI line open.
inline constexpr size_t kLineEventFilterSize = 39;
inline constexpr size_t kLineEventFilterRing = 2;
// How long MakeCall waits for an out-of-service line to come into service.
inline constexpr DWORD kMakeCallInServiceWaitMs = 5000;
// A LINE_NEWCALL that TAPI refuses is offered again after this delay...
inline constexpr DWORD kPendingLineEventRetryMs = 500;
// ...at most this many times; then the call is given up like one that could
// not be kept.
inline constexpr DWORD kPendingLineEventMaxRetries = 20;
// What CharToCtiDtmf gives for a character that is no DTMF digit.
inline constexpr DWORD kUnknownDtmfCode = 0xFFFFFFFF;

// The TAPI result of a device open that failed on behalf of a line open.
LONG MapDeviceOpenFailure(DWORD deviceOpenResult);
// The TAPI result of a line open that found its device closed meanwhile.
LONG MapDeviceClosedReason(DWORD closeReason);

// An undelivered LINE_NEWCALL that waits for its retry timer.
struct PendingLineEvent {
  DWORD eventType = 1;  // a refused LINE_NEWCALL
  CtiCallHandle ctiCallHandle;
  CtiLineHandle ctiLineHandle;
  DWORD PermLineId = 0;
  DWORD_PTR param1 = 0;  // the call's handle as TAPI was given it
  DWORD_PTR param3 = 0;
  DWORD dwMsg = 0;
  UINT timerId = 0;
  halvo::LiveHandle timerTarget = 0;  // what the timer's user value names
  DWORD retries = 0;
};

// A copy of what a line reports in the device-specific part of its
// capabilities, taken under the line's lock.
struct LineCapsData {
  char partition[64] = {};
  DWORD lineRecordValueA = 0;
  DWORD lineRecordValueB = 0;
  DWORD maxCalls = 0;
  DWORD busyTrigger = 0;
  char lineText[100] = {};
  char16_t lineTextUnicode[100] = {};
  char voiceMailPilotDN[49] = {};
  char lineRecordTextC[49] = {};
  char lineRecordTextD[64] = {};
  bool speedDialOverridden = false;
  IntercomSpeeddialInfo_t speedDialDb;
  IntercomSpeeddialInfo_t speedDialCurr;
};

class CQuenfelTSPLine : public ICallLine, public std::enable_shared_from_this<CQuenfelTSPLine> {
 public:
  // How a request the line files on a call ends for TAPI: its answer (read
  // only once the request is the line's to settle) or the server's refusal
  // or no answer at all (the reason's session result).
  struct FiledRequestEnds {
    std::function<LONG(CTapiApiObject* response)> answered;
    std::function<LONG(DWORD ctiError)> refused;
  };
  // Only the line list creates lines. device is empty for park and pickup lines.
  CQuenfelTSPLine(std::weak_ptr<ILineDevice> device, CQuenfelTSPLineList* lineList,
                  ICtiSynchronousRequests* ctiInterface, const LineAttributes& attributes);
  ~CQuenfelTSPLine() override;
  CQuenfelTSPLine(const CQuenfelTSPLine&) = delete;
  CQuenfelTSPLine& operator=(const CQuenfelTSPLine&) = delete;

  // A second check on a line found by its handle: the object is a live line.
  static bool checkSignature(const CQuenfelTSPLine* line);

  // ---- identity ----
  halvo::LiveHandle GetHandle() const { return m_Handle; }
  void SetHandle(halvo::LiveHandle handle) { m_Handle = handle; }
  HDRVLINE GetTspiHandle() const { return reinterpret_cast<HDRVLINE>(m_Handle); }
  DWORD GetPermLineID() const override { return m_TAPIPermanentLineID; }
  const char* GetDirn() const override { return m_Dirn.c_str(); }
  const char* GetPartition() const override { return m_LinePartition.c_str(); }
  const char* GetLineDisplayName() const { return m_LineDisplayName.c_str(); }
  const char16_t* GetLineDisplayNameUnicode() const { return m_LineDisplayNameUnicode.c_str(); }
  DWORD SetTAPIDeviceID(DWORD id);
  DWORD GetTAPIDeviceID() const override { return m_TapiDeviceID.load(); }
  bool IsTAPIDeviceIDAssigned() const { return m_TapiDeviceIDAssigned.load(); }
  std::shared_ptr<ILineDevice> GetDevice() const { return m_Device.lock(); }
  // The device's shared state (null for a line without one); see LineDeviceState.
  const LineDeviceState* GetDeviceState() const { return m_DeviceState.get(); }
  CQuenfelTSPLineList* GetLineList() const { return m_LineList; }
  ILineProvider* GetProvider() const;
  CQuenfelTSPCallList& GetCallList() { return *m_CallList; }
  HTAPILINE GetHtLine() const { return m_htLine.load(); }
  DWORD GetMaxNumCalls() const { return m_MaxNumCalls.load(); }
  DWORD GetLineType() const { return m_LineType; }
  bool IsIntercomDN() const override { return m_LineType == 1; }
  bool IsParkDN() const override { return m_IsParkDN; }
  bool IsPickupGroupDN() const override { return m_IsPickupLine; }

  // ---- lifecycle ----
  LONG Open(HTAPILINE htLine, LPHDRVLINE lphdLine, DWORD dwTSPIVersion, LINEEVENT lpfnEventProc);
  LONG OpenPostDeviceOpen();
  DWORD CtiLineOpen(const char* deviceName, const char* dn, const BYTE* filter, CtiLineHandle* handle,
                    const char* partition);
  DWORD ReOpenLine();
  LONG Close(bool fireLineClose);
  LONG CloseInactivatedLine(DWORD unused, bool fire);
  // The server closed the line.
  void CloseEvent(DWORD reason);
  void InitiateLineClose();
  void InjectInternalLineCloseEvent();

  // ---- capabilities, status and extension versions (with the capability writers) ----
  // texts: what the provider tells about itself and its server.
  LONG GetDevCaps(DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                  const LineProviderTexts& texts) const;
  // The same from the line's prepared image, rebuilt only when the line, its
  // device, the provider's setting or the texts' stamp changed since.
  LONG GetDevCaps(DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                  const LineProviderTextsSource& texts) const;
  // Inside a read section of the provider's (no lock, no reference): the
  // answer from the published image when its stamps still match (result set,
  // true); false when there is none or it is stale.
  bool CopyPublishedDevCaps(uint64_t textsStamp, DWORD dwExtVersion, LPLINEDEVCAPS lpLineDevCaps,
                            LONG* result) const;
  // The same for LINEADDRESSCAPS.
  LONG GetAddressCaps(DWORD dwAddressID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps,
                      const LineProviderTextsSource& texts) const;
  // Every setter of a value the line's LINEDEVCAPS reports calls it, after the write.
  void NoteCapsChanged() { m_CapsGeneration.fetch_add(1, std::memory_order_acq_rel); }
  uint64_t GetCapsGeneration() const { return m_CapsGeneration.load(std::memory_order_acquire); }
  LONG GetAddressCaps(DWORD dwAddressID, DWORD dwTSPIVersion, DWORD dwExtVersion, LPLINEADDRESSCAPS lpAddressCaps,
                      const LineProviderTexts& texts) const;
  LONG GetAddressID(LPDWORD lpdwAddressID, DWORD dwAddressMode, LPCWSTR lpsAddress, DWORD dwSize) const;
  LONG NegotiateExtVersion(DWORD dwHighVersion, DWORD dwLowVersion, LPDWORD lpdwExtVersion);
  LONG SelectExtVersion(DWORD dwExtVersion);
  LONG GetLineDevStatus(LPLINEDEVSTATUS lpLineDevStatus);
  LONG GetAddressStatus(DWORD dwAddressID, LPLINEADDRESSSTATUS lpAddressStatus);

  // ---- state ----
  bool IsOpen() const override { return m_IsOpen.load(); }
  bool IsInService() const { return m_InService.load(); }
  void SetInService(bool inService);
  bool IsInServiceReported() const { return m_InServiceReported.load(); }
  void SetInServiceReported(bool reported) { m_InServiceReported.store(reported); }
  bool IsCloseInProgress() const { return m_CloseInProgress.load(); }
  CtiLineHandle GetCtiLineHandle() const override;
  bool IsCtiLineHandleValid() const;
  void ResetCtiLineHandle();
  bool IsDelayedDeviceOpen() const { return m_DelayedDeviceOpen.load(); }
  void SetDelayedDeviceOpen(bool on) { m_DelayedDeviceOpen.store(on); }
  bool IsUserRTPControl() const { return m_UserRTPControl.load(); }
  DWORD GetLampMode() const { return m_LampMode.load(); }
  void SetUserRTPControl(bool on) { m_UserRTPControl.store(on); }
  bool IsPerCallPortRegistration() const override { return m_MediaRegisteredPerCall.load(); }
  void SetMediaRegisteredPerCall(bool on) {
    m_MediaRegisteredPerCall.store(on);
    NoteCapsChanged();
  }
  bool IsMediaStreamEventEnabled() const override { return m_MediaStreamEvents.load(); }
  // The device-specific requests about the device's media and its open
  // (types 3, 9, 14, 17, 18, 26; 10, 25 and 38 have their own requests below
  // and in LineMediaRequests.cpp).
  LONG DevSpecificMedia(DWORD type, TapiRequestToken& request, const void* params, DWORD size);
  // An open line of a CTI port switched to third-party mode: the device is
  // opened without media and the line at the server. 0 or a LINEERR_ value.
  LONG OpenCTIPortInThirdPartyMode();
  static bool IsMediaRequestType(DWORD type);
  // Early offer (38), sent on the device's behalf and ended by the line's close.
  LONG DevSpecificEarlyOffer(TapiRequestToken& request, const void* params, DWORD size);
  void ResetIPv6AddressAndMode();
  // The application's IPv6 receive address, port and addressing mode (type 26).
  void SetIPv6AddressAndMode(const BYTE address[16], DWORD port, DWORD mode);
  void GetIPv6AddressAndMode(BYTE address[16], DWORD* port, DWORD* mode) const;
  bool IsCallToneChangedEventEnabled() const override { return m_CallToneEvents.load(); }
  DWORD GetExtVersion() const override { return m_ExtVersion.load(); }
  void SetExtVersion(DWORD version) {
    m_ExtVersion.store(version);
    halvo::calls::LineInputsChanged();
  }
  DWORD GetDeviceCtiOpenMode() const override;
  DWORD GetDeviceType() const override;
  void SetDeviceAndLineStatus(DWORD lineStates, DWORD addressStates);
  DWORD GetLineStatesMask() const { return m_dwSendTheseLineStates.load(); }
  DWORD GetAddressStatesMask() const { return m_AddressStateMask.load(); }
  LONG SetStatusMessages(DWORD dwLineStates, DWORD dwAddressStates);
  LONG SetDefaultMediaDetection(DWORD mediaModes);
  void SetConferenceControllerState(DWORD state) override;
  bool IsConferenceController() const override { return m_ConferenceRole.load() == 1; }
  bool IsConferenceParticipant() const override { return m_ConferenceRole.load() == 2; }
  static DWORD MapOutOfServiceReason(DWORD ctiReason);
  bool IsLineCreateReported() const { return m_LineCreateReported.load(); }
  void SetLineCreateReported(bool reported) { m_LineCreateReported.store(reported); }
  // A copy of the 39-byte event filter the next CTI line open sends.
  void GetEventFilter(BYTE out[kLineEventFilterSize]) const;
  void SetEventFilterByte(size_t position, BYTE value);
  // Wakes the MakeCall calls waiting for the line to come into service.
  void SignalInServiceWaiters();

  // ---- what the line's device tells it (LineDeviceNotices.cpp) ----
  // The device-specific status-message flags the application chose.
  bool IsDevSpecificMsgsFlagOn(DWORD mask) const { return (m_DevSpecificStatusMsgsFlag.load() & mask) == mask; }
  void SetDevSpecificStatusMsgsFlag(DWORD flags) {
    m_DevSpecificStatusMsgsFlag.store(flags);
    halvo::calls::LineInputsChanged();
  }
  // The message-waiting lamp (a CTI lamp mode): LINEDEVSTATE_MSGWAITON or
  // MSGWAITOFF when it changed.
  void SetMessageWaitingLampMode(DWORD ctiLampMode);
  // The device's do-not-disturb status or option, and its state, as the
  // application asked to hear them.
  void LineDNDStatusChangedEvent();
  void LineDNDOptionChangedEvent();
  void LineDeviceStateActiveEvent(DWORD state);
  // Another TAPI line became inactive (1), active (2) or changed its
  // capabilities (3): LINE_LINEDEVSTATE (OTHER, state, its TAPI id).
  bool IsEnabledOtherDeviceStateNotify() const;
  void FireOtherDeviceState(DWORD state, DWORD tapiDeviceId);
  // The line's values a new line information brings; each gives its change
  // bit (4, 8, 16, 32, 32, 64) when the value changed, else 0.
  DWORD UpdateMaxNumCalls(DWORD value);
  DWORD UpdateBusyTrigger(DWORD value);
  DWORD UpdateLineInfoValue(DWORD value);
  DWORD UpdateLineText(const char* text);
  DWORD UpdateLineTextUnicode(const char16_t* text);
  DWORD UpdateVoiceMailPilotDN(const char* dn);
  DWORD UpdateLineAssociatedInfo(const char* voiceMailPilotDN);
  DWORD GetRecordType() const;
  void SetRecordType(DWORD type);
  void SetPickupGroupNumber(const char* number);
  void SetPickupGroupPartition(const char* partition);

  // ---- capability data, line status and feature events (provider/lines/events) ----
  void GetLineCapsData(LineCapsData* out) const;
  // Every bit of mask is set in the provider's BlockDynamicDevCapsData.
  bool IsBlockDynamicDevCapsDataSet(DWORD mask) const;
  // The intercom speed dial the application set last; restored after the
  // line comes back from a lost connection.
  void SetAppIntercomSpeeddial(const IntercomSpeeddialInfo_t& info);
  IntercomSpeeddialInfo_t GetAppIntercomSpeeddial() const;
  LONG RingEvent(const CtiCallHandle& handle);
  LONG LineIntercomSpeeddialChangedEvent(const CtiLineIntercomData& event);
  LONG LineIntercomSpeeddialRestorationFailedEvent();
  // The in-service event's speed-dial part and the lost-connection restoration.
  void InServiceIntercomRefresh(const CtiLineIntercomData& event);
  void LineMonitorTerminatedEvent(const CtiLineMonitorTerminatedData& event);
  LONG ParkStatusEvent(const CtiLineParkStatusData& event);
  LONG PickupAlertEvent(const CtiCallPickupAlertData& event);
  size_t GetParkTransactionCount() const;
  // The line's own information asked for again (worker thread) and its answer
  // (event thread): the message-waiting lamp and the forward destinations.
  void GetInfoRequest();
  void GetInfoResponse(const LineGetInfoResult& info);
  // Sends the application's speed dial again after a lost connection (no
  // TAPI request waits on it); false when it could not leave.
  bool RestoreAppIntercomSpeeddial(const IntercomSpeeddialInfo_t& own);
  // Call feature events: each finds the call by its handle first.
  LONG CallToneChangedEvent(const CtiCallHandle& handle, DWORD tone, DWORD featureId, DWORD codeRequired,
                            DWORD direction);
  void CallSecurityStatusUpdateEvent(const CtiCallHandle& handle, DWORD status);
  void CallMonitoringStartedEvent(const CtiCallHandle& handle);
  void CallMonitoringEndedEvent(const CtiCallHandle& handle, DWORD cause, DWORD clearType);
  void CallAttributeInfoEvent(const CtiCallHandle& handle, const CallAttributeInfo& info);
  void CallRecordingStartedEvent(const CtiCallHandle& handle);
  void CallRecordingEndedEvent(const CtiCallHandle& handle, DWORD cause, DWORD clearType);
  void CallPresentableEvent(const CtiCallHandle& handle, bool presentable);

  // ---- provider settings and services reached through the line ----
  CQuenfelTSPSecureMemMgr* GetSecureMemMgr() const override;
  DWORD GetBlockDynamicData() const override;
  bool IsUseModifiedDNForExternalParty() const override;
  const char* GetLineName() const override { return m_LineDisplayName.c_str(); }
  const char16_t* GetLineNameUnicode() const override { return m_LineDisplayNameUnicode.c_str(); }
  // Bit 0x40 of the device-specific status messages the application asked for.
  bool IsCalledPartyDisplayEnabled() const override { return IsDevSpecificMsgsFlagOn(kCalledPartyDisplayFlag); }
  // Completes a TAPI request by id through the provider's one completion
  // path; the provider's internal ids are dropped.
  void FireAsyncCompletion(DRV_REQUESTID requestId, LONG result);
  static DWORD MapCtiCauseCodetoTspErrorCode(DWORD cause, DWORD clearType);
  void QueueProviderEvent(std::unique_ptr<CTapiApiObject> item) override;
  LONG SilenceDetectionOn(CQuenfelTSPCall& call, DWORD durationMs) override;
  LONG SilenceDetectionOff() override;

  // ---- call-list queries ----
  bool HasConnectedCall() const override;
  bool HasOtherActiveCall(const CQuenfelTSPCall& call) const override;
  bool AllConnectedCallsRemoteInUse() const override;
  // The call of this line with the call leg of the handle (server id not compared).
  std::shared_ptr<CQuenfelTSPCall> FindCallBySCMHandle(const CtiCallHandle& handle) const;
  // The call of this line with that server's call leg: both words compared.
  std::shared_ptr<CQuenfelTSPCall> FindCallOfServer(const CtiCallHandle& handle) const;
  std::shared_ptr<CQuenfelTSPCall> FindCallByCallID(DWORD tapiCallId) const;
  // The call TAPI knows by hdCall when it belongs to this line.
  std::shared_ptr<CQuenfelTSPCall> FindCall(HDRVCALL hdCall) const;
  void RemoveCallEvent(CQuenfelTSPCall& call);

  // ---- line-scope call-control requests ----
  // Both make a call whose request goes out with its completion; the token
  // is moved into it when the request leaves.
  LONG MakeCall(TapiRequestToken& request, HTAPICALL htCall, LPHDRVCALL lphdCall, LPCWSTR lpszDestAddress,
                DWORD dwCountryCode, const LINECALLPARAMS* lpCallParams);
  LONG PrepareCallAddress(LPCWSTR lpszDestAddress, CtiCallAddressInfo* address) const;
  LONG Unpark(TapiRequestToken& request, DWORD dwAddressID, HTAPICALL htCall, LPHDRVCALL lphdCall,
              LPCWSTR lpszDestAddress);

  // ---- line features: forwarding, device-specific requests, device ids ----
  // The request goes out with its completion; the token is moved into it
  // only when it leaves.
  LONG Forward(TapiRequestToken& request, DWORD bAllAddresses, DWORD dwAddressID,
               const LINEFORWARDLIST* lpForwardList);
  // The forwarding the server applies (event thread).
  void SetCFwdIndicationEvent(const CtiForwardIndicationData& indication);
  // The destinations the last indications reported; empty when not forwarded.
  std::string GetForwardDestination(int which) const;
  // lpParams/dwSize: the application's record. hdCall: the call it names, when any.
  LONG DevSpecific(TapiRequestToken& request, DWORD dwAddressID, HDRVCALL hdCall, const void* lpParams,
                   DWORD dwSize);
  LONG DevSpecificFeature(TapiRequestToken& request, DWORD dwFeature, const void* lpParams, DWORD dwSize);
  // Starts monitoring the target line's call from this line: a new call on
  // this line stands for the session. The request id, or the LINEERR_ to return.
  LONG SendStartMonitoringReq(TapiRequestToken& request, CQuenfelTSPLine& target, CQuenfelTSPCall& call, DWORD mode,
                              DWORD tone);
  // The second step (event thread): the session's call is made, takes the
  // handle and is announced, and the request leaves; without a handle, or
  // when it cannot leave, the request ends as one that could not be sent.
  void SendStartMonitoringWithHandle(const std::shared_ptr<TapiRequestToken>& token,
                                     const CtiGlobalCallHandle* global, DWORD ctiError,
                                     const std::function<DWORD(const CtiGlobalCallHandle&, CtiRequest*)>& build);
  // A monitoring session the server refused or never answered: its call,
  // announced to TAPI when the request left, goes idle (event thread).
  void AbandonMonitoringCall(halvo::LiveHandle call);
  bool IsDevSpecificFeatureAvailableOnLine(DWORD feature) const;
  LONG SetDevSpecificMsgsMask(DWORD flags);
  DWORD GetDevSpecificMsgsFlags() const { return m_DevSpecificStatusMsgsFlag.load(); }
  bool IsHoldReversionNotify() const { return m_HoldReversionNotify.load(); }
  bool IsParkStatusEventEnabled() const { return m_ParkStatusEvents.load(); }
  bool IsCallDevSpecificEventEnabled() const { return m_CallDevSpecificEvents.load(); }
  LONG GetID(DWORD dwAddressID, HDRVCALL hdCall, DWORD dwSelect, LPVARSTRING lpDeviceID,
             LPCWSTR lpszDeviceClass) const;

  // ---- call-scope requests, for the call at the index: the request id (or
  // 0 for the synchronous ones) when it went out, else the error; -1 when
  // the index holds no call. The gate reaches them through CallRequests.h,
  // which adds the call's own side of each.
  // Closes the CTI call leg when it should, clears the call's CTI call
  // handle and queues the removal of the call.
  LONG CloseCall(DWORD callIndex);
  // What the call list's bulk closes close a call with: TAPI's close of it.
  static std::function<LONG(CQuenfelTSPCall&)> CloseCallOfList();
  LONG Dial(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
  LONG Drop(DWORD callIndex, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
  LONG Hold(DWORD callIndex, TapiRequestToken& request);
  LONG Unhold(DWORD callIndex, TapiRequestToken& request);
  LONG Redirect(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
  LONG BlindTransfer(DWORD callIndex, TapiRequestToken& request, LPCWSTR destAddress, DWORD countryCode);
  LONG Accept(DWORD callIndex, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
  LONG Answer(DWORD callIndex, TapiRequestToken& request, LPCSTR userUserInfo, DWORD size);
  LONG DirectTransfer(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* consultCall);
  LONG SetupConference(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConfCall, LPHDRVCALL lphdConfCall,
                       HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall, DWORD numParties,
                       const LINECALLPARAMS* callParams);
  LONG PrepareAddToConference(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConsultCall,
                              LPHDRVCALL lphdConsultCall, const LINECALLPARAMS* callParams);
  LONG SetupTransfer(DWORD callIndex, TapiRequestToken& request, HTAPICALL htConsultCall, LPHDRVCALL lphdConsultCall,
                     const LINECALLPARAMS* callParams);
  LONG AddToConference(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* consultCall);
  LONG RemoveFromConference(DWORD callIndex, TapiRequestToken& request);
  LONG Join(DWORD callIndex, TapiRequestToken& request, CQuenfelTSPCall* otherCall, HTAPICALL htConfCall,
            LPHDRVCALL lphdConfCall);
  LONG Park(DWORD callIndex, TapiRequestToken& request, DWORD parkMode, LPCWSTR dirAddress,
            LPVARSTRING nonDirAddress);
  LONG GenerateDigits(const CtiCallHandle& callHandle, DWORD digitMode, LPCWSTR digits, DWORD duration);
  LONG GenerateTone(const CtiCallHandle& callHandle, DWORD tone);

  // ---- completions (event thread) ----
  void LineAsyncFailureResponse(DWORD requestId, const CtiFailureResponseData& failure);
  void CallAsyncResponse(DWORD requestId, const CtiResponseData& response, const CtiCallHandle& callHandle);
  // The switch answered a request that makes a call (make call, unpark).
  void MakeCallResponse(TapiRequestToken& request, halvo::LiveHandle call, const CtiCallHandle& callHandle);
  void MakeCallFailureResponse(TapiRequestToken& request, halvo::LiveHandle call, DWORD ctiError);
  // The conference, join and transfer requests' answers (the call request
  // completion has claimed the request and hands its token on): each moves
  // the calls into the states TAPI's conference model needs and completes.
  // A set-up's failure takes back what it built and completes with result.
  void SetupConferenceResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall,
                               const CtiCallHandle& consultCallHandle, bool rolledOver);
  void SetupConferenceFailureResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall, LONG result);
  void SetupTransferResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall,
                             const CtiCallHandle& consultCallHandle, bool rolledOver);
  // consultAnnounced: the provider told TAPI of the consult call itself
  // (transfer without media): it goes idle before it leaves the list.
  void SetupTransferFailureResponse(TapiRequestToken& request, CQuenfelTSPCall* consultCall, LONG result,
                                    bool consultAnnounced = false);
  void JoinResponse(TapiRequestToken& request, CQuenfelTSPCall& call);
  void JoinFailureResponse(TapiRequestToken& request, CQuenfelTSPCall& call, DWORD ctiError);

  // ---- CTI call and line events (event thread) ----
  void CallStateEvent(const CtiCallStateEventData& event);
  LONG NewCallEvent(const CtiNewCallEventData& event);
  LONG ExistingCallEvent(const CtiExistingCallEventData& event);
  void CallPartyInfoChangedEvent(const CtiPartyInfoChangedData& event);
  // The call's overall security status and its recording and monitoring attributes.
  void CallSecurityStatusUpdateEvent(const CtiCallEventDataOf<CtiSecurityStatusFields>& event);
  void CallAttributeInfoEvent(const CtiCallEventDataOf<CtiCallAttributeFields>& event);
  void CallSelectChangedEvent(const CtiPrivacyLikeData<100>& event);
  void CallPrivacyChangedEvent(const CtiPrivacyLikeData<49>& event);
  void GlobalCallHandleChangedEvent(const CtiGlobalCallHandleChangedData& event);
  // A conference's membership changed on the call the event names.
  void CallConferenceStateChangedEvent(const CtiCallConferenceStateChangedEventData& event);
  // A conference set-up ended: each listed call of this line decides on its held-back IDLE.
  void CallConferenceEndedEvent(const CtiCallConferenceEndedEventData& event);
  // The line as the conference code sees it (kept alive while the view lives).
  std::shared_ptr<IConferenceLine> ConferenceView();
  void CallCloseEvent(const CtiCallHandle& handle);
  void CallFeatureCancelledEvent(const CtiCallHandle& handle);
  void DTMFEvent(const CtiCallHandle& handle, DWORD digit, DWORD tickCount);
  void HoldReversionEvent(const CtiCallHandle& handle);
  // Sending media to the built-in bridge started, or ended with the event's one-byte value.
  void SendMediaToBIBEvent(const CtiCallHandle& handle, bool started, DWORD endValue);
  // The application asked for hold reversions as call device-specific events.
  void SetHoldReversionNotify(bool on) { m_HoldReversionNotify.store(on); }
  void PlayDTMFCompleteEventWorker(const CtiCallHandle& handle, DWORD result);
  void LineInServiceEvent();
  void LineOutOfServiceEvent(DWORD reason);

  // ---- event delivery ----
  // The one way a line event reaches TAPI. True when it was sent or filtered
  // away; false without an event procedure or when TAPI refused a new call.
  // No lock of the line or of a call is held while TAPI's procedure runs.
  bool DeliverLineEvent(HTAPICALL htCall, DWORD dwMsg, DWORD_PTR dwParam1, DWORD_PTR dwParam2, DWORD_PTR dwParam3);
  void FireLineEvent(HTAPICALL htCall, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) override;
  void FireCallState(HTAPICALL htCall, DWORD state, DWORD stateData, DWORD mediaMode) override;
  void FireCallStateConferenced(HTAPICALL htCall, HTAPICALL htConfParent, DWORD mediaMode) override;
  void FireCallDevSpecific(const CtiCallHandle& callHandle, DWORD type, DWORD p2, DWORD p3) override;
  // The same for a call already found.
  void FireCallDevSpecific(const CQuenfelTSPCall& call, DWORD type, DWORD p2, DWORD p3);
  void FireGenerate(HTAPICALL htCall, DWORD terminationMode, DWORD endToEndId, DWORD tickCount) override;
  void FireMonitorToneEvent(HTAPICALL htCall, DWORD appSpecific, DWORD toneListId, DWORD tickCount) override;
  void FireCallInfo(HTAPICALL htCall, DWORD callInfoStates) override;
  // LINE_NEWCALL for a presentable call; a refusal is kept for a retry.
  bool FireNewCall(CQuenfelTSPCall& call);
  void FireLineDevState(DWORD state, DWORD_PTR p2, DWORD_PTR p3);
  void FireLineCloseState(DWORD p2);
  void FireMsgWaitState(DWORD lampMode);
  void FireRing(DWORD ringMode, DWORD ringCount);
  void FireAddressState(DWORD addressId, DWORD state);
  void FireDevSpecificFeature(DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  // LINE_DEVSPECIFIC type 5: a call that existed when the line opened.
  void FireExistingCallNotice(CQuenfelTSPCall& call);
  void FireInService();
  void FireOutOfService(DWORD reason);
  void FireLineClose(DWORD reason);
  void FireDevSpecific(DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3);
  void SendInService();
  void SendOutOfService(DWORD reason);
  void LostCtiConnection();
  void LostCtiConnectionHandlePickup();
  static const char* GetLineEventName(DWORD message);
  // CTI DTMF codes: '0'..'9' 0..9, 'A'..'D' 10..13, '*' 14, '#' 15.
  static DWORD CharToCtiDtmf(char digit);
  static char CtiDtmfToChar(DWORD code);

  // ---- refused new calls ----
  size_t GetTotalPendingLineEvents() const;
  // Replays the kept events (event thread, on the retry timer's item).
  bool FireAllPendingLineEvents();
  bool AbortAllFromPendingLineEventsVector();

 private:
  static void DefaultEventFilter(BYTE filter[kLineEventFilterSize]);
  static void PendingLineEventsCallBack(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);
  void SetCtiLineHandle(const CtiLineHandle& handle);
  // The device name to open the line under: the park device's or the owner's.
  bool DeviceNameForOpen(char name[16]) const;
  void StoreOpenValues(HTAPILINE htLine, LPHDRVLINE lphdLine, LINEEVENT lpfnEventProc);
  void TraceOpened(OVQScope& scope, bool withUnicodeName);
  bool IsFirstPartyDeviceLine() const;
  void ForgetCtiLine(OVQScope& scope, bool sendClose);
  void ClearStatusFlags();
  void ClearOpenValues();
  void FailPendingLineRequests();
  // Closes at the switch a call this line no longer has.
  void CloseCallAtSwitch(const CtiCallHandle& handle);
  void KeepRefusedNewCall(CQuenfelTSPCall& call, DWORD retries);
  void ClosePendingNewCall(const PendingLineEvent& event);
  // Waits for the line to come into service; 0 or the LINEERR_ to return.
  LONG WaitForInService(OVQScope& scope);
  // The call at the index when the request may go to it, else the result to return.
  std::shared_ptr<CQuenfelTSPCall> CallForRequest(DWORD callIndex, LONG* refusal) const;
  // Builds a call request for the call's CTI handle: 0, or the builder's error.
  using CallRequestBuilder = std::function<DWORD(const CtiCallHandle&, CtiRequest*)>;
  // Builds a request that carries a new global call handle: 0, or the builder's error.
  using GlobalCallBuilder = std::function<DWORD(const CtiGlobalCallHandle&, CtiRequest*)>;
  // Sends a request that makes the call, recorded as the call's made-call
  // request: a global call handle is asked for first, and the request is
  // built for it and sent when it comes (SendMadeCallWithHandle). One that
  // cannot leave takes the call out of the list; the request id, or the
  // LINEERR_ to return. noHandleText: the error traced when no handle comes.
  LONG SendMadeCallRequest(OVQScope& scope, TapiRequestToken& request, CQuenfelTSPCall& call,
                           GlobalCallBuilder build, const char* traceName, const char* noHandleText);
  // Asks for a made call's global call handle, the request waiting in the
  // made-call record from before it leaves: 0, or the port's result (then
  // nothing is left waiting).
  DWORD AskForMadeCallsHandle(ICtiRequestPort& port, const std::shared_ptr<PendingMadeCall>& made);
  // The same with the handle asked for before the call is built: the call
  // (newCall: built, set up and handed to TAPI's pointer; null when it could
  // not be) is built while the handle's request is on its way, and whichever
  // of the export and the handle's answer comes second sends the request
  // that carries it. The request id, or the LINEERR_ to return (LINEERR_NOMEM
  // when no call could be built).
  LONG SendMadeCallBeforeItsCall(OVQScope& scope, TapiRequestToken& request,
                                 const std::function<std::shared_ptr<CQuenfelTSPCall>()>& newCall,
                                 GlobalCallBuilder build, const char* traceName, const char* noHandleText);
  // The second step (event thread, or the export when the handle came before
  // its call was built): the call takes the handle and its request leaves;
  // without a handle, or when it cannot leave, the call goes and the request
  // ends as one that could not be sent (from the event thread when onExport).
  void SendMadeCallWithHandle(const std::shared_ptr<PendingMadeCall>& made, const CtiGlobalCallHandle* global,
                              DWORD ctiError, bool onExport = false);
  // Files the request on the call (before it leaves) and sends it through
  // the request port, no lock held, with its completion (CallRequestCompletion.h),
  // which holds the request's token; its answer is routed by the call leg it
  // was sent on. A request that could not leave lapses. 0, or why it did not leave.
  DWORD SendRecordedCallRequest(CQuenfelTSPCall& fileOn, TapiRequestToken& request, DWORD kind,
                                halvo::LiveHandle named, const CtiCallHandle& sentOn, CtiRequest message);
  // What a request that carries its consult call's new global call handle
  // traces (its send, the handle it waits for), and whether its consult
  // call was announced to TAPI (one that ends unsent then goes idle).
  struct ConsultationTexts {
    const char* traceName;
    const char* failedFor;
    const char* allocatedFor;
    bool announced;
  };
  // Files the request on the call and sends it in two steps: a global call
  // handle first, then the request built for it, when the consult call has
  // taken it with its TAPI call id (SendConsultationWithHandle). A request
  // that does not reach the switch ends as the server's refusal would end
  // it, with LINEERR_OPERATIONFAILED. 0, or why the first step did not leave
  // (the request then lapses).
  DWORD SendConsultationRequest(CQuenfelTSPCall& fileOn, TapiRequestToken& request, DWORD kind,
                                halvo::LiveHandle consult, const CtiCallHandle& sentOn, GlobalCallBuilder build,
                                const ConsultationTexts& texts);
  void SendConsultationWithHandle(const std::shared_ptr<CallRequest>& request, const CtiGlobalCallHandle* global,
                                  DWORD ctiError, const GlobalCallBuilder& build, const ConsultationTexts& texts);
  // Files the request on the call and sends it; the line settles it with
  // `ends` once it has taken the record off the call (a close that took it
  // first settled it already). 0, or why it did not leave.
  DWORD SendFiledCallRequest(CQuenfelTSPCall& call, TapiRequestToken& request, CtiRequest message,
                             FiledRequestEnds ends);
  // The provider's request port (null without one).
  ICtiRequestPort* RequestPort() const;
  // The same for the call at the index, the request built for its CTI
  // handle; the request id, or the LINEERR_ to return.
  LONG SendCallRequestThroughPort(OVQScope& scope, DWORD callIndex, TapiRequestToken& request, const char* traceName,
                                  const CallRequestBuilder& build);
  DWORD ConferenceMediaMode() const;
  // The snapshot of an existing call that describes a conference (or the
  // set-up of one): its calls built; false when the call is an ordinary one.
  bool ExistingConferenceEvent(const CtiExistingCallEventData& event, DWORD cause, DWORD selectStatus);
  // An ordinary existing call that is what is left of a conference of two.
  void ExistingTwoPartyConference(CQuenfelTSPCall& call, const CtiExistingCallEventData& event);
  const CtiParticipantRecord* ExistingSelf(const CtiExistingCallEventData& event, size_t count) const;
  // A call joined across lines mirrored on the line that controls the
  // conference before its IDLE; false when this line had to close.
  bool MirrorOnJoinTarget(CQuenfelTSPCall& call);
  // A rebuilt existing call held past its reversion time, as the hold-reversion event tells it.
  void ExistingHoldReversion(const CtiExistingCallEventData& event);
  // The participant is this line (in its hunt member form when asked).
  bool IsControllerLine(const CtiParticipantRecord& controller, bool huntForm) const;
  void TakeExistingOffer(CQuenfelTSPCall& call, const CtiExistingCallEventData& event);
  // A request carried out at once: its token completes with result from the
  // event thread, never from inside the export. The request id.
  LONG QueueCompletion(TapiRequestToken& request, LONG result);
  LONG SendRedirect(DWORD callIndex, TapiRequestToken& request, const halvo::features::RedirectFields& fields,
                    const char* traceName);
  // The handlers of the device-specific request types the line carries out.
  LONG DevSpecificForType(DWORD type, TapiRequestToken& request, HDRVCALL hdCall, const void* params, DWORD size);
  LONG DevSpecificStatusMessages(DWORD flags);
  LONG DevSpecificMessageWaiting(DWORD type, TapiRequestToken& request, const void* params, DWORD size);
  LONG DevSpecificIntercomSpeeddial(TapiRequestToken& request, const void* params, DWORD size);
  LONG DevSpecificPickupCall(TapiRequestToken& request, const void* params, DWORD size);
  // Sends a request built for the port with its completion, nothing of the
  // line locked: the TAPI id, or failure when there is no port or it refuses.
  LONG SendThroughPort(CtiRequest message, std::unique_ptr<ICtiCompletion> completion, DRV_REQUESTID id,
                       LONG failure, const char* what);
  LONG DevSpecificStartMonitoring(TapiRequestToken& request, const void* params, DWORD size);
  // Types 10 and 25: one call's RTP destination, answered by the server.
  LONG DevSpecificSetRtpForCall(DWORD type, TapiRequestToken& request, HDRVCALL hdCall, const void* params,
                                DWORD size);
  LONG DevSpecificSetupTransferWithoutMedia(TapiRequestToken& request, HDRVCALL hdCall, const void* params,
                                            DWORD size);
  // Its second step (event thread): the consult call is made with the
  // handle and announced, and the set-up leaves filed on the initial call.
  void SendTransferWithoutMediaWithHandle(const std::shared_ptr<TapiRequestToken>& token,
                                          halvo::LiveHandle initialCall, const CtiCallAddressInfo& address,
                                          DWORD timeout, const CtiGlobalCallHandle* global, DWORD ctiError);
  LONG DevSpecificAcquisition(DWORD type, TapiRequestToken& request, const void* params, DWORD size);
  // A call TAPI was told of whose request could not leave: it goes idle, so
  // that TAPI closes it rather than keeping a call no server knows.
  void AbandonAnnouncedCall(CQuenfelTSPCall& call);
  // Pickup groups (provider/lines/pseudo): registration makes a pickup line
  // of its own; removal acts on the pickup line.
  LONG DevSpecificPickupGroupRegister(TapiRequestToken& request, const void* params, DWORD size);
  LONG DevSpecificPickupGroupUnregister(TapiRequestToken& request);
  // Park, pickup and intercom lines, and route points without media per call.
  bool RefusesCallMedia() const;

  DWORD m_Signature = kLineSignature;
  const CQuenfelTSPLine* m_Self = this;
  halvo::LiveHandle m_Handle = 0;

  std::weak_ptr<ILineDevice> m_Device;
  std::shared_ptr<const LineDeviceState> m_DeviceState;  // taken from the device at construction
  CQuenfelTSPLineList* const m_LineList;
  ICtiSynchronousRequests* const m_CtiInterface;
  halvo::RecordSlabUnique<CQuenfelTSPCallList> m_CallList;  // beside the line, in the record slab

  // Set once, at construction: the pointers the getters give stay valid.
  halvo::lines::BoundedText<char, 49> m_Dirn;
  halvo::lines::BoundedText<char, 100> m_LineDisplayName;
  halvo::lines::BoundedText<char16_t, 100> m_LineDisplayNameUnicode;
  halvo::lines::BoundedText<char, 64> m_LinePartition;
  DWORD m_TAPIPermanentLineID = 0;
  std::atomic<DWORD> m_MaxNumCalls{0};
  DWORD m_LineType = 0;
  std::atomic<DWORD> m_BusyTrigger{0};
  std::atomic<DWORD> m_LineRecordValueA{0};
  std::atomic<DWORD> m_LineRecordValueB{0};
  // Changed by the server's notices; under m_DataLock.
  halvo::lines::BoundedText<char, 100> m_LineText;
  halvo::lines::BoundedText<char16_t, 100> m_LineTextUnicode;
  halvo::lines::BoundedText<char, 49> m_VoiceMailPilotDN;
  halvo::lines::BoundedText<char, 49> m_LineRecordTextC;
  halvo::lines::BoundedText<char, 64> m_LineRecordTextD;
  // The speed dial of an intercom line: configured, current and the
  // application's own. Most lines never have one, and a provider holds
  // thousands of lines: the record is made when a value is first set.
  // Under m_DataLock.
  struct IntercomSpeeddials {
    IntercomSpeeddialInfo_t db;
    IntercomSpeeddialInfo_t curr;
    IntercomSpeeddialInfo_t app;
  };
  std::unique_ptr<IntercomSpeeddials> m_Intercom;
  // The record's values, or empty ones while there is none (under m_DataLock).
  const IntercomSpeeddialInfo_t& IntercomDb() const;
  const IntercomSpeeddialInfo_t& IntercomCurr() const;
  const IntercomSpeeddialInfo_t& IntercomApp() const;
  IntercomSpeeddials& IntercomRecord();
  bool m_IntercomSpeeddialOverridden = false;  // under m_DataLock
  const bool m_IsParkDN;
  const bool m_IsPickupLine;

  std::atomic<DWORD> m_TapiDeviceID{0};
  std::atomic<bool> m_TapiDeviceIDAssigned{false};
  std::atomic<bool> m_LineCreateReported{false};

  // TAPI's values of the current open.
  std::atomic<HTAPILINE> m_htLine{nullptr};
  std::atomic<LINEEVENT> m_lpfnEventProc{nullptr};
  // Held while an event of a call is checked and handed to TAPI, and while
  // CloseCall takes TAPI's handle from the call: once CloseCall returns, no
  // event of that call reaches TAPI, even one the event thread had begun.
  // The handles TAPI closed last are kept (a few: an event in flight names one
  // of the latest) and taken out again if TAPI hands one out anew.
  std::recursive_mutex m_CallEventDeliveryLock;
  std::vector<HTAPICALL> m_ClosedTapiCalls;  // oldest first; nothing allocated while empty

  std::atomic<bool> m_IsOpen{false};
  std::atomic<bool> m_InService{false};
  std::atomic<bool> m_InServiceReported{false};
  std::atomic<bool> m_CloseInProgress{false};
  std::atomic<bool> m_UserRTPControl{false};
  std::atomic<bool> m_DelayedDeviceOpen{false};
  std::atomic<bool> m_MediaRegisteredPerCall{false};
  std::atomic<bool> m_MediaStreamEvents{false};
  // The application's IPv6 receive address, port and addressing mode for
  // its next user-RTP open (type 26); under m_DataLock.
  BYTE m_RecvIPv6Address[16] = {};
  DWORD m_RecvIPv6Port = 0;
  DWORD m_MediaIPAddressingMode = 0;
  std::atomic<bool> m_CallToneEvents{false};
  std::atomic<bool> m_CallDevSpecificEvents{false};
  std::atomic<bool> m_HoldReversionNotify{false};
  std::atomic<DWORD> m_DevSpecificStatusMsgsFlag{0};
  std::atomic<bool> m_LostCtiConnectionPreviously{false};
  std::atomic<DWORD> m_ExtVersion{0};
  std::atomic<DWORD> m_AddressStateMask{0};
  std::atomic<DWORD> m_dwSendTheseLineStates{0};
  std::atomic<int32_t> m_ConferenceRole{0};
  std::atomic<DWORD> m_LampMode{1};

  std::atomic<bool> m_ParkStatusEvents{false};
  std::atomic<bool> m_DeviceStateEvents{false};
  std::atomic<bool> m_IdleTransferReasonEvents{false};
  std::atomic<bool> m_SpeeddialChangedEvents{false};
  std::atomic<bool> m_DoNotDisturbChangedEvents{false};

  // The prepared LINEDEVCAPS image and the generation of the values it holds.
  std::atomic<uint64_t> m_CapsGeneration{1};
  // Both images under m_DataLock.
  mutable std::shared_ptr<const halvo::caps::DevCapsImage> m_DevCapsImage;
  // The same image for lock-free readers; an image replaced goes only once they have left.
  mutable std::atomic<const halvo::caps::DevCapsImage*> m_PublishedDevCapsImage{nullptr};
  mutable std::shared_ptr<const halvo::caps::AddressCapsImage> m_AddressCapsImage;

  // The forward-all, forward-busy and forward-no-answer destinations, made
  // when the server first names one (most lines are never forwarded); under
  // m_DataLock.
  using ForwardDestinations = std::array<std::string, 3>;
  std::unique_ptr<ForwardDestinations> m_ForwardDestinations;
  // The destinations, or empty ones while none was named.
  const ForwardDestinations& ForwardDestinationsOrNone() const;
  // Keeps one destination; an empty one makes no record.
  void StoreForwardDestination(size_t which, std::string destination);

  // Under m_DataLock.
  CtiLineHandle m_CtiLineHandle;
  BYTE m_EventFilter[kLineEventFilterSize] = {};

  // Guards the make-call requests still waiting for the switch's answer,
  // and the calls closed before it came.
  std::recursive_mutex m_RequestIdLock;
  halvo::lines::MadeCallRequests m_MadeCalls;

  mutable std::recursive_mutex m_PendingLineEventsLock;
  std::vector<PendingLineEvent> m_PendingLineEventsVector;

  // Park transaction id -> the pseudo call that shows it (the call list owns
  // the call); made by the first park status, which only park lines hear.
  // Under m_DataLock.
  using ParkTransactions = std::map<std::string, std::weak_ptr<CQuenfelTSPCall>>;
  std::unique_ptr<ParkTransactions> m_ParkTransactionCallMap;

  // One event per MakeCall waiting for the line to come into service: the
  // in-service event and every close set them; only the waiter closes its own.
  // Under m_DataLock.
  std::vector<HANDLE> m_InServiceWaiters;

  // One lock for the line's own values (texts, speed dials, CTI line handle,
  // event filter, IPv6 media, forward destinations, capability images, park
  // transactions, in-service waiters): a provider holds thousands of lines.
  // Held only to read or write them: nothing is sent, no event fired and no
  // other lock taken under it.
  mutable std::mutex m_DataLock;
};
