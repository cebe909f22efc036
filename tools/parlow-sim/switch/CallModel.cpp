/*
 * Runs the call state machine of the simulated switch and turns each change into event messages
 * for the connection that opened the line concerned. Requests come in through MakeCall,
 * CallRequest and Incoming, far-end actions through FarEndAnswer, FarEndHangUp and RunDeferred.
 * They change the legs held in m_calls, mostly through SetState, which hands the new state to
 * Emit. Emit looks up the leg's line in m_lines and appends a message to the caller's ModelOutput,
 * so nothing is sent or timed here. A call is erased once no line leg holds it, which makes
 * references to it invalid after Leave or EraseIfDone.
 */
#include "tools/parlow-sim/switch/CallModel.h"

#include "tools/parlow-sim/switch/SwitchMessages.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

// Line event filter positions the switch honours.
constexpr size_t kFilterCallState = 0;
constexpr size_t kFilterExistingCall = 6;
constexpr size_t kFilterNewCall = 7;
constexpr size_t kFilterExistingCallCompleted = 21;

// Call origins: internal and external inbound, outbound to a line and to a
// far end.
constexpr uint32_t kOriginInternalIn = 1;
constexpr uint32_t kOriginExternalIn = 3;
constexpr uint32_t kOriginInternalOut = 4;
constexpr uint32_t kOriginExternalOut = 5;

// The reason every plain call carries (a direct call).
constexpr uint32_t kReasonDirect = 1;

// An empty filter lets every event through. A filter that is too short reads as off for the
// positions it lacks: with 8 flags, position 7 is looked up and position 21 gives false.
bool Wants(const std::vector<bool>& filter, size_t position) {
  return filter.empty() || (position < filter.size() && filter[position]);
}

}  // namespace

const char* CtiStateName(uint32_t state) {
  switch (state) {
    case kStateIdle: return "idle";
    case kStateOffering: return "offering";
    case kStateAccepted: return "accepted";
    case kStateDialtone: return "dialtone";
    case kStateDialing: return "dialing";
    case kStateRingback: return "ringback";
    case kStateConnected: return "connected";
    case kStateProceeding: return "proceeding";
    case kStateOnHold: return "onhold";
    case kStateDisconnected: return "disconnected";
    default: return "?";
  }
}

// farEnds is kept as a pointer and used without a null test when a number outside the population
// is dialled, so it must be valid and outlive the model.
CallModel::CallModel(ModelConfig config, LineNumberTest isLineNumber, const FarEnds* farEnds)
    : m_config(config), m_isLineNumber(std::move(isLineNumber)), m_farEnds(farEnds) {}

// A number that was opened once stays a line after it closes, because closing keeps its entry in
// m_lines. Calls to it are then still offered as line calls, not treated as far ends.
bool CallModel::IsLine(const std::string& number) const {
  return m_lines.count(number) != 0 || (m_isLineNumber && m_isLineNumber(number));
}

void CallModel::NameLineParties(LegEventData* e) const {
  if (IsLine(e->calling)) {
    e->callingName = LineDisplayName(e->calling);
    e->callingPartition = kLinePartition;
  }
  if (IsLine(e->called)) {
    e->calledName = LineDisplayName(e->called);
    e->calledPartition = kLinePartition;
  }
}

// m_open holds the open lines alone, so an id that was closed finds nothing. The pointer stays
// valid while other lines are added, since std::map does not move its entries.
CallModel::Line* CallModel::OpenLineById(uint32_t lineId) {
  auto it = m_open.find(lineId);
  if (it == m_open.end()) return nullptr;
  return &m_lines[it->second];
}

// Legs that are gone are skipped, so a request for a leg already idled or closed is answered as an
// illegal handle. *side is written only when a leg is found.
CallModel::Call* CallModel::FindLeg(uint32_t legId, int* side) {
  for (auto& [id, call] : m_calls) {
    for (int s = 0; s < 2; ++s) {
      if (call.legs[s].legId == legId && !call.legs[s].gone) {
        *side = s;
        return &call;
      }
    }
  }
  return nullptr;
}

