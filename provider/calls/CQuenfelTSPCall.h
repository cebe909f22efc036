#pragma once
// One call leg on one line as TAPI sees it.
//
// TAPI knows the call by its handle (GetHdCall): a number from the process's
// registry of live calls, never reused, so a handle of a removed call finds
// nothing. The call list owns the call through a shared_ptr; every lookup
// returns one, which keeps the call alive to the end of its user's work.
//
// Threads: requests come on the telephony service's threads, CTI events,
// responses and internal requests on the provider's event thread. One
// recursive lock guards the call's data and its records of outstanding
// requests (OutstandingCallRequest.h). The
// line's request families send a call's requests with no call lock held,
// and the TAPI events and completions the call makes through the line leave
// only once the thread holds no call lock (CallEventOutbox.h).
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/VarStruct.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/wire/CtiHandles.h"
#include "provider/foundation/LiveObjectRegistry.h"

class ICallLine;
class OutstandingCallRequest;
class TapiRequestToken;
struct CtiCallStateEventData;

// The call's slot in its line's call list (0 to 999).
using CallIndex = DWORD;

class CQuenfelTSPCall : public std::enable_shared_from_this<CQuenfelTSPCall> {
 public:
  static constexpr DWORD kSignature = 0xFFFFD0D0;

  // Built only by the call list. lineOwner, when given, keeps the line alive
  // for the length of each call operation that reaches it.
  CQuenfelTSPCall(CallIndex callIndex, ICallLine& line, std::weak_ptr<ICallLine> lineOwner = {});
  virtual ~CQuenfelTSPCall();
  CQuenfelTSPCall(const CQuenfelTSPCall&) = delete;
  CQuenfelTSPCall& operator=(const CQuenfelTSPCall&) = delete;

  // True for a pointer to a live call (never reads freed memory).
  static bool checkSignature(const CQuenfelTSPCall* call);
  // The same check for a call its caller already holds alive (found through
  // the live-call registry): no look-up among the live addresses.
  static bool checkHeldSignature(const CQuenfelTSPCall& call) {
    return call.m_Signature == kSignature && call.m_Self == &call;
  }

  // --- Identity.
  // The handle TAPI knows the call by (0 until the call list registered it).
  HDRVCALL GetHdCall() const { return reinterpret_cast<HDRVCALL>(m_Handle); }
  halvo::LiveHandle GetLiveHandle() const { return m_Handle; }
  void SetLiveHandle(halvo::LiveHandle handle) { m_Handle = handle; }
  CallIndex GetCallIndex() const { return m_CallIndex; }
  ICallLine* GetLine() const { return m_Line; }
  DWORD GetTAPIPermanentLineID() const { return m_TAPIPermanentLineID; }
  HTAPICALL GetHtCall() const { return m_htcall.load(std::memory_order_acquire); }
  void SetHtCall(HTAPICALL htCall) { m_htcall.store(htCall, std::memory_order_release); }
  bool HasTapiCallHandle() const { return GetHtCall() != nullptr; }
  // The country code the application gave with the call it made.
  DWORD GetCountryCode() const { return m_CountryCode.load(std::memory_order_relaxed); }
  void SetCountryCode(DWORD code) { m_CountryCode.store(code, std::memory_order_relaxed); }
  // Cut the call off from its line when the line goes before the call's
  // last user: later requests are refused and nothing is fired.
  void DetachLine();
  // The line, kept alive for the caller's use; null once detached, and for
  // a call built without an owner of its line.
  std::shared_ptr<ICallLine> HoldLine() const;

  // --- CTI state (readable from any thread without the lock).
  DWORD GetCtiCallState() const { return m_CtiCallState.load(std::memory_order_acquire); }
  void SetCtiCallState(DWORD state) { m_CtiCallState.store(state, std::memory_order_release); }
  DWORD GetCause() const { return m_Cause; }
  void SetCause(DWORD cause) { m_Cause = cause; }
  DWORD GetReason() const { return m_Reason; }
  DWORD GetDisconnectMode() const { return m_DisconnectMode; }

