/*
 * Maps a queued item's ApiID to the worker that handles it, using constant tables that are
 * searched row by row. RouteOfEvent tries the line-event rows, then the single-item rows, then the
 * device rows, then the plain id lists, and the first match decides. Line events and single items
 * have complete rows of their own, while device events and listed responses get a route built on
 * the spot. The device rows hold details an EventRoute has no field for, so DeviceEventRouteOf
 * gives access to the full row. Nothing here changes at run time, so lookups share no mutable
 * state and need no set-up call.
 */
#include "provider/core/workers/EventRoutes.h"

#include <algorithm>
#include <iterator>

#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

namespace {

using W = EventWorker;
using M = LineMethod;
// E makes LineEventWorker report an event whose line handle matches no line as an error in the
// trace scope.
constexpr MissingLine E = MissingLine::Error;
// Q makes the same miss pass without a trace. In the line-event table just three rows use it:
// existing call, play-DTMF complete and hold reversion.
constexpr MissingLine Q = MissingLine::Silent;

// Columns follow the field order of EventRoute, since the rows are filled by position. The method
// column selects the case LineEventWorker runs, and that case casts the item to a fixed event
// class without a check, so a row must pair an ApiID with the method whose class its items really
// have. For example, a CallStateChangedEvent whose line is gone takes CallStateEvent and E, so it
// ends in an error line, while a LineCallHoldReversionEvent in the same position takes Q and ends
// silently.
constexpr EventRoute kLineEvents[] = {
    {JyrMsg::LineClosedEvent, W::LineEvent, M::CloseEvent, E, "QuenfelTSP::CtiLineCloseEventWorker()"},
    {JyrMsg::ExistingCallEvent, W::LineEvent, M::ExistingCallEvent, Q, "QuenfelTSP::ExistingCallEventWorker()"},
    {JyrMsg::CallClosedEvent, W::LineEvent, M::CallCloseEvent, E, "QuenfelTSP::CtiLineCallCloseEventWorker()"},
    {JyrMsg::CallStateChangedEvent, W::LineEvent, M::CallStateEvent, E, "QuenfelTSP::CtiLineCallStateEventWorker()"},
    {JyrMsg::CallDTMFEvent, W::LineEvent, M::DTMFEvent, E, "QuenfelTSP::CtiLineDTMFEventWorker()"},
    {JyrMsg::CallRingEvent, W::LineEvent, M::RingEvent, E, "QuenfelTSP::CtiLineRingingEventWorker()"},
    {JyrMsg::CallGlobalCallHandleChangedEvent, W::LineEvent, M::GlobalCallHandleChangedEvent, E, "QuenfelTSP::GlobalCallHandleChangedEventWorker()"},
    {JyrMsg::CallToneChangedEvent, W::LineEvent, M::CallToneChangedEvent, E, "QuenfelTSP::CtiLineCallToneChangedEventWorker()"},
    {JyrMsg::CallPlayDTMFCompleteEvent, W::LineEvent, M::PlayDTMFCompleteEvent, Q, "QuenfelTSP::CtiLinePlayDTMFCompleteEventWorker()"},
    {JyrMsg::CallConferenceStateChangedEvent, W::LineEvent, M::CallConferenceStateChangedEvent, E,
     "QuenfelTSP::CtiLineCallConferenceStateChangedEventWorker()"},
    {JyrMsg::CallPartyInfoChangedEvent, W::LineEvent, M::CallPartyInfoChangedEvent, E, "QuenfelTSP::CtiLineCallPartyInfoChangedEventWorker()"},
    {JyrMsg::LineOutOfServiceEvent, W::LineEvent, M::LineOutOfServiceEvent, E, "QuenfelTSP::CtiLineOutOfServiceEventWorker()"},
    {JyrMsg::LineInServiceEvent, W::LineEvent, M::LineInServiceEvent, E, "QuenfelTSP::CtiLineInServiceEventWorker()"},
    {JyrMsg::LineSetForwardEvent, W::LineEvent, M::SetCFwdIndicationEvent, E, "QuenfelTSP::CtiSetCFwdIndicationWorker()"},
    {JyrMsg::LineCallConferenceEndedEvent, W::LineEvent, M::CallConferenceEndedEvent, E, "QuenfelTSP::CtiLineCallConferenceEndedEventWorker()"},
    {JyrMsg::CallPrivacyChangedEvent, W::LineEvent, M::CallPrivacyChangedEvent, E, "QuenfelTSP::CtiLineCallPrivacyChangedEventWorker()"},
    {JyrMsg::CallSelectChangedEvent, W::LineEvent, M::CallSelectChangedEvent, E, "QuenfelTSP::CtiLineCallSelectChangedEventWorker()"},
    {JyrMsg::LineCallHoldReversionEvent, W::LineEvent, M::HoldReversionEvent, Q, "QuenfelTSP::CtiHoldReversionEventWorker()"},
    {JyrMsg::LineIntercomSpeeddialChangedEvent, W::LineEvent, M::LineIntercomSpeeddialChangedEvent, E,
     "QuenfelTSP::CtiLineIntercomSpeeddialChangedEventWorker()"},
    {JyrMsg::LineIntercomSpeeddialRestorationFailedEvent, W::LineEvent, M::LineIntercomSpeeddialRestorationFailedEvent, E,
     "QuenfelTSP::CtiLineIntercomSpeeddialRestorationFailedEventWorker()"},
    {JyrMsg::CallMonitoringStartedEvent, W::LineEvent, M::CallMonitoringStartedEvent, E, "QuenfelTSP::CtiLineCallMonitoringStartedEventWorker()"},
    {JyrMsg::CallMonitoringEndedEvent, W::LineEvent, M::CallMonitoringEndedEvent, E, "QuenfelTSP::CtiLineCallMonitoringEndedEventWorker()"},
    {JyrMsg::CallRecordingStartedEvent, W::LineEvent, M::CallRecordingStartedEvent, E, "QuenfelTSP::CtiLineCallRecordingStartedEventWorker()"},
    {JyrMsg::CallRecordingEndedEvent, W::LineEvent, M::CallRecordingEndedEvent, E, "QuenfelTSP::CtiLineCallRecordingEndedEventWorker()"},
    {JyrMsg::CallAttributeInfoEvent, W::LineEvent, M::CallAttributeInfoEvent, E, "QuenfelTSP::CtiLineCallAttributeInfoEventWorker()"},
    {JyrMsg::CallSecurityStatusUpdateEvent, W::LineEvent, M::CallSecurityStatusUpdateEvent, E,
     "QuenfelTSP::CtiLineCallSecutityStatusUpdateEventWorker()"},
    {JyrMsg::CallPresentEvent, W::LineEvent, M::CallPresentableEvent, E, "QuenfelTSP::CtiLineCallPresentableEventWorker()"},
    {JyrMsg::CallFeatureCancelledEvent, W::LineEvent, M::CallFeatureCancelledEvent, E, "QuenfelTSP::CtiLineCallFeatureCancelledEventWorker()"},
    {JyrMsg::LineParkStatusEvent, W::LineEvent, M::ParkStatusEvent, E, "QuenfelTSP::CtiLineParkStatusEventWorker()"},
    {JyrMsg::LineMonitorTerminatedEvent, W::LineEvent, M::LineMonitorTerminatedEvent, E, "QuenfelTSP::CtiLineMonitorTerminatedEventWorker()"},
    {JyrMsg::CallSendMediaToBIBStartedEvent, W::LineEvent, M::LineCallSendMediaToBIBStartedEvent, E,
     "QuenfelTSP::CtiLineCallSendMediaToBIBStartedEventWorker()"},
    {JyrMsg::CallSendMediaToBIBEndedEvent, W::LineEvent, M::LineCallSendMediaToBIBEndedEvent, E,
     "QuenfelTSP::CtiLineCallSendMediaToBIBEndedEventWorker()"},
    {JyrMsg::CallMonitorUpdatedEvent, W::LineEvent, M::LineCallMonitorUpdatedEvent, E, "QuenfelTSP::CtiLineCallMonitorUpdatedEventWorker()"},
};

using D = DeviceMethod;
// Each of these texts is a printf-style format for a device row. This one takes a single 32-bit
// value, the handle's first word, padded to eight hex digits: 0x1A prints as "deviceHandle not
// found 0x0000001A".
constexpr const char* kNotFound = "deviceHandle not found 0x%08X";
constexpr const char* kDidNotFind = "Did not find device 0x%08X";
constexpr const char* kStateNotFound = "device [%0x%08X] not found";
// Goes in the negative column, so it is for a device that was found but whose method returned a
// negative result. It is a separate text from the missing-device one, which lets a trace tell the
// two failures apart.
constexpr const char* kFailedStart = "Failed to start 0x%08X";
constexpr const char* kFailedStop = "Failed to stop 0x%08X";

// One row per device ApiID, filled by position like the line table. Several ids may share a
// method: the six mode, display, button, key, lamp and ring rows all lead to StateEvent under one
// worker name. The five DeviceState rows share StateChangedEvent and differ by the state number,
// so DeviceStateWhisperEvent reports 4 and DeviceStateHeldEvent reports 3. For the other methods
// the number is 0 and carries no state. A null in the negative column means the method has no
// negative result to report.
constexpr DeviceEventRoute kDeviceEvents[] = {
    {JyrMsg::DeviceClosedEvent, D::CloseEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceCloseEventWorker()"},
    {JyrMsg::DeviceModeChangedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::DisplayChangedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::FeatureButtonPressedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::KeyPressedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::LampModeChangedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::RingModeChangedEvent, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {JyrMsg::CallStartReceptionEvent, D::StartReceptionEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiDeviceStartReceptionEventWorker()"},
    {JyrMsg::CallStartTransmissionEvent, D::StartTransmissionEvent, 0, kDidNotFind, kFailedStart,
     "QuenfelTSP::CtiDeviceStartTransmissionEventWorker()"},
    {JyrMsg::CallStopReceptionEvent, D::StopReceptionEvent, 0, kDidNotFind, kFailedStop, "QuenfelTSP::CtiDeviceStopReceptionEventWorker()"},
    {JyrMsg::CallStopTransmissionEvent, D::StopTransmissionEvent, 0, kDidNotFind, kFailedStop, "QuenfelTSP::CtiDeviceStopTransmissionEventWorker()"},
    {JyrMsg::DeviceOutOfServiceEvent, D::OutOfServiceEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceOutOfServiceEventWorker()"},
    {JyrMsg::DeviceInServiceEvent, D::InServiceEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceInServiceEventWorker()"},
    {JyrMsg::DeviceSoftkeyPressedEvent, D::SoftkeyPressedEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceSoftkeyPressedEventWorker()"},
    {JyrMsg::DeviceDataPassThroughEvent, D::DataPassthroughEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceDataPassthroughEventWorker()"},
    {JyrMsg::CallOpenLogicalChannelEvent, D::OpenLogicalChannelEvent, 0, kDidNotFind, kFailedStop,
     "QuenfelTSP::CtiDeviceOpenLogicalChannelEventWorker()"},
    {JyrMsg::DeviceStateIdleEvent, D::StateChangedEvent, 5, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateIdleEventWorker()"},
    {JyrMsg::DeviceStateHeldEvent, D::StateChangedEvent, 3, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateHeldEventWorker()"},
    {JyrMsg::DeviceStateAlertingEvent, D::StateChangedEvent, 2, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateAlertingEventWorker()"},
    {JyrMsg::DeviceStateActiveEvent, D::StateChangedEvent, 1, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateActiveEventWorker()"},
    {JyrMsg::DeviceSnapshotEvent, D::SnapshotEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiSnapshotEventWorker()"},
    {JyrMsg::DeviceSnapshotCompletedEvent, D::None, 0, kDidNotFind, nullptr, "QuenfelTSP::CtiRTPSnapshotCompletedEventWorker()"},
    {JyrMsg::CallReceptionKeyEvent, D::ReceptionKeyEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiReceptionKeyEventWorker()"},
    {JyrMsg::CallTransmissionKeyEvent, D::TransmissionKeyEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiTransmissionKeyEventWorker()"},
    {JyrMsg::DeviceStateWhisperEvent, D::StateChangedEvent, 4, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateWhisperEventWorker()"},
    {JyrMsg::DeviceDNDStatusChangedEvent, D::DNDStatusChangedEvent, 0, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceDNDStatusChangedEventWorker()"},
    {JyrMsg::DeviceDNDOptionChangedEvent, D::DNDOptionChangedEvent, 0, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceDNDOptionChangedEventWorker()"},
    {JyrMsg::DeviceOpenMediaPortForCallEvent, D::OpenMediaPortEvent, 0, kDidNotFind, kFailedStop,
     "QuenfelTSP::CtiDeviceOpenMediaPortForCallEventWorker()"},
};

// These lists hold only ids because their members share one worker and one trace name, which
// RouteOfEvent supplies. Moving an id to another list therefore changes the worker that receives
// the response.
constexpr int32_t kDeviceResponses[] = {JyrMsg::DeviceChangeEventFilterResponse, JyrMsg::DeviceCloseResponse, JyrMsg::DeviceDisplayStringResponse, JyrMsg::DeviceSetLampModeResponse, JyrMsg::DeviceDataPassThroughResponse, JyrMsg::DeviceSetRTPForCallResponse, JyrMsg::DeviceGetSnapshotResponse, JyrMsg::DeviceDNDSetResponse, JyrMsg::DeviceSetGetPortSupportResponse};
// Provider-scope answers. GetSingleDeviceInfoResponse belongs to this group, although
// ProviderGetDeviceInfoResponse is in the synchronous-only list.
constexpr int32_t kProviderResponses[] = {JyrMsg::GetSingleDeviceInfoResponse, JyrMsg::ProviderDeviceAcquireResponse, JyrMsg::ProviderRegisterPickupNotificationResponse, JyrMsg::ProviderUnRegisterPickupNotificationResponse};

// The list, not the name, sets the scope. LineCallInitiateResponse, LineCallUnParkResponse and
// LineCallPickupResponse concern calls but go to LineResponseWorker.
constexpr int32_t kLineResponses[] = {JyrMsg::LineCloseResponse, JyrMsg::LineCallInitiateResponse, JyrMsg::LineSetMessageWaitingResponse, JyrMsg::LineSetForwardResponse, JyrMsg::LineCallUnParkResponse, JyrMsg::LineChangeAutoAcceptCallStatusResponse, JyrMsg::LineChangeIntercomSpeeddialResponse, JyrMsg::LineCallStartMonitoringResponse, JyrMsg::LineCallPickupResponse};
// The reverse also occurs: LineCallTalkbackResponse begins with Line, yet it is handled at call
// scope with the rest of this list and reaches CallResponseWorker.
constexpr int32_t kCallResponses[] = {JyrMsg::CallAcceptResponse, JyrMsg::CallAnswerResponse, JyrMsg::CallCloseResponse, JyrMsg::CallCompleteConferenceResponse, JyrMsg::CallCompleteTransferResponse, JyrMsg::CallDialResponse, JyrMsg::CallDisconnectResponse, JyrMsg::CallHoldResponse, JyrMsg::CallRedirectResponse, JyrMsg::CallRetrieveResponse, JyrMsg::CallSetupConferenceResponse,
                                      JyrMsg::CallSetupTransferResponse, JyrMsg::CallDirectTransferResponse, JyrMsg::CallJoinResponse, JyrMsg::LineCallTalkbackResponse, JyrMsg::CallStartRecordingResponse, JyrMsg::CallStopRecordingResponse, JyrMsg::CallConferenceDropPartyResponse, JyrMsg::CallStartSendMediaToBIBResponse, JyrMsg::CallStopSendMediaToBIBResponse, JyrMsg::CallMonitorUpdateResponse};
// Responses to requests that are only ever sent synchronously.
constexpr int32_t kSyncOnly[] = {JyrMsg::ProviderGetDeviceInfoResponse, JyrMsg::DeviceOpenResponse, JyrMsg::DeviceRegisterDeviceResponse, JyrMsg::DeviceGetLineInfoResponse, JyrMsg::LineOpenResponse, JyrMsg::LineChangeEventFilterResponse, JyrMsg::CallPlayDTMFResponse, JyrMsg::CallPlayToneResponse, JyrMsg::CallGetInfoResponse, JyrMsg::ProviderGetCapabilitiesResponse, JyrMsg::CallParkResponse, JyrMsg::ProviderGetMonitorDNInfoResponse, JyrMsg::GetMonitorDNFetchResponse, JyrMsg::GetMonitorDNCloseResponse, JyrMsg::ProviderRegisterFeatureActivationResponse, JyrMsg::ProviderUnRegisterFeatureActivationResponse};
// Events received and deliberately not acted on.
constexpr int32_t kUnsupported[] = {JyrMsg::ProviderFeatureActivatedEvent, JyrMsg::ProviderFeatureActivationUnRegisteredEvent, JyrMsg::LineCallTransferStartedEvent, JyrMsg::LineCallTransferEndedEvent, JyrMsg::LineCallTransferFailedEvent, JyrMsg::LineCallConferenceStartedEvent, JyrMsg::LineCallConferenceFailedEvent, JyrMsg::BargeStartedEvent, JyrMsg::BargeEndedEvent, JyrMsg::CBargeStartedEvent, JyrMsg::CBargeEndedEvent};

// Items that have a worker to themselves, both CTI messages and the provider's own internal items.
// The method is None throughout because no line method is chosen from the table. The missing-line
// column is filled for completeness of the row, but LineCallWorker passes the route on only for
// line events, so the single-item workers it runs settle by themselves what a missing line gets.
constexpr EventRoute kSingles[] = {
    {JyrMsg::FailureResponse, W::FailureResponse, M::None, E, "QuenfelTSP::CtiAsyncFailureResponseWorker()"},
    {JyrMsg::LineGetInfoResponse, W::LineInfo, M::None, Q, "QuenfelTSP::CtiLineLineInfoWorker()"},
    {JyrMsg::NewCallEvent, W::NewCall, M::None, E, "QuenfelTSP::CtiLineNewCallEventWorker()"},
    {kApiInternalCtiCompletion, W::CtiCompletion, M::None, E, "CQuenfelTSP::CtiCompletionWorker()"},
    {kApiInternalNoAnswerTimerFired, W::NoAnswerTimer, M::None, E, "QuenfelTSP::NoAnswerTimerFiredWorker()"},
    {kApiInternalLostConnectionEvent, W::LostConnection, M::None, E, "QuenfelTSP::LostConnectionWorker()"},
    {kApiInternalRemoveCallEvent, W::RemoveCall, M::None, E, "QuenfelTSP::RemoveCallWorker()"},
    {kApiInternalCloseLineEvent, W::CloseLine, M::None, E, "QuenfelTSP::InternalCloseLineWorker()"},
    {kApiInternalPendingLineEventTrigger, W::PendingLineEvents, M::None, Q, "QuenfelTSP::PendingLineEventWorker()"},
    {kApiInternalDuplicateCertificateEvent, W::DuplicateCertificate, M::None, E,
     "QuenfelTSP::InternalDuplicateCertificateWorker()"},
    {kApiInternalSendDevspecificEvent, W::SendDevSpecific, M::None, Q, "QuenfelTSP::SendDevSpecificEventWorker()"},
    {kApiInternalSendInServiceEvent, W::SendInService, M::None, E, "QuenfelTSP::SendInServiceEventWorker()"},
    {JyrMsg::DeviceRegisteredEvent, W::DeviceRegister, M::None, E, "QuenfelTSP::CtiDeviceRegisterEventWorker()"},
    {JyrMsg::DeviceUnRegisteredEvent, W::DeviceUnRegister, M::None, E, "QuenfelTSP::CtiDeviceUnRegisterEventWorker()"},
    {JyrMsg::ProviderUserChangedEvent, W::UserChanged, M::None, E, "QuenfelTSP::CtiProviderUserChangedEventWorker()"},
    {JyrMsg::ProviderDeviceLineAssociatedInfoEvent, W::LineAssociated, M::None, E, "QuenfelTSP::CtiProviderDeviceLineAssociatedInfoEventWorker()"},
    {JyrMsg::ProviderDeviceConfigurationChangedEvent, W::ConfigurationChanged, M::None, E, "QuenfelTSP::CtiDeviceConfigurationChangedWorker()"},
    {JyrMsg::ProviderDeviceDeacquiredEvent, W::Deacquire, M::None, E, "QuenfelTSP::CtiProviderDeviceDeacquireEventWorker()"},
    {JyrMsg::ProviderCallParkDNChangedEvent, W::ParkDNChanged, M::None, E, "QuenfelTSP::CtiProviderCallParkDNChangedEventWorker()"},
    {JyrMsg::ProviderCallPickupAlertEvent, W::PickupAlert, M::None, E, "QuenfelTSP::CtiProviderPickupAlertEventWorker()"},
    {JyrMsg::ProviderPickupNotificationRegistrationClosedEvent, W::PickupClosed, M::None, E, "QuenfelTSP::CtiProviderPickupRegistrationClosedEventWorker()"},
    {kApiWaveStatusEvent, W::WaveStatus, M::None, E, "QuenfelTSP::WaveStatusEventWorker()"},
};

// Taking the array by reference lets the compiler deduce its length N, so a list can grow without
// a count to update. A plain pointer would not compile here.
template <class T, size_t N>
bool In(const T (&table)[N], int32_t id) {
  // A linear search, so the ids in a list need no order, and a repeated id would do no harm.
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

}  // namespace

// Returns a route by value because many routes are not stored anywhere: they are put together from
// the id and the group it was found in. The function always yields a usable route, so a caller
// needs no null check and can switch on the worker straight away. The id in the result equals the
// one passed in, on every path.
EventRoute RouteOfEvent(int32_t apiId) {
  // The first matching row wins, so a second row with the same ApiID in this table, or a row for
  // it in a later table, would have no effect.
  for (const EventRoute& r : kLineEvents) {
    if (r.apiId == apiId) return r;
  }
  for (const EventRoute& r : kSingles) {
    if (r.apiId == apiId) return r;
  }
  // Only the worker name is carried over from the device row. The device method, state and error
  // texts do not fit in an EventRoute, so they have to be fetched through DeviceEventRouteOf with
  // the same ApiID.
  if (DeviceEventRouteOf(apiId)) return {apiId, W::DeviceEvent, M::None, E, DeviceEventRouteOf(apiId)->workerName};
  if (In(kDeviceResponses, apiId)) {
    return {apiId, W::DeviceResponse, M::None, E, "QuenfelTSP::CtiDeviceAsyncResponseWorker()"};
  }
  if (In(kProviderResponses, apiId)) {
    return {apiId, W::ProviderResponse, M::None, E, "QuenfelTSP::CtiProviderAsyncResponseWorker()"};
  }
  if (In(kLineResponses, apiId)) return {apiId, W::LineResponse, M::None, E, "QuenfelTSP::CtiLineAsyncResponseWorker()"};
  if (In(kCallResponses, apiId)) return {apiId, W::CallResponse, M::None, E, "QuenfelTSP::CtiCallAsyncResponseWorker()"};
  // Synchronous-only and unsupported ids have no worker function, so they carry the name of the
  // queue loop as their trace scope. They stay apart from Unknown so that an expected id can be
  // told from one in no table.
  if (In(kSyncOnly, apiId)) return {apiId, W::SyncOnly, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  if (In(kUnsupported, apiId)) return {apiId, W::Unsupported, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  // The fallback for an id found nowhere. It keeps the id, so the caller can still name it in a
  // trace.
  return {apiId, W::Unknown, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
}

// Begin and End form a half-open range over static rows: the End pointer marks the position after
// the last row and must not be dereferenced.
const EventRoute* LineEventRoutesBegin() { return std::begin(kLineEvents); }
const EventRoute* LineEventRoutesEnd() { return std::end(kLineEvents); }

// Returns a pointer into the constant table, so it stays valid for the life of the program and
// must not be freed. Callers have to test for null, as RouteOfEvent does to decide whether an
// ApiID is a device event at all.
const DeviceEventRoute* DeviceEventRouteOf(int32_t apiId) {
  for (const DeviceEventRoute& r : kDeviceEvents) {
    if (r.apiId == apiId) return &r;
  }
  return nullptr;
}

// The same half-open form as the line range, over the device rows in the order they are written.
const DeviceEventRoute* DeviceEventRoutesBegin() { return std::begin(kDeviceEvents); }
const DeviceEventRoute* DeviceEventRoutesEnd() { return std::end(kDeviceEvents); }