// Reports the leg as it stands now, so the state, cause and origin must be set before the call.
// Far ends and lines that are not open get no message, though their calls carry on.
void CallModel::Emit(const Call& call, int side, Report report, ModelOutput* out) {
  const Leg& leg = call.legs[side];
  if (leg.farEnd) return;
  auto it = m_lines.find(leg.number);
  if (it == m_lines.end() || it->second.lineId == 0) return;
  const Line& line = it->second;
  size_t position = report == Report::NewCall        ? kFilterNewCall
                    : report == Report::ExistingCall ? kFilterExistingCall
                                                     : kFilterCallState;
  if (!Wants(line.filter, position)) return;
  LegEventData e;
  e.lineId = line.lineId;
  e.deviceName = line.deviceName;
  e.legId = leg.legId;
  e.globalId = call.globalId;
  e.state = leg.state;
  e.cause = leg.cause;
  e.reason = kReasonDirect;
  e.origin = leg.origin;
  // The parties come from the leg positions, not from `side`, so both ends of a call see the same
  // calling and called number.
  e.calling = call.legs[0].number;
  e.called = call.legs[1].number;
  NameLineParties(&e);
  std::vector<uint8_t> bytes = report == Report::NewCall        ? SwitchNewCallEvent(e)
                               : report == Report::ExistingCall ? SwitchExistingCallEvent(e)
                                                                : SwitchCallStateEvent(e);
  out->messages.push_back({line.connection, std::move(bytes)});
}

void CallModel::SetState(Call& call, int side, uint32_t state, uint32_t cause, ModelOutput* out) {
  Leg& leg = call.legs[side];
  leg.state = state;
  leg.cause = cause;
  // Gone is set before the Idle event goes out. Emit does not look at it, so the line still hears
  // of Idle, while FindLeg, Legs and EraseIfDone already pass the leg over.
  if (state == kStateIdle) leg.gone = true;
  if (m_trace) {
    m_trace("call " + std::to_string(call.globalId) + " " + (leg.farEnd ? "far end " : "line ") + leg.number + " leg " +
            std::to_string(leg.legId) + ": " + CtiStateName(state) + (cause ? " cause " + std::to_string(cause) : ""));
  }
  Emit(call, side, Report::State, out);
}

uint32_t CallModel::OpenLine(const std::string& deviceName, const std::string& number,
                             const std::vector<bool>& filter, uint32_t connection, uint32_t* lineId,
                             ModelOutput* out) {
  if (number.empty()) return kCtiUndefinedLine;
  Line& line = m_lines[number];
  line.number = number;
  // A second open changes nothing: device, filter and connection stay those of the first, no
  // events are sent, and the caller gets the existing id with the error.
  if (line.lineId != 0) {
    *lineId = line.lineId;
    return kCtiLineAlreadyOpen;
  }
  line.deviceName = deviceName;
  line.filter = filter;
  line.connection = connection;
  // Ids come from a running counter, so a line that is closed and opened again gets a new one. It
  // must be set before the loop below, because Emit drops reports for a line whose id is 0.
  line.lineId = m_nextLineId++;
  m_open[line.lineId] = number;
  *lineId = line.lineId;
  if (m_trace) m_trace("line " + number + " opened as line " + std::to_string(line.lineId));
  out->messages.push_back({connection, SwitchLineInServiceEvent(line.lineId)});
  // The calls the line already has, as a re-opened line learns them.
  for (auto& [id, call] : m_calls) {
    // Both sides are checked, as a line that called its own number has two legs to report.
    for (int s = 0; s < 2; ++s) {
      if (!call.legs[s].farEnd && !call.legs[s].gone && call.legs[s].number == number) {
        Emit(call, s, Report::ExistingCall, out);
      }
    }
  }
  // Wants passes an empty filter, so the second test is what limits this event to a filter that
  // names it: with no filter given, the series has no end event.
  if (Wants(filter, kFilterExistingCallCompleted) && !filter.empty()) {
    out->messages.push_back({connection, SwitchExistingCallCompletedEvent(line.lineId)});
  }
  return 0;
}

// The entry in m_lines stays, with its id set to 0, and the line's calls are left alone. Opening
// the line again reports them as existing calls.
uint32_t CallModel::CloseLine(uint32_t lineId) {
  Line* line = OpenLineById(lineId);
  if (!line) return kCtiIllegalHandle;
  if (m_trace) m_trace("line " + line->number + " closed");
  line->lineId = 0;
  line->connection = 0;
  m_open.erase(lineId);
  return 0;
}

void CallModel::ConnectionClosed(uint32_t connection) {
  for (auto it = m_open.begin(); it != m_open.end();) {
    Line& line = m_lines[it->second];
    if (line.connection == connection) {
      line.lineId = 0;
      line.connection = 0;
      // erase returns the next entry, which keeps the loop valid while lines are removed from the
      // map it walks.
      it = m_open.erase(it);
    } else {
      ++it;
    }
  }
}