  // --- Call states (event thread).
  void CallStateEvent(DWORD ctiState, DWORD cause, DWORD reason, bool remoteInUse, DWORD callSelectStatus,
                      bool privacy, bool presentation, bool consultRolledOver);
  // The TAPI form of the present CTI state without side effects; false only for state 11.
  bool GetTapiCallStateFromCtiCallState(DWORD* tapiState, DWORD* stateData, DWORD* mediaMode) const;
  void FireCallState(DWORD tapiState, DWORD stateData, DWORD mediaMode);
  void FireCallState_Conferenced(HTAPICALL htConfParent, DWORD mediaMode);
  // The media mode of every fired state.
  DWORD GetMediaMode() const;
  // The same for a caller that already holds the call's line.
  static DWORD MediaModeOn(const ICallLine& line);
  void CallCloseEvent();
  void CallFeatureCancelledEvent();
  DWORD SetTapiCallID(const CtiGlobalCallHandle& handle);
  // Recomputes the TAPI side of the call information and fires LINE_CALLINFO for what changed.
  void UpdateTspCallInfo();

  // --- TSPI requests.
  LONG GetCallInfo(LINECALLINFO* info);
  // Inside a read section, without the call's lock: answers as GetCallInfo
  // would from the image an earlier GetCallInfo published, while nothing it
  // was read from has changed and info holds all of it; false leaves info
  // untouched and the caller takes GetCallInfo.
  bool CopyPublishedCallInfo(LINECALLINFO* info, LONG* result) const;
  LONG GetCallStatus(LINECALLSTATUS* status);
  LONG GetCallStatusForParkandPickupDNs(LINECALLSTATUS* status);

  // --- The call's side of the requests the line's request families send
  // for it: each checks and marks the call's own state; the family sends.
  // 0 when the call has a CTI call handle to send a request on.
  LONG CheckCtiHandle() const;
  // A drop: *send is set when the drop is to go to the switch (the call is
  // then marked drop-pending); else the result is the request id (the
  // request completed at once) or the error. An empty token is the
  // provider's own drop. DropNotSent takes the mark back.
  LONG BeginDrop(TapiRequestToken& request, bool* send);
  void DropNotSent();
  // A close: false when the call is already closing.
  bool BeginClose();
  // Digit and tone generation, one at a time: 0, or the error; the Not
  // Started forms take the mark back when the request did not go out.
  LONG BeginDigitGeneration(DWORD endToEndId, LPCWSTR digits);
  void DigitGenerationNotStarted();
  void BeginToneGeneration(DWORD endToEndId);
  void ToneGenerationNotStarted();
  // A drop for want of an answer (the provider's own request): its
  // DISCONNECTED reports no answer. False takes the mark back.
  void SetNoAnswerDisconnect(bool on);
  LONG SetMonitorDigitsMode(DWORD digitModes);
  LONG MonitorTones(DWORD toneListId, const LINEMONITORTONE* toneList, DWORD numEntries);

  // --- Events (event thread).
  void GenerateDigitsComplete(DWORD ctiResult);
  void GenerateToneComplete();
  void CallToneChangedEvent(DWORD tone, DWORD featureId, DWORD codeRequired, DWORD fourthWord);
  void SilenceDetectEvent(DWORD tickCount);
  void SendCallDevSpecific();

  // --- Records of the requests outstanding on the call. They hold no id and
  // complete nothing: each request settles itself (OutstandingCallRequest.h).
  // Filed before the request leaves; a record whose request is gone lapses.
  void FileRequest(std::weak_ptr<OutstandingCallRequest> request);
  void UnfileRequest(const OutstandingCallRequest* request);
  // True when a request of that kind (CTI message number) is outstanding.
  bool HasOutstandingRequestOfKind(DWORD kind) const;
  size_t GetOutstandingRequestCount() const;
  // Moves the source's records to this call (a conference gave it its leg).
  void TakeOutstandingRequestsOf(CQuenfelTSPCall& source);
  // Asks every request outstanding on the call to end, once (the call goes).
  void EndOutstandingRequests();

  // --- No-answer timer.
  LONG SetNoAnswerTimeout(DWORD seconds);
  DWORD GetNoAnswerTimeoutMs() const { return m_NoAnswerTimeoutMs; }
  bool IsNoAnswerTimerRunning() const;
  bool UsesNoAnswerDisconnectReason() const { return m_UseNoAnswerDisconnectReason; }

