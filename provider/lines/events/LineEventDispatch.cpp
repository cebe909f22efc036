/*
 * Turns an untyped server event into a typed call on a line, with the ApiID as the only key to the
 * event's concrete type. Control passes through two switches: LineHandleOf yields the CTI line
 * handle by which the line is found, and Dispatch then unpacks the same event's data and calls the
 * handler on that line. Both switches cover the same ApiIDs and must be extended together, for an
 * event known to one alone would either find no line or reach no handler. Nothing is stored here
 * between calls.
 */
#include "provider/lines/events/LineEventDispatch.h"

#include <cstring>

#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/lines/CQuenfelTSPLine.h"

namespace halvo::lineevents {
namespace {

// The cast is unchecked: the ApiID in the calling case must belong to exactly this event class,
// and item must not be null. The result refers into the event, so it is valid only as long as the
// event lives.
template <class Event>
const auto& DataOf(const CTapiApiObject* item) {
  return static_cast<const Event*>(item)->m_Data;
}

// Builds the call attribute record from the event's fields. The copies take the size of the
// destination, so each source field must be at least that large.
CallAttributeInfo AttributeOf(const CtiCallAttributeFields& e) {
  CallAttributeInfo info;
  info.AttType = e.dwCallAttributeType;
  std::memcpy(info.DeviceName, e.DeviceName, sizeof(info.DeviceName));
  std::memcpy(info.DN, e.Address, sizeof(info.DN));
  std::memcpy(info.Partition, e.Partition, sizeof(info.Partition));
  // The last byte of each text is forced to zero, because a field that the server filled
  // completely would arrive without a terminator. A text of full length therefore loses its last
  // character.
  info.DeviceName[sizeof(info.DeviceName) - 1] = info.DN[sizeof(info.DN) - 1] = 0;
  info.Partition[sizeof(info.Partition) - 1] = 0;
  info.transID = e.TransactionID;
  info.ToneDir = e.ToneDir;
  return info;
}

}  // namespace

// Writes the handle only when it returns true; for an ApiID it does not know, the caller's handle
// stays as it was.
bool LineHandleOf(int32_t apiId, const CTapiApiObject* item, CtiLineHandle* handle) {
  switch (apiId) {
    case JyrMsg::CallRingEvent: *handle = DataOf<CTapiApiCtiLineRingingEvent>(item).lineHandle; return true;
    case JyrMsg::CallToneChangedEvent: *handle = DataOf<CTapiApiCtiLineCallToneChangedEvent>(item).lineHandle; return true;
    case JyrMsg::LineInServiceEvent: *handle = DataOf<CTapiApiCtiLineInServiceEvent>(item).lineHandle; return true;
    case JyrMsg::LineIntercomSpeeddialChangedEvent: *handle = DataOf<CTapiApiCtiLineIntercomSpeeddialChangedEvent>(item).lineHandle; return true;
    case JyrMsg::LineIntercomSpeeddialRestorationFailedEvent:
      *handle = DataOf<CTapiApiCtiLineIntercomSpeeddialRestorationFailedEvent>(item).lineHandle;
      return true;
    case JyrMsg::CallMonitoringStartedEvent: *handle = DataOf<CTapiApiCtiLineCallMonitoringStartedEvent>(item).lineHandle; return true;
    case JyrMsg::CallMonitoringEndedEvent: *handle = DataOf<CTapiApiCtiLineCallMonitoringEndedEvent>(item).lineHandle; return true;
    case JyrMsg::CallRecordingStartedEvent: *handle = DataOf<CTapiApiCtiLineCallRecordingStartedEvent>(item).lineHandle; return true;
    case JyrMsg::CallRecordingEndedEvent: *handle = DataOf<CTapiApiCtiLineCallRecordingEndedEvent>(item).lineHandle; return true;
    case JyrMsg::CallAttributeInfoEvent: *handle = DataOf<CTapiApiCtiLineCallAttributeInfoEvent>(item).lineHandle; return true;
    case JyrMsg::CallSecurityStatusUpdateEvent: *handle = DataOf<CTapiApiCtiLineCallSecurityStatusUpdateEvent>(item).lineHandle; return true;
    case JyrMsg::CallPresentEvent: *handle = DataOf<CTapiApiCallPresentableEvent>(item).lineHandle; return true;
    case JyrMsg::LineParkStatusEvent: *handle = DataOf<CTapiApiCtiLineParkStatusEvent>(item).lineHandle; return true;
    case JyrMsg::LineMonitorTerminatedEvent: *handle = DataOf<CTapiApiCtiLineMonitorTerminatedEvent>(item).lineHandle; return true;
    default: return false;
  }
}

// True means that the ApiID has a handler here, not that the handler achieved anything: the
// handlers' own results are dropped, and a call that cannot be found still counts as dispatched.
// The event is only borrowed, so a handler must copy what it wants to keep.
bool Dispatch(CQuenfelTSPLine& line, int32_t apiId, const CTapiApiObject* item) {
  switch (apiId) {
    case JyrMsg::CallRingEvent: line.RingEvent(DataOf<CTapiApiCtiLineRingingEvent>(item).callHandle); return true;
    case JyrMsg::CallToneChangedEvent: {
      const auto& e = DataOf<CTapiApiCtiLineCallToneChangedEvent>(item);
      // Four DWORDs in a row: a swapped pair would compile without complaint, so the order must
      // follow the handler's declaration.
      line.CallToneChangedEvent(e.callHandle, e.dwTone, e.dwFeatureId, e.dwCodeRequired, e.dwToneDirection);
      return true;
    }
    case JyrMsg::LineInServiceEvent: line.InServiceIntercomRefresh(DataOf<CTapiApiCtiLineInServiceEvent>(item)); return true;
    case JyrMsg::LineIntercomSpeeddialChangedEvent: line.LineIntercomSpeeddialChangedEvent(DataOf<CTapiApiCtiLineIntercomSpeeddialChangedEvent>(item)); return true;
    // The event's data is not read here; its line handle has already served to find the line.
    case JyrMsg::LineIntercomSpeeddialRestorationFailedEvent: line.LineIntercomSpeeddialRestorationFailedEvent(); return true;
    case JyrMsg::CallMonitoringStartedEvent: line.CallMonitoringStartedEvent(DataOf<CTapiApiCtiLineCallMonitoringStartedEvent>(item).callHandle); return true;
    case JyrMsg::CallMonitoringEndedEvent: {
      const auto& e = DataOf<CTapiApiCtiLineCallMonitoringEndedEvent>(item);
      line.CallMonitoringEndedEvent(e.callHandle, e.dwCause, e.dwClearType);
      return true;
    }
    case JyrMsg::CallRecordingStartedEvent: line.CallRecordingStartedEvent(DataOf<CTapiApiCtiLineCallRecordingStartedEvent>(item).callHandle); return true;
    case JyrMsg::CallRecordingEndedEvent: {
      const auto& e = DataOf<CTapiApiCtiLineCallRecordingEndedEvent>(item);
      line.CallRecordingEndedEvent(e.callHandle, e.dwCause, e.dwClearType);
      return true;
    }
    case JyrMsg::CallAttributeInfoEvent: {
      const auto& e = DataOf<CTapiApiCtiLineCallAttributeInfoEvent>(item);
      // The record is a temporary that lives until the handler returns, so the handler has to copy
      // it to keep it.
      line.CallAttributeInfoEvent(e.callHandle, AttributeOf(e));
      return true;
    }
    case JyrMsg::CallSecurityStatusUpdateEvent: {
      const auto& e = DataOf<CTapiApiCtiLineCallSecurityStatusUpdateEvent>(item);
      line.CallSecurityStatusUpdateEvent(e.callHandle, e.dwOverallCallSecurityStatus);
      return true;
    }
    case JyrMsg::CallPresentEvent: {
      const auto& e = DataOf<CTapiApiCallPresentableEvent>(item);
      // Any nonzero value from the wire counts as presentable.
      line.CallPresentableEvent(e.callHandle, e.bPresentable != 0);
      return true;
    }
    case JyrMsg::LineParkStatusEvent: line.ParkStatusEvent(DataOf<CTapiApiCtiLineParkStatusEvent>(item)); return true;
    case JyrMsg::LineMonitorTerminatedEvent: line.LineMonitorTerminatedEvent(DataOf<CTapiApiCtiLineMonitorTerminatedEvent>(item)); return true;
    default: return false;
  }
}

}  // namespace halvo::lineevents