// Only sends the event. The model keeps no service state, so a line reported out of service
// remains open and its calls go on as before.
uint32_t CallModel::SetLineService(const std::string& number, bool inService, uint32_t reason, ModelOutput* out) {
  auto it = m_lines.find(number);
  if (it == m_lines.end() || it->second.lineId == 0) return kCtiUndefinedLine;
  const Line& line = it->second;
  out->messages.push_back({line.connection, inService ? SwitchLineInServiceEvent(line.lineId)
                                                      : SwitchLineOutOfServiceEvent(line.lineId, reason)});
  return 0;
}

uint32_t CallModel::MakeCall(uint32_t lineId, uint32_t globalId, const std::string& destination, uint32_t* legId,
                             ModelOutput* out) {
  Line* line = OpenLineById(lineId);
  if (!line) return kCtiIllegalHandle;
  // The caller chooses the global id, so 0 and an id still in use are refused. All checks come
  // before the call is created, so a refused request leaves nothing behind.
  if (globalId == 0 || m_calls.count(globalId)) return kCtiUnknownGlobalCallHandle;
  if (!destination.empty()) {
    if (!IsDialable(destination)) return kCtiInvalidAddress;
    if (!IsLine(destination)) {
      FarEndBehaviour b = m_farEnds->Find(destination);
      if (b.kind == FarEndBehaviour::Kind::Fail) return b.value;
    }
  }
  Call& call = m_calls[globalId];
  call.globalId = globalId;
  Leg& me = call.legs[0];
  me.legId = m_nextLegId++;
  me.number = line->number;
  // With no destination the leg starts at dial tone with the internal origin, which the later dial
  // request sets again once the number is known.
  me.origin = destination.empty() || IsLine(destination) ? kOriginInternalOut : kOriginExternalOut;
  me.state = destination.empty() ? kStateDialtone : kStateDialing;
  *legId = me.legId;
  // The caller's first event names the number dialled.
  call.legs[1].number = destination;
  Emit(call, 0, Report::NewCall, out);
  SetState(call, 0, me.state, 0, out);
  if (!destination.empty()) {
    Route(call, destination, out);
    // A far end can end the call at once. For a busy number with idleAfterDisconnect set, the
    // caller gets Dialing, Proceeding, Disconnected with cause 17 and Idle, and the call is erased
    // here, so `call` must not be used below.
    EraseIfDone(globalId);
  }
  return 0;
}

// Takes the dialled call on from the caller's Dialing state. It may leave the call finished but
// does not erase it, so callers run EraseIfDone afterwards.
void CallModel::Route(Call& call, const std::string& destination, ModelOutput* out) {
  Leg& other = call.legs[1];
  other.legId = m_nextLegId++;
  // Set before Proceeding is reported, so that event names the called party even when the number
  // came with a later dial request.
  other.number = destination;
  SetState(call, 0, kStateProceeding, 0, out);
  if (IsLine(destination)) {
    other.origin = kOriginInternalIn;
    // The new-call event reads the state from the leg, so it is set here first. SetState then
    // sends the same state again as a state event.
    other.state = kStateOffering;
    Emit(call, 1, Report::NewCall, out);
    SetState(call, 1, kStateOffering, 0, out);
    SetState(call, 0, kStateRingback, 0, out);
    return;
  }
  other.farEnd = true;
  FarEndBehaviour b = m_farEnds->Find(destination);
  switch (b.kind) {
    case FarEndBehaviour::Kind::Busy:
      other.gone = true;
      Disconnect(call, 0, kCauseBusy, out);
      return;
    case FarEndBehaviour::Kind::Refuse:
    case FarEndBehaviour::Kind::Fail:  // a dial to such a number is refused before this
      other.gone = true;
      Disconnect(call, 0, b.value, out);
      return;
    case FarEndBehaviour::Kind::NoAnswer:
    case FarEndBehaviour::Kind::Answer:
      other.state = kStateOffering;
      // Ringback has to be set before the far end acts, since RunDeferred and FarEndAnswer pass
      // over calls whose caller is not in that state.
      SetState(call, 0, kStateRingback, 0, out);
      if (b.kind == FarEndBehaviour::Kind::Answer && b.delayMs == 0) {
        Connect(call, out);
      } else if (b.delayMs != 0) {
        // Reached with a delay only. An answer after 3000 ms queues FarEndAnswer with 3000, and a
        // no-answer with delay 0 queues nothing and rings until someone ends the call.
        out->deferred.push_back({b.kind == FarEndBehaviour::Kind::Answer ? DeferredAction::Kind::FarEndAnswer
                                                                         : DeferredAction::Kind::FarEndGiveUp,
                                 call.globalId, b.delayMs});
      }
      return;
  }
}