  // --- Flags and plain values other parts of the provider read or set.
  bool IsDropPending() const { return m_DropPending; }
  void SetDropPending(bool pending) { m_DropPending = pending; }
  bool IsClosePending() const { return m_ClosePending; }
  bool IsRemoteInUse() const { return m_RemoteInUse; }
  void SetRemoteInUse(bool on) { m_RemoteInUse = on; }
  DWORD GetCallSelectStatus() const { return m_CallSelectStatus; }
  void SetCallSelectStatus(DWORD status) { m_CallSelectStatus = status; }
  bool GetCallPrivacyStatus() const { return m_CallPrivacyStatus; }
  void SetCallPrivacyStatus(bool on) { m_CallPrivacyStatus = on; }
  DWORD GetFeaturePriority() const { return m_FeaturePriority; }
  void SetFeaturePriority(DWORD priority) { m_FeaturePriority = priority; }
  bool IsCallPresentable() const { return m_CallPresentable; }
  void SetCallPresentable(bool on) { m_CallPresentable = on; }
  bool IsHoldReversionNotified() const { return m_HoldReversionNotified; }
  void SetHoldReversionNotified(bool on) { m_HoldReversionNotified = on; }
  DWORD GetIdleProcessingState() const { return m_idleProcessingState; }
  void SetIdleProcessingState(DWORD state) { m_idleProcessingState = state; }
  void SetDeferredSecurityStatus(DWORD status) { m_DeferredSecurityStatus = status; }
  DWORD GetDeferredSecurityStatus() const { return m_DeferredSecurityStatus; }
  void SetSetupConferencePendingState(DWORD state) { m_SetupConferencePendingState = state; }
  DWORD GetSetupConferencePendingState() const { return m_SetupConferencePendingState; }
  bool IsRecordingInProgress() const { return m_RecordingInProgress; }
  void SetRecordingInProgress(bool on) { m_RecordingInProgress = on; }
  bool IsMonitoringCall() const { return m_MonitoringCall; }
  void SetMonitoringCall(bool on) { m_MonitoringCall = on; }
  DWORD GetRingCount() const { return m_RingCount; }
  DWORD IncrementRingCount() { return ++m_RingCount; }
  DWORD GetProgressCause() const { return m_ProgressCause; }
  bool IsDigitModeMonitored(DWORD mode) const { return (m_MonitoredDigitModes & mode) != 0; }
  DWORD GetSilenceDetectionState() const { return m_SilenceDetectionState; }
  bool IsConferenceHoldBack() const { return m_ConferenceHoldBack; }
  void SetConferenceHoldBack(bool on) { m_ConferenceHoldBack = on; }
  // The line of the device that controls the conference this call was
  // joined into across lines: its IDLE, when it comes, is mirrored there
  // first. Held weakly: the line may close meanwhile.
  std::shared_ptr<ICallLine> GetJoinTargetLine() const { return m_JoinTargetLine.lock(); }
  void SetJoinTargetLine(std::weak_ptr<ICallLine> line) { m_JoinTargetLine = std::move(line); }
  // The IDLE call-state event kept while the line defers it.
  const CtiCallStateEventData& GetSavedCallStateEvent() const;
  void SetSavedCallStateEvent(const CtiCallStateEventData& event);

