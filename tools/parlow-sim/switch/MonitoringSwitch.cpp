/*
 * Runs monitoring sessions and answers recording, bridge and monitor-update requests.
 * StartMonitoring resolves both lines through m_lines, stores a session and shows it to the
 * monitoring line as a connected call with a leg of its own. The session ends when that leg is
 * disconnected or closed, or through EndMonitoring, and both ways send the frames EndEvents
 * builds. Events for the monitored line may belong to another connection, which Deliver sorts out.
 * The mutex guards the sessions, the recorded legs and the leg counter.
 */
#include "tools/parlow-sim/switch/MonitoringSwitch.h"

#include <algorithm>

#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/switch/CallModel.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace parlowsim {

namespace {

constexpr uint32_t kStartMonitoringRequest = 231;
constexpr uint32_t kStartRecordingRequest = 233;
constexpr uint32_t kStopRecordingRequest = 235;
constexpr uint32_t kBridgeStartRequest = 267;
constexpr uint32_t kBridgeStopRequest = 269;
constexpr uint32_t kMonitorUpdateRequest = 273;
constexpr uint32_t kMonitoringStartedEvent = 237;
constexpr uint32_t kMonitoringEndedEvent = 238;
constexpr uint32_t kRecordingStartedEvent = 239;
constexpr uint32_t kRecordingEndedEvent = 240;
constexpr uint32_t kBridgeStartedEvent = 271;
constexpr uint32_t kBridgeEndedEvent = 272;
constexpr uint32_t kMonitorUpdatedEvent = 275;
constexpr uint32_t kOriginMonitoring = 4;

// Request offsets: sequence, the line handle's id, a call request's leg id.
constexpr size_t kLineId = 40;
constexpr size_t kLegId = 48;
// The start-monitoring request's fields.
constexpr size_t kGlobalCallId = 48;
constexpr size_t kCallingAddress = 52;
constexpr size_t kDestAddress = 60;
constexpr size_t kMonitoredLegId = 76;
constexpr size_t kTone = 80;
constexpr size_t kMode = 84;


// An event of a call: its line and call handles, then the given words.
std::vector<uint8_t> CallEvent(uint32_t pdu, uint32_t lineId, uint32_t legId, const std::vector<uint32_t>& words) {
  // Sized for four words even when fewer are given, so an event without words still has 16 + 16 =
  // 32 bytes.
  MessageBuilder b(pdu, uint32_t(16 + 4 * std::max<size_t>(words.size(), 4)));
  b.Word(32, kSwitchVormelId).Word(36, lineId).Word(40, kSwitchVormelId).Word(44, legId);
  for (size_t i = 0; i < words.size(); ++i) b.Word(48 + 4 * i, words[i]);
  return b.Finish();
}

// The calling and called numbers stay unset; StartMonitoring fills them in for the new call. The
// cause is 0 while connected and the normal cause in the other states.
LegEventData MonitoringLeg(const MonitoringSwitch::Session& s, uint32_t state) {
  LegEventData leg;
  leg.lineId = s.monitoringLine;
  leg.legId = s.monitoringLeg;
  leg.globalId = s.globalId;
  leg.state = state;
  leg.origin = kOriginMonitoring;
  leg.cause = state == kStateConnected ? 0u : uint32_t(kCauseNormal);
  return leg;
}

}  // namespace