void CallModel::Connect(Call& call, ModelOutput* out) {
  // The answering side first, as a switch reports an answer.
  SetState(call, 1, kStateConnected, 0, out);
  SetState(call, 0, kStateConnected, 0, out);
}

void CallModel::Disconnect(Call& call, int side, uint32_t cause, ModelOutput* out) {
  Leg& leg = call.legs[side];
  if (leg.gone) return;
  SetState(call, side, kStateDisconnected, cause, out);
  // Idle repeats the cause of the disconnect. Without this step the leg is not gone, so the call
  // stays in m_calls until the line drops or closes it.
  if (m_config.idleAfterDisconnect) SetState(call, side, kStateIdle, cause, out);
}

void CallModel::Leave(Call& call, int side, bool silent, uint32_t cause, ModelOutput* out) {
  Leg& me = call.legs[side];
  // Read before the state is overwritten below, because it decides whether the other side sees
  // cause 21 or 16.
  const bool wasOffered = me.state == kStateOffering || me.state == kStateAccepted;
  if (silent) {
    me.gone = true;
    me.state = kStateIdle;
  } else if (!me.gone) {
    SetState(call, side, kStateIdle, cause, out);
  }
  Leg& other = call.legs[1 - side];
  // An empty number means nothing was dialled yet, so there is no other party to tell.
  if (!other.number.empty() && !other.gone) {
    if (other.farEnd) {
      other.gone = true;
    } else {
      // A call refused while it was offered is a rejected call to the caller.
      Disconnect(call, 1 - side, wasOffered ? kCauseRejected : kCauseNormal, out);
    }
  }
  // This may destroy the call along with `me` and `other`, so callers must return without touching
  // it.
  EraseIfDone(call.globalId);
}

void CallModel::EraseIfDone(uint32_t globalId) {
  auto it = m_calls.find(globalId);
  if (it == m_calls.end()) return;
  for (const Leg& leg : it->second.legs) {
    // Far ends and an undialled second leg do not hold a call; a line's leg does until it is gone,
    // even when the line is closed.
    if (!leg.farEnd && !leg.number.empty() && !leg.gone) return;
  }
  m_calls.erase(it);
}

uint32_t CallModel::CallRequest(uint32_t pdu, uint32_t lineId, uint32_t legId, const std::string& digits,
                                ModelOutput* out) {
  Line* line = OpenLineById(lineId);
  if (!line) return kCtiIllegalHandle;
  int side = 0;
  Call* call = FindLeg(legId, &side);
  // The leg must belong to the line named in the request, so one line cannot act on another line's
  // leg, even within the same call.
  if (!call || call->legs[side].farEnd || call->legs[side].number != line->number) return kCtiIllegalHandle;
  Leg& me = call->legs[side];
  Leg& other = call->legs[1 - side];
  switch (pdu) {
    case kCallAccept:
      if (me.state != kStateOffering) return kCtiIllegalCallState;
      SetState(*call, side, kStateAccepted, 0, out);
      return 0;
    case kCallAnswer:
      // Side 1 is the called party, and the caller must still be there to be connected.
      if ((me.state != kStateOffering && me.state != kStateAccepted) || other.gone || side != 1) {
        return kCtiIllegalCallState;
      }
      if (other.farEnd) other.state = kStateConnected;
      Connect(*call, out);
      return 0;
    case kCallDial:
      if (me.state == kStateConnected || me.state == kStateOnHold) return 0;  // digits to the far party
      if (me.state != kStateDialtone || side != 0) return kCtiIllegalCallState;
      if (!IsDialable(digits)) return kCtiInvalidAddress;
      if (!IsLine(digits)) {
        FarEndBehaviour b = m_farEnds->Find(digits);
        if (b.kind == FarEndBehaviour::Kind::Fail) return b.value;
      }
      me.origin = IsLine(digits) ? kOriginInternalOut : kOriginExternalOut;
      // The digits are not yet in the second leg, so this Dialing event still has an empty called
      // number; the Proceeding event from Route is the first to carry it.
      SetState(*call, side, kStateDialing, 0, out);
      Route(*call, digits, out);
      EraseIfDone(call->globalId);
      return 0;
    case kCallHold:
      if (me.state != kStateConnected) return kCtiIllegalCallState;
      SetState(*call, side, kStateOnHold, 0, out);
      return 0;
    case kCallRetrieve:
      if (me.state != kStateOnHold) return kCtiIllegalCallState;
      SetState(*call, side, kStateConnected, 0, out);
      return 0;
    case kCallDisconnect:
      Leave(*call, side, false, kCauseNormal, out);
      return 0;
    case kCallClose:
      // Closing changes the leg without an event or trace line for it, while the other party is
      // still told. It also frees a leg left in Disconnected.
      Leave(*call, side, true, kCauseNormal, out);
      return 0;
    default:
      return kCtiIllegalHandle;
  }
}

