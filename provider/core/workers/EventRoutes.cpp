#include "provider/core/workers/EventRoutes.h"

#include <algorithm>
#include <iterator>

#include "provider/cti/session/queue/InternalItems.h"

namespace {

using W = EventWorker;
using M = LineMethod;
constexpr MissingLine E = MissingLine::Error;
constexpr MissingLine Q = MissingLine::Silent;

constexpr EventRoute kLineEvents[] = {
    {47, W::LineEvent, M::CloseEvent, E, "QuenfelTSP::CtiLineCloseEventWorker()"},
    {49, W::LineEvent, M::ExistingCallEvent, Q, "QuenfelTSP::ExistingCallEventWorker()"},
    {84, W::LineEvent, M::CallCloseEvent, E, "QuenfelTSP::CtiLineCallCloseEventWorker()"},
    {85, W::LineEvent, M::CallStateEvent, E, "QuenfelTSP::CtiLineCallStateEventWorker()"},
    {86, W::LineEvent, M::DTMFEvent, E, "QuenfelTSP::CtiLineDTMFEventWorker()"},
    {87, W::LineEvent, M::RingEvent, E, "QuenfelTSP::CtiLineRingingEventWorker()"},
    {88, W::LineEvent, M::GlobalCallHandleChangedEvent, E, "QuenfelTSP::GlobalCallHandleChangedEventWorker()"},
    {89, W::LineEvent, M::CallToneChangedEvent, E, "QuenfelTSP::CtiLineCallToneChangedEventWorker()"},
    {106, W::LineEvent, M::PlayDTMFCompleteEvent, Q, "QuenfelTSP::CtiLinePlayDTMFCompleteEventWorker()"},
    {107, W::LineEvent, M::CallConferenceStateChangedEvent, E,
     "QuenfelTSP::CtiLineCallConferenceStateChangedEventWorker()"},
    {108, W::LineEvent, M::CallPartyInfoChangedEvent, E, "QuenfelTSP::CtiLineCallPartyInfoChangedEventWorker()"},
    {113, W::LineEvent, M::LineOutOfServiceEvent, E, "QuenfelTSP::CtiLineOutOfServiceEventWorker()"},
    {114, W::LineEvent, M::LineInServiceEvent, E, "QuenfelTSP::CtiLineInServiceEventWorker()"},
    {123, W::LineEvent, M::SetCFwdIndicationEvent, E, "QuenfelTSP::CtiSetCFwdIndicationWorker()"},
    {170, W::LineEvent, M::CallConferenceEndedEvent, E, "QuenfelTSP::CtiLineCallConferenceEndedEventWorker()"},
    {178, W::LineEvent, M::CallPrivacyChangedEvent, E, "QuenfelTSP::CtiLineCallPrivacyChangedEventWorker()"},
    {200, W::LineEvent, M::CallSelectChangedEvent, E, "QuenfelTSP::CtiLineCallSelectChangedEventWorker()"},
    {223, W::LineEvent, M::HoldReversionEvent, Q, "QuenfelTSP::CtiHoldReversionEventWorker()"},
    {226, W::LineEvent, M::LineIntercomSpeeddialChangedEvent, E,
     "QuenfelTSP::CtiLineIntercomSpeeddialChangedEventWorker()"},
    {227, W::LineEvent, M::LineIntercomSpeeddialRestorationFailedEvent, E,
     "QuenfelTSP::CtiLineIntercomSpeeddialRestorationFailedEventWorker()"},
    {237, W::LineEvent, M::CallMonitoringStartedEvent, E, "QuenfelTSP::CtiLineCallMonitoringStartedEventWorker()"},
    {238, W::LineEvent, M::CallMonitoringEndedEvent, E, "QuenfelTSP::CtiLineCallMonitoringEndedEventWorker()"},
    {239, W::LineEvent, M::CallRecordingStartedEvent, E, "QuenfelTSP::CtiLineCallRecordingStartedEventWorker()"},
    {240, W::LineEvent, M::CallRecordingEndedEvent, E, "QuenfelTSP::CtiLineCallRecordingEndedEventWorker()"},
    {241, W::LineEvent, M::CallAttributeInfoEvent, E, "QuenfelTSP::CtiLineCallAttributeInfoEventWorker()"},
    {245, W::LineEvent, M::CallSecurityStatusUpdateEvent, E,
     "QuenfelTSP::CtiLineCallSecutityStatusUpdateEventWorker()"},
    {249, W::LineEvent, M::CallPresentableEvent, E, "QuenfelTSP::CtiLineCallPresentableEventWorker()"},
    {251, W::LineEvent, M::CallFeatureCancelledEvent, E, "QuenfelTSP::CtiLineCallFeatureCancelledEventWorker()"},
    {254, W::LineEvent, M::ParkStatusEvent, E, "QuenfelTSP::CtiLineParkStatusEventWorker()"},
    {265, W::LineEvent, M::LineMonitorTerminatedEvent, E, "QuenfelTSP::CtiLineMonitorTerminatedEventWorker()"},
    {271, W::LineEvent, M::LineCallSendMediaToBIBStartedEvent, E,
     "QuenfelTSP::CtiLineCallSendMediaToBIBStartedEventWorker()"},
    {272, W::LineEvent, M::LineCallSendMediaToBIBEndedEvent, E,
     "QuenfelTSP::CtiLineCallSendMediaToBIBEndedEventWorker()"},
    {275, W::LineEvent, M::LineCallMonitorUpdatedEvent, E, "QuenfelTSP::CtiLineCallMonitorUpdatedEventWorker()"},
};

using D = DeviceMethod;
constexpr const char* kNotFound = "deviceHandle not found 0x%08X";
constexpr const char* kDidNotFind = "Did not find device 0x%08X";
constexpr const char* kStateNotFound = "device [%0x%08X] not found";
constexpr const char* kFailedStart = "Failed to start 0x%08X";
constexpr const char* kFailedStop = "Failed to stop 0x%08X";

constexpr DeviceEventRoute kDeviceEvents[] = {
    {30, D::CloseEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceCloseEventWorker()"},
    {31, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {32, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {33, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {34, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {35, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {36, D::StateEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceStateEventWorker()"},
    {90, D::StartReceptionEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiDeviceStartReceptionEventWorker()"},
    {91, D::StartTransmissionEvent, 0, kDidNotFind, kFailedStart,
     "QuenfelTSP::CtiDeviceStartTransmissionEventWorker()"},
    {92, D::StopReceptionEvent, 0, kDidNotFind, kFailedStop, "QuenfelTSP::CtiDeviceStopReceptionEventWorker()"},
    {93, D::StopTransmissionEvent, 0, kDidNotFind, kFailedStop, "QuenfelTSP::CtiDeviceStopTransmissionEventWorker()"},
    {111, D::OutOfServiceEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceOutOfServiceEventWorker()"},
    {112, D::InServiceEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceInServiceEventWorker()"},
    {132, D::SoftkeyPressedEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceSoftkeyPressedEventWorker()"},
    {136, D::DataPassthroughEvent, 0, kNotFound, nullptr, "QuenfelTSP::CtiDeviceDataPassthroughEventWorker()"},
    {163, D::OpenLogicalChannelEvent, 0, kDidNotFind, kFailedStop,
     "QuenfelTSP::CtiDeviceOpenLogicalChannelEventWorker()"},
    {206, D::StateChangedEvent, 5, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateIdleEventWorker()"},
    {207, D::StateChangedEvent, 3, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateHeldEventWorker()"},
    {208, D::StateChangedEvent, 2, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateAlertingEventWorker()"},
    {209, D::StateChangedEvent, 1, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateActiveEventWorker()"},
    {219, D::SnapshotEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiSnapshotEventWorker()"},
    {220, D::None, 0, kDidNotFind, nullptr, "QuenfelTSP::CtiRTPSnapshotCompletedEventWorker()"},
    {221, D::ReceptionKeyEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiReceptionKeyEventWorker()"},
    {222, D::TransmissionKeyEvent, 0, kDidNotFind, kFailedStart, "QuenfelTSP::CtiTransmissionKeyEventWorker()"},
    {230, D::StateChangedEvent, 4, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceStateWhisperEventWorker()"},
    {244, D::DNDStatusChangedEvent, 0, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceDNDStatusChangedEventWorker()"},
    {246, D::DNDOptionChangedEvent, 0, kStateNotFound, nullptr, "QuenfelTSP::CtiDeviceDNDOptionChangedEventWorker()"},
    {276, D::OpenMediaPortEvent, 0, kDidNotFind, kFailedStop,
     "QuenfelTSP::CtiDeviceOpenMediaPortForCallEventWorker()"},
};

constexpr int32_t kDeviceResponses[] = {21, 23, 27, 29, 135, 165, 218, 243, 278};
constexpr int32_t kProviderResponses[] = {131, 213, 260, 262};

constexpr int32_t kLineResponses[] = {42, 44, 103, 122, 144, 202, 225, 232, 258};
constexpr int32_t kCallResponses[] = {51, 53, 59, 61, 63, 65, 67, 75, 77, 79, 81,
                                      83, 173, 175, 229, 234, 236, 253, 268, 270, 274};
// Responses to requests that are only ever sent synchronously.
constexpr int32_t kSyncOnly[] = {14, 17, 19, 25, 38, 40, 69, 71, 73, 128, 142, 146, 148, 150, 153, 160};
// Events received and deliberately not acted on.
constexpr int32_t kUnsupported[] = {133, 154, 166, 167, 168, 169, 171, 176, 177, 196, 197};

constexpr EventRoute kSingles[] = {
    {0, W::FailureResponse, M::None, E, "QuenfelTSP::CtiAsyncFailureResponseWorker()"},
    {46, W::LineInfo, M::None, Q, "QuenfelTSP::CtiLineLineInfoWorker()"},
    {48, W::NewCall, M::None, E, "QuenfelTSP::CtiLineNewCallEventWorker()"},
    {kApiInternalAsyncResponse, W::AsyncCompletion, M::None, E, "CQuenfelTSP::LineAsyncResponse()"},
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
    {15, W::DeviceRegister, M::None, E, "QuenfelTSP::CtiDeviceRegisterEventWorker()"},
    {129, W::DeviceUnRegister, M::None, E, "QuenfelTSP::CtiDeviceUnRegisterEventWorker()"},
    {115, W::UserChanged, M::None, E, "QuenfelTSP::CtiProviderUserChangedEventWorker()"},
    {256, W::LineAssociated, M::None, E, "QuenfelTSP::CtiProviderDeviceLineAssociatedInfoEventWorker()"},
    {250, W::ConfigurationChanged, M::None, E, "QuenfelTSP::CtiDeviceConfigurationChangedWorker()"},
    {216, W::Deacquire, M::None, E, "QuenfelTSP::CtiProviderDeviceDeacquireEventWorker()"},
    {151, W::ParkDNChanged, M::None, E, "QuenfelTSP::CtiProviderCallParkDNChangedEventWorker()"},
    {264, W::PickupAlert, M::None, E, "QuenfelTSP::CtiProviderPickupAlertEventWorker()"},
    {263, W::PickupClosed, M::None, E, "QuenfelTSP::CtiProviderPickupRegistrationClosedEventWorker()"},
    {kApiWaveStatusEvent, W::WaveStatus, M::None, E, "QuenfelTSP::WaveStatusEventWorker()"},
};

template <class T, size_t N>
bool In(const T (&table)[N], int32_t id) {
  return std::find(std::begin(table), std::end(table), id) != std::end(table);
}

}  // namespace

EventRoute RouteOfEvent(int32_t apiId) {
  for (const EventRoute& r : kLineEvents) {
    if (r.apiId == apiId) return r;
  }
  for (const EventRoute& r : kSingles) {
    if (r.apiId == apiId) return r;
  }
  if (DeviceEventRouteOf(apiId)) return {apiId, W::DeviceEvent, M::None, E, DeviceEventRouteOf(apiId)->workerName};
  if (In(kDeviceResponses, apiId)) {
    return {apiId, W::DeviceResponse, M::None, E, "QuenfelTSP::CtiDeviceAsyncResponseWorker()"};
  }
  if (In(kProviderResponses, apiId)) {
    return {apiId, W::ProviderResponse, M::None, E, "QuenfelTSP::CtiProviderAsyncResponseWorker()"};
  }
  if (In(kLineResponses, apiId)) return {apiId, W::LineResponse, M::None, E, "QuenfelTSP::CtiLineAsyncResponseWorker()"};
  if (In(kCallResponses, apiId)) return {apiId, W::CallResponse, M::None, E, "QuenfelTSP::CtiCallAsyncResponseWorker()"};
  if (In(kSyncOnly, apiId)) return {apiId, W::SyncOnly, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  if (In(kUnsupported, apiId)) return {apiId, W::Unsupported, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  return {apiId, W::Unknown, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
}

const EventRoute* LineEventRoutesBegin() { return std::begin(kLineEvents); }
const EventRoute* LineEventRoutesEnd() { return std::end(kLineEvents); }

const DeviceEventRoute* DeviceEventRouteOf(int32_t apiId) {
  for (const DeviceEventRoute& r : kDeviceEvents) {
    if (r.apiId == apiId) return &r;
  }
  return nullptr;
}

const DeviceEventRoute* DeviceEventRoutesBegin() { return std::begin(kDeviceEvents); }
const DeviceEventRoute* DeviceEventRoutesEnd() { return std::end(kDeviceEvents); }