bool MonitoringSwitch::Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  if (request.size() < 36) return false;
  const uint32_t pdu = Get32At(request, 16);
  const uint32_t sequence = Get32At(request, kRequestSequence);
  // This goes ahead of the shared part for two reasons: at offset 48 the request holds a global
  // call id, not a leg id, and StartMonitoring locks the mutex itself, so calling it under the
  // lock below would deadlock.
  if (pdu == kStartMonitoringRequest) return StartMonitoring(request, replies);
  const uint32_t lineId = Get32At(request, kLineId);
  const uint32_t legId = Get32At(request, kLegId);
  std::lock_guard<std::mutex> lock(m_mutex);
  switch (pdu) {
    case kCallDisconnect:
    case kCallClose: {
      // Only the calls of the sessions are served here.
      auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                             [&](const Session& s) { return s.monitoringLeg == legId && s.monitoringLine == lineId; });
      // A leg that belongs to no session is an ordinary call's, and false leaves it to the next
      // handler.
      if (it == m_sessions.end()) return false;
      replies->push_back(SwitchCallResponse(pdu + 1, sequence));
      std::vector<std::vector<uint8_t>> events = EndEvents(*it);
      // The request comes from the monitoring line, so replies go to its connection. The first
      // event is for the monitored line and may need another connection; the remaining ones go
      // into the replies.
      Deliver(it->monitoredConnection, it->monitoringConnection, std::move(events[0]), replies);
      for (size_t i = 1; i < events.size(); ++i) replies->push_back(std::move(events[i]));
      m_sessions.erase(it);
      return true;
    }
    case kStartRecordingRequest:
    case kStopRecordingRequest: {
      auto it = std::find(m_recording.begin(), m_recording.end(), legId);
      const bool start = pdu == kStartRecordingRequest;
      // Refuses a start when the leg is already recorded and a stop when it is not: both sides are
      // then equal. Past this check a stop has a valid iterator to erase.
      if (start == (it != m_recording.end())) {
        replies->push_back(SwitchFailureResponse(sequence, kCtiIllegalCallState,
                                                 start ? "Recording already on" : "No recording"));
        return true;
      }
      replies->push_back(SwitchCallResponse(pdu + 1, sequence));
      if (start) {
        m_recording.push_back(legId);
        replies->push_back(CallEvent(kRecordingStartedEvent, lineId, legId, {}));
      } else {
        m_recording.erase(it);
        replies->push_back(CallEvent(kRecordingEndedEvent, lineId, legId, {kCauseNormal, 0}));
      }
      return true;
    }
    case kMonitorUpdateRequest:
      replies->push_back(SwitchCallResponse(pdu + 1, sequence));
      // The two words at 52 and 56 of the request come back in the event at 48 and 52.
      replies->push_back(CallEvent(kMonitorUpdatedEvent, lineId, legId, {Get32At(request, 52), Get32At(request, 56)}));
      return true;
    case kBridgeStartRequest:
    case kBridgeStopRequest:
      replies->push_back(SwitchCallResponse(pdu + 1, sequence));
      // No bridge state is kept, so a stop is answered the same way with or without an earlier
      // start.
      replies->push_back(pdu == kBridgeStartRequest ? CallEvent(kBridgeStartedEvent, lineId, legId, {})
                                                    : CallEvent(kBridgeEndedEvent, lineId, legId, {1}));
      return true;
    default:
      return false;
  }
}