uint32_t CallModel::Incoming(const std::string& from, const std::string& to, ModelOutput* out) {
  if (!IsDialable(from)) return kCtiInvalidAddress;
  // The line must be known but need not be open. The call then waits without events, and OpenLine
  // reports it as an existing call if it is still there.
  if (!IsDialable(to) || !IsLine(to)) return kCtiUndefinedLine;
  uint32_t globalId = m_nextGlobalId++;
  // Own ids run from 0x200000 to 0x3FFFFF and then start over. If the id taken is still in use the
  // request fails, but the counter has moved on, so the next one tries another id.
  if (m_nextGlobalId > 0x3FFFFF) m_nextGlobalId = kFirstOwnGlobalId;
  if (m_calls.count(globalId)) return kCtiUnknownGlobalCallHandle;
  Call& call = m_calls[globalId];
  call.globalId = globalId;
  Leg& far = call.legs[0];
  far.legId = m_nextLegId++;
  far.number = from;
  far.farEnd = true;
  far.state = kStateRingback;
  Leg& me = call.legs[1];
  me.legId = m_nextLegId++;
  me.number = to;
  me.origin = kOriginExternalIn;
  me.state = kStateOffering;
  Emit(call, 1, Report::NewCall, out);
  SetState(call, 1, kStateOffering, 0, out);
  return 0;
}

// Answers every call ringing at that number, not just the first. The far leg's state is set
// directly, so the trace shows only the caller's change.
uint32_t CallModel::FarEndAnswer(const std::string& number, ModelOutput* out) {
  bool any = false;
  for (auto& [id, call] : m_calls) {
    if (call.legs[1].farEnd && call.legs[1].number == number && !call.legs[1].gone &&
        call.legs[0].state == kStateRingback) {
      call.legs[1].state = kStateConnected;
      SetState(call, 0, kStateConnected, 0, out);
      any = true;
    }
  }
  return any ? 0 : kCtiIllegalCallState;
}

uint32_t CallModel::FarEndHangUp(const std::string& number, ModelOutput* out) {
  // The ids are collected first because EraseIfDone removes entries from m_calls, which would
  // break a loop over the map itself.
  std::vector<uint32_t> ids;
  for (auto& [id, call] : m_calls) {
    for (const Leg& leg : call.legs) {
      if (leg.farEnd && !leg.gone && leg.number == number) ids.push_back(id);
    }
  }
  for (uint32_t id : ids) {
    Call& call = m_calls[id];
    for (int s = 0; s < 2; ++s) {
      Leg& far = call.legs[s];
      if (far.farEnd && !far.gone && far.number == number) {
        far.gone = true;
        Disconnect(call, 1 - s, kCauseNormal, out);
      }
    }
    EraseIfDone(id);
  }
  return ids.empty() ? kCtiIllegalCallState : 0;
}

void CallModel::RunDeferred(const DeferredAction& action, ModelOutput* out) {
  auto it = m_calls.find(action.globalId);
  if (it == m_calls.end()) return;
  Call& call = it->second;
  // The call may have changed during the delay. If it was dropped, or answered through
  // FarEndAnswer, before the timer ran out, the caller is no longer in Ringback and the action
  // does nothing.
  if (!call.legs[1].farEnd || call.legs[1].gone || call.legs[0].state != kStateRingback) return;
  if (action.kind == DeferredAction::Kind::FarEndAnswer) {
    call.legs[1].state = kStateConnected;
    SetState(call, 0, kStateConnected, 0, out);
  } else {
    call.legs[1].gone = true;
    Disconnect(call, 0, kCauseNoAnswer, out);
    EraseIfDone(action.globalId);
  }
}

// Legs come in order of global id, caller before called. Legs on closed lines and legs left in
// Disconnected are included.
std::vector<LegSnapshot> CallModel::Legs() const {
  std::vector<LegSnapshot> all;
  for (const auto& [id, call] : m_calls) {
    for (const Leg& leg : call.legs) {
      if (leg.number.empty() || leg.gone) continue;
      all.push_back({leg.number, leg.farEnd, leg.legId, id, leg.state, leg.cause, call.legs[0].number,
                     call.legs[1].number});
    }
  }
  return all;
}

}  // namespace parlowsim
