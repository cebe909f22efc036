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
    {kApiInternalNoAnswerTimerFired, W::NoAnswerTimer, M::None, E, "QuenfelTSP::NoAnswerTimerFiredWorker()"},
    {kApiInternalLostConnectionEvent, W::LostConnection, M::None, E, "QuenfelTSP::LostConnectionWorker()"},
    {kApiInternalRemoveCallEvent, W::RemoveCall, M::None, E, "QuenfelTSP::RemoveCallWorker()"},
    {kApiInternalCloseLineEvent, W::CloseLine, M::None, E, "QuenfelTSP::InternalCloseLineWorker()"},
    {kApiInternalPendingLineEventTrigger, W::PendingLineEvents, M::None, Q, "QuenfelTSP::PendingLineEventWorker()"},
    {kApiInternalDuplicateCertificateEvent, W::DuplicateCertificate, M::None, E,
     "QuenfelTSP::InternalDuplicateCertificateWorker()"},
    {kApiInternalSendDevspecificEvent, W::SendDevSpecific, M::None, Q, "QuenfelTSP::SendDevSpecificEventWorker()"},
    {kApiInternalSendInServiceEvent, W::SendInService, M::None, E, "QuenfelTSP::SendInServiceEventWorker()"},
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
  if (In(kLineResponses, apiId)) return {apiId, W::LineResponse, M::None, E, "QuenfelTSP::CtiLineAsyncResponseWorker()"};
  if (In(kCallResponses, apiId)) return {apiId, W::CallResponse, M::None, E, "QuenfelTSP::CtiCallAsyncResponseWorker()"};
  if (In(kSyncOnly, apiId)) return {apiId, W::SyncOnly, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  if (In(kUnsupported, apiId)) return {apiId, W::Unsupported, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
  return {apiId, W::Unknown, M::None, Q, "QuenfelTSP::ProcessEventQueueUntilEmpty()"};
}

const EventRoute* LineEventRoutesBegin() { return std::begin(kLineEvents); }
const EventRoute* LineEventRoutesEnd() { return std::end(kLineEvents); }