// Returns true for a refused request too, since the failure response is its answer. The lines are
// looked up before the mutex is taken, so m_lines is not called under it.
bool MonitoringSwitch::StartMonitoring(const std::vector<uint8_t>& request,
                                       std::vector<std::vector<uint8_t>>* replies) {
  const uint32_t sequence = Get32At(request, kRequestSequence);
  Session s;
  s.monitoringLine = Get32At(request, kLineId);
  s.globalId = Get32At(request, kGlobalCallId);
  s.monitoredLeg = Get32At(request, kMonitoredLegId);
  s.tone = Get32At(request, kTone);
  s.mode = Get32At(request, kMode);
  const std::string monitored = ReadString(request, kDestAddress);
  const std::string monitoring = ReadString(request, kCallingAddress);
  LineEventAddress target, own;
  // The order matters: the null check guards the lookups, and own is compared only once it has
  // been filled. The last test makes the calling number and the line handle name the same line.
  // The monitored side is looked up with its leg, the monitoring side by number alone.
  if (m_lines == nullptr || s.monitoredLeg == 0 ||
      !m_lines->LineEventAddressOf(monitored, true, s.monitoredLeg, &target, &s.monitoredConnection, nullptr) ||
      !m_lines->LineEventAddressOf(monitoring, false, 0, &own, &s.monitoringConnection, nullptr) ||
      own.lineId != s.monitoringLine) {
    replies->push_back(SwitchFailureResponse(sequence, kCtiIllegalHandle, "No such call to monitor"));
    return true;
  }
  s.monitoredLine = target.lineId;
  std::lock_guard<std::mutex> lock(m_mutex);
  // Taken under the lock, so two sessions started at the same time get different leg ids.
  s.monitoringLeg = m_nextLeg++;
  m_sessions.push_back(s);
  // The response names the session's call leg, ahead of its events.
  replies->push_back(MessageBuilder(kStartMonitoringRequest + 1, 24)
                         .Word(kRequestSequence, sequence)
                         .Word(40, kSwitchVormelId)
                         .Word(44, s.monitoringLine)
                         .Word(48, kSwitchVormelId)
                         .Word(52, s.monitoringLeg)
                         .Finish());
  LegEventData leg = MonitoringLeg(s, kStateConnected);
  // To the monitoring line the session looks like a call from the monitored number to its own.
  leg.calling = monitored;
  leg.called = monitoring;
  // The new call is announced before its state, so the client knows the leg the state refers to.
  replies->push_back(SwitchNewCallEvent(leg));
  replies->push_back(SwitchCallStateEvent(leg));
  Deliver(s.monitoredConnection, s.monitoringConnection,
          CallEvent(kMonitoringStartedEvent, s.monitoredLine, s.monitoredLeg, {s.mode, s.tone}), replies);
  return true;
}

// Appends the event to the replies when the target is the connection being answered, or when there
// is no server to send through; otherwise it is sent directly. Both callers hold the mutex.
void MonitoringSwitch::Deliver(uint32_t connection, uint32_t current, std::vector<uint8_t> event,
                               std::vector<std::vector<uint8_t>>* replies) {
  if (connection == current || m_server == nullptr) {
    replies->push_back(std::move(event));
  } else {
    m_server->SendTo(connection, event);
  }
}

// Callers rely on the order: element 0 is for the monitored line's connection, the others for the
// monitoring line's, disconnected before idle.
std::vector<std::vector<uint8_t>> MonitoringSwitch::EndEvents(const Session& s) {
  std::vector<std::vector<uint8_t>> events;
  // The tone is the fourth word here, at 60, while the started event has it second, at 52.
  events.push_back(CallEvent(kMonitoringEndedEvent, s.monitoredLine, s.monitoredLeg, {s.mode, kCauseNormal, 0, s.tone}));
  events.push_back(SwitchCallStateEvent(MonitoringLeg(s, kStateDisconnected)));
  events.push_back(SwitchCallStateEvent(MonitoringLeg(s, kStateIdle)));
  return events;
}

bool MonitoringSwitch::EndMonitoring(uint32_t monitoringLeg) {
  // There is no request and so no reply list to fall back on: without a server the session is left
  // running.
  if (m_server == nullptr) return false;
  std::vector<std::vector<uint8_t>> events;
  Session ended;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                           [&](const Session& s) { return s.monitoringLeg == monitoringLeg; });
    if (it == m_sessions.end()) return false;
    // The session is copied before the erase invalidates the iterator, and sending starts only
    // after the lock is released.
    ended = *it;
    events = EndEvents(ended);
    m_sessions.erase(it);
  }
  m_server->SendTo(ended.monitoredConnection, events[0]);
  for (size_t i = 1; i < events.size(); ++i) m_server->SendTo(ended.monitoringConnection, events[i]);
  return true;
}

// Hands out a snapshot; later starts and ends do not show in it.
std::vector<MonitoringSwitch::Session> MonitoringSwitch::Sessions() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_sessions;
}

bool MonitoringSwitch::IsRecording(uint32_t legId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::find(m_recording.begin(), m_recording.end(), legId) != m_recording.end();
}

}  // namespace parlowsim