  // --- Conference links (the conference Parts drive them; kept as plain data).
  std::shared_ptr<CQuenfelTSPCall> GetConfParentCall() const { return m_ConfParentCall.lock(); }
  void SetConfParentCall(CQuenfelTSPCall* parent);
  bool IsConfParent() const { return m_ConfParentFlag; }
  void SetConfParentFlag(bool on) { m_ConfParentFlag = on; }
  bool IsMemberOf2PartyConf() const { return m_MemberOf2PartyConfFlag; }
  void SetMemberOf2PartyConfFlag(bool on) { m_MemberOf2PartyConfFlag = on; }
  bool IsConferenceConsultCall() const { return m_ConferenceConsultCallFlag; }
  void SetConferenceConsultCallFlag(bool on) { m_ConferenceConsultCallFlag = on; }
  CQuenfelTSPCall* AddConfMemberCall(CQuenfelTSPCall* call);
  std::shared_ptr<CQuenfelTSPCall> GetLastConfMemberCall() const;
  void RemoveLastConfMemberCall();
  size_t GetConfMemberCount() const;
  std::vector<std::shared_ptr<CQuenfelTSPCall>> GetConfMemberCalls() const;
  void ClearConfMemberCalls();
  // The parent's first member, when the parent and that member are live.
  static std::shared_ptr<CQuenfelTSPCall> GetConfOrigCall(const CQuenfelTSPCall* confParent);
  // Set by the event thread, read and moved by TSPI threads (a conference
  // set up, a call's features): under the call's lock, as the moves are.
  DWORD GetConferenceParticipantType() const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ConferenceParticipantType;
  }
  void SetConferenceParticipantType(DWORD type) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ConferenceParticipantType = type;
  }
  bool IsAdvanceAdhocConferenceEnabled() const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_AdvanceAdhocConferenceEnabled;
  }
  void SetAdvanceAdhocConferenceEnabled(bool on) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_AdvanceAdhocConferenceEnabled = on;
  }
  // Read by TSPI threads (removing a party) while the event thread sets it: under the call's lock.
  CtiCallHandle GetConfParticipantCallHandle() const {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ConfParticipantCallHandle;
  }
  void SetConfParticipantCallHandle(const CtiCallHandle& handle) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_ConfParticipantCallHandle = handle;
  }
  const char* GetLocalConferenceBridgeId() const { return m_LocalConferenceBridgeId; }
  const char* GetLocalConferenceBridgeName() const { return m_LocalConferenceBridgeName; }
  void SetLocalConferenceBridgeId(const char* text);
  void SetLocalConferenceBridgeName(const char* text);

  // --- Call data (forwarders into the call information).
  CTspCallInfo& GetTspCallInfo() { return m_CallInfo; }
  const CTspCallInfo& GetTspCallInfo() const { return m_CallInfo; }
  CtiCallHandle GetCtiCallHandle() const;
  void SetCtiCallHandle(const CtiCallHandle& handle);
  void ClearCtiCallHandle();
  CtiGlobalCallHandle GetCtiGlobalCallHandle() const;
  void SetCtiGlobalCallHandle(const CtiGlobalCallHandle& handle);
  void SetCtiCallOrigin(DWORD origin);
  DWORD GetCtiCallReason() const;
  void SetCtiCallReason(DWORD reason);
  void SetCtiCallingParty(const char* unmodifiedNumber, const char* number, const char* name, const char* partition,
                          DWORD numberType, const char* huntMemberDN, const char* huntMemberPartition);
  void SetCtiCalledParty(const char* unmodifiedNumber, const char* number, const char* name, const char* partition,
                         DWORD numberType, const char* huntMemberDN, const char* huntMemberPartition,
                         bool reportMember);
  void SetCTICallingPartySIPDNInfo(const PartyDNSIPInfo& info);
  void SetCTICalledPartyDNSIPInfo(const PartyDNSIPInfo& info);
  void SetCtiCallingPartyPI(DWORD numberPI, DWORD namePI);
  void SetCtiCalledPartyPI(DWORD numberPI, DWORD namePI);
  void SetCtiCallingPartyNameUnicode(const char16_t* name);
  void SetCtiCalledPartyNameUnicode(const char16_t* name);
  void SetCtiOriginalCalledPartyInfo(const char* number, const char* name);
  void SetCtiUnmodifiedOriginalCalledParty(const char* number);
  void SetCtiCallSecurityStatus(DWORD status);
  DWORD GetCtiCallSecurityStatus() const;
  DWORD GetTapiCallSecurityStatus() const;
  void SetCtiUniqueCallRefID(const char* text);
  void SetCtiCallAttributeBitMask(DWORD mask);
  bool IsCallAttributeBit5Set() const;
  void SetCtiOwnBridgeParticipantID(const char* text);
  void SetCtiRemoteBridgeParticipantID(const char* text);
  void SetCtiTransmissionIPv6Address(const uint8_t* address16);
  void SetCtiReceptionIPv6Address(const uint8_t* address16);
  void SetTransmissionIPv6Address(const uint8_t* address16);
  void SetReceptionIPv6Address(const uint8_t* address16);
  DWORD SetDSCPInfo(DWORD dscp);
  DWORD GetDSCPValue() const;
  DWORD SetSRTPinfo(SRTPKeyInfo info);
  SRTPKeyInfo GetSRTPinfo(DWORD rtpType) const;
  void RemoveCTICallAttributeInfo(DWORD type);
  void CopyCtiCallInfo(const CTspCallInfo& source);
  // The names, locales, SIP records, number types, addresses and attributes a
  // CTI call event carries, taken under the call's lock (before UpdateTspCallInfo).
  template <class EventData, class... More>
  void TakeCallInfoExtensions(const EventData& event, More... more) {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_CallInfo.Update(event, more...);
  }

  // --- Media bookkeeping of the device's media and key events.
  void SetStartTransmissionEvtFlag(bool on) { m_StartTransmissionEvt = on; }
  void SetStartReceptionEvtFlag(bool on) { m_StartReceptionEvt = on; }
  void SetCallTransmissionKeyEvtFlag(bool on) { m_TransmissionKeyEvt = on; }
  void SetCallReceptionKeyEvtFlag(bool on) { m_ReceptionKeyEvt = on; }
  bool GetStartTransmissionEvtFlag() const { return m_StartTransmissionEvt; }
  bool GetStartReceptionEvtFlag() const { return m_StartReceptionEvt; }
  bool GetCallTransmissionKeyEvtFlag() const { return m_TransmissionKeyEvt; }
  bool GetCallReceptionKeyEvtFlag() const { return m_ReceptionKeyEvt; }
  void SetPendingTransmissionParams(DWORD address, DWORD port, DWORD packetSizeMs, DWORD dscp);
  void GetPendingTransmissionParams(DWORD* address, DWORD* port, DWORD* packetSizeMs, DWORD* dscp) const;
  void SetPendingReceptionParams(DWORD address, DWORD port, DWORD packetSizeMs);
  void GetPendingReceptionParams(DWORD* address, DWORD* port, DWORD* packetSizeMs) const;

  // --- Copies between calls (conference building and calls re-created on another line).
  // Moves the source call's CTI leg identity to target and clears it on source.
  static void MoveCallInfoForConference(CQuenfelTSPCall& target, CQuenfelTSPCall& source);
  // Copies the source's state into a new call; the new call's close, drop and
  // generation state stay its own (cleared), and it holds no timer.
  static void CopyCallMemberVar(CQuenfelTSPCall& target, const CQuenfelTSPCall& source);
  static void ResetCallMemberVars(CQuenfelTSPCall& call);
  static void CopyCallAttributeInfoToConferenceParent(CQuenfelTSPCall& parent, const CQuenfelTSPCall& original);

  // The call's lock (recursive). Scoped guards only; see CallEventOutbox.h.
  std::recursive_mutex& Lock() const { return m_Lock; }

 private:
  struct LineRef;
  // The line, kept alive for the caller's use; null once detached.
  LineRef UseLine() const;
  // Completes a request the call ends by itself, once the thread holds no call lock.
  static void CompleteWhenUnlocked(TapiRequestToken& request, LONG result);
  void StartNoAnswerTimer();
  void StopNoAnswerTimer();
  static void NoAnswerTimerFired(UINT timerId, UINT message, DWORD_PTR user, DWORD_PTR, DWORD_PTR);

  // The conference cascades of CallStateEvent (CallStateConference.cpp): what
  // a state of a conference parent or member call does to the other calls.
  struct StateEventArgs {
    DWORD oldState, oldReason, cause, reason, callSelectStatus, mediaMode, disconnectMode;
    bool remoteInUse, privacy;
  };
  void ParentGoesIdle(const StateEventArgs& e);
  // Whether the call's own CONNECTED is replaced (by IDLE when the set-up collapsed into the original call).
  void ParentConnected(const StateEventArgs& e, DWORD* tapiState, DWORD* stateData);
  void MemberPutOnHold(const StateEventArgs& e);
  // The conference set-up failed (OnHold with reason 18).
  void ConferenceSetupFailed(const StateEventArgs& e);
  // Returns false when the call's own DISCONNECTED is not to be fired.
  bool DisconnectedInConference(const StateEventArgs& e);
  static void SetStateOf(CQuenfelTSPCall& call, DWORD state, DWORD cause, bool remoteInUse, DWORD selectStatus,
                         bool privacy);

  DWORD m_Signature = kSignature;
  const CQuenfelTSPCall* m_Self = this;
  halvo::LiveHandle m_Handle = 0;
  mutable std::recursive_mutex m_Lock;

  std::atomic<DWORD> m_CtiCallState{0};
  DWORD m_Cause = 0;
  DWORD m_Reason = 99;
  std::weak_ptr<CQuenfelTSPCall> m_ConfParentCall;
  std::vector<std::weak_ptr<CQuenfelTSPCall>> m_ConfMemberCallVector;
  std::atomic<HTAPICALL> m_htcall{nullptr};
  std::atomic<DWORD> m_CountryCode{0};
  bool m_ConfParentFlag = false;
  bool m_MemberOf2PartyConfFlag = false;
  bool m_ConferenceConsultCallFlag = false;
  char m_LocalConferenceBridgeId[49] = {};
  char m_LocalConferenceBridgeName[100] = {};
  bool m_ConferenceHoldBack = false;
  std::unique_ptr<CtiCallStateEventData> m_SavedCallStateEvent;
  bool m_UseNoAnswerDisconnectReason = false;
  bool m_ClosePending = false;
  bool m_DropPending = false;
  DWORD m_RingCount = 0;
  const CallIndex m_CallIndex;
  DWORD m_NoAnswerTimeoutMs = 0;
  // Written under the call's lock; the timer thread only reads it.
  std::atomic<UINT> m_NoAnswerTimerID{0};
  DWORD m_dwToneListID = 0;
  // A generation is running while its flag is set; any end-to-end id, 0 included, is the application's.
  bool m_ToneGenerationRunning = false;
  DWORD m_ToneEndToEndId = 0;
  bool m_DigitGenerationRunning = false;
  DWORD m_DigitsEndToEndId = 0;
  DWORD m_MonitoredDigitModes = 0;
  LINEMONITORTONE m_MonitoredTone{};
  DWORD m_SilenceDetectionState = 0;  // 0 off, 1 on at the line, 2 asked for, waiting for CONNECTED
  ICallLine* m_Line;
  std::weak_ptr<ICallLine> m_LineOwner;
  bool m_HasLineOwner;
  std::atomic<bool> m_LineDetached{false};
  const DWORD m_TAPIPermanentLineID;
  DWORD m_DisconnectMode = 0;
  CTspCallInfo m_CallInfo;
  std::vector<std::weak_ptr<OutstandingCallRequest>> m_Outstanding;
  bool m_RemoteInUse = false;
  DWORD m_CallSelectStatus = 0;
  DWORD m_ProgressCause = 0;
  bool m_CallPrivacyStatus = false;
  bool m_HoldReversionNotified = false;
  bool m_StartTransmissionEvt = false;
  bool m_StartReceptionEvt = false;
  bool m_TransmissionKeyEvt = false;
  bool m_ReceptionKeyEvt = false;
  DWORD m_PendingTxAddress = 0, m_PendingTxPort = 0, m_PendingTxPacketSize = 0, m_PendingTxDscp = 0;
  DWORD m_PendingRxAddress = 0, m_PendingRxPort = 0, m_PendingRxPacketSize = 0;
  bool m_AdvanceAdhocConferenceEnabled = false;
  DWORD m_SetupConferencePendingState = 0;
  DWORD m_DeferredSecurityStatus = 1;
  bool m_RecordingInProgress = false;
  bool m_MonitoringCall = false;
  DWORD m_idleProcessingState = 0;
  std::weak_ptr<ICallLine> m_JoinTargetLine;
  bool m_CallPresentable = true;
  DWORD m_FeaturePriority = 1;
  CtiCallHandle m_ConfParticipantCallHandle;
  bool m_DevSpecificEventQueued = false;
  DWORD m_ConferenceParticipantType = 0;
};
