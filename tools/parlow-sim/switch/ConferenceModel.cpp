/*
 * Keeps conferences on top of the two-legged calls of CallModel and carries out the requests that
 * set up, complete, join, drop from and transfer them. Request decodes a message and hands it to
 * one handler, which checks the legs, changes the calls and the conference list, and appends the
 * events to ModelOutput. Other entry points do similar work by phone number or set how later steps
 * behave. A conference is found by its controller's leg, and NewConference enters the controller
 * as the first party. Handlers share the call model's maps and m_conferences, so pointers and
 * iterators into them last only until those containers change.
 */
#include "tools/parlow-sim/switch/ConferenceModel.h"

#include <algorithm>
#include <utility>

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "tools/parlow-sim/switch/ConferenceMessages.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace parlowsim {

namespace {

constexpr uint32_t kSetupConference = 80;
constexpr uint32_t kSetupTransfer = 82;
constexpr uint32_t kCompleteConference = 60;
constexpr uint32_t kDropParty = 252;
constexpr uint32_t kJoin = 174;
constexpr uint32_t kDirectTransfer = 172;
constexpr uint32_t kReasonDirect = 1;
constexpr uint32_t kReasonConference = 9;
constexpr uint32_t kReasonTransfer = 2;
// A handle is 8 bytes with the id in its second word, hence the 4 added to each position.
constexpr size_t kRequestLineId = JYR_OFF_REQUEST_HANDLE + 4;
constexpr size_t kRequestCallLegId = JYR_OFF_CALL_REQUEST_CALL + 4;
// Handles in the requests: the leg id behind the node id.
constexpr size_t kSecondLegId = 52 + 4;
// A join request naming more legs than this has the rest ignored.
constexpr size_t kMaxJoined = 16;
// A conference bridge as the switch names it, and its id (CFB<conference>).
constexpr const char* kBridgeName = "Conference";

}  // namespace

std::string ConferenceModel::BridgeId(const Conference& conf) { return "CFB" + std::to_string(conf.id); }

// Must list the same numbers as the switch in Request: one added here alone would end in that
// switch's default and be refused with kCtiIllegalHandle.
bool ConferenceModel::Serves(uint32_t pdu) {
  switch (pdu) {
    case kSetupConference:
    case kSetupTransfer:
    case kCompleteConference:
    case kDropParty:
    case kJoin:
    case kDirectTransfer:
      return true;
    default:
      return false;
  }
}

// Returns 0 or an error code, and fills the answer only on success. The plain answers carry the
// request's number plus one, so 60 is answered with 61. A consult set-up returns early because its
// answer also names the new call and is built by SetupConsult.
uint32_t ConferenceModel::Request(const JyrMessageView& v, uint32_t sequence, std::vector<uint8_t>* answer,
                                  ModelOutput* out) {
  const uint32_t pdu = v.PduNumber();
  const uint32_t lineId = v.Dword(kRequestLineId);
  const uint32_t legId = v.Dword(kRequestCallLegId);
  uint32_t result = 0;
  switch (pdu) {
    case kSetupConference:
    case kSetupTransfer: {
      using L = JyrLayout::CallSetupConferenceRequest;
      return SetupConsult(pdu, lineId, legId, v.Dword(L::newGlobalCallHandle + 4),
                          std::string(v.Text(v.ByteArrayAt(L::DestAddress))), sequence, answer, out);
    }
    // The two handles change roles between requests. Here the first is the consult leg and the
    // second the conference leg; for a dropped party the first is the conference leg and the
    // second the party's leg.
    case kCompleteConference: result = CompleteConference(lineId, legId, v.Dword(kSecondLegId), out); break;
    case kDropParty: result = DropParty(lineId, legId, v.Dword(kSecondLegId), out); break;
    case kJoin: {
      const JYR_Array handles = v.ArrayAt(JyrLayout::CallJoinRequest::CallInfo);
      // The request's own count and element size, kept inside the message.
      const uint32_t count = std::min<uint32_t>(handles.dwElementCount, kMaxJoined);
      // Elements may be larger than a handle but are not taken as smaller, so a size of 0 cannot
      // read the first handle again and again. With offset 100 and size 12, the second handle is
      // at 112 and its leg id at 116.
      const uint32_t step = handles.dwElementSize < 8 ? 8 : handles.dwElementSize;
      std::vector<uint32_t> others;
      for (uint32_t i = 0; i < count; ++i) {
        // Added up in 64 bits, so a large offset cannot wrap round to a small position and pass
        // the check below.
        const uint64_t at = uint64_t(handles.dwOffset) + uint64_t(i) * step;
        // One handle outside the message refuses the whole request, before Join has changed
        // anything.
        if (!v.Has(at, 8)) return kCtiIllegalHandle;
        others.push_back(v.Dword(size_t(at) + 4));
      }
      result = Join(lineId, legId, others, out);
      break;
    }
    case kDirectTransfer: result = DirectTransfer(lineId, legId, v.Dword(kSecondLegId), out); break;
    default: return kCtiIllegalHandle;
  }
  if (result == 0) *answer = SwitchCallResponse(pdu + 1, sequence);
  return result;
}

// Finds a leg that belongs to exactly the line named, and sets side to its place in the call. Far
// ends and legs of other lines give null, even when the leg id exists.
CallModel::Call* ConferenceModel::LineLeg(uint32_t lineId, uint32_t legId, int* side) {
  CallModel::Line* line = m_calls.OpenLineById(lineId);
  if (!line) return nullptr;
  CallModel::Call* call = m_calls.FindLeg(legId, side);
  if (!call || call->legs[*side].farEnd || call->legs[*side].number != line->number) return nullptr;
  return call;
}

// Looser than LineLeg: the leg may belong to another line, as long as that line is open and on the
// same device as the line named. This lets a phone join calls that it holds on two of its lines.
CallModel::Call* ConferenceModel::DeviceLeg(uint32_t lineId, uint32_t legId, int* side) {
  CallModel::Line* line = m_calls.OpenLineById(lineId);
  if (!line) return nullptr;
  CallModel::Call* call = m_calls.FindLeg(legId, side);
  if (!call || call->legs[*side].farEnd) return nullptr;
  auto owner = m_calls.m_lines.find(call->legs[*side].number);
  if (owner == m_calls.m_lines.end() || owner->second.lineId == 0 || owner->second.deviceName != line->deviceName) {
    return nullptr;
  }
  return call;
}

// Gives the first matching leg in the order of the call map, or 0 for none. The excluded leg lets
// a caller look for a second call on the same line without getting the first one back.
uint32_t ConferenceModel::LegInState(const std::string& number, uint32_t state, uint32_t excluded) const {
  for (const auto& [id, call] : m_calls.m_calls) {
    for (const CallModel::Leg& leg : call.legs) {
      if (!leg.farEnd && !leg.gone && leg.number == number && leg.state == state && leg.legId != excluded) {
        return leg.legId;
      }
    }
  }
  return 0;
}

// The pointer leads into the m_conferences vector, so it is good only until a conference is added
// or erased.
ConferenceModel::Conference* ConferenceModel::ConferenceOf(uint32_t controllerLeg) {
  for (Conference& c : m_conferences) {
    if (c.controllerLeg == controllerLeg) return &c;
  }
  return nullptr;
}

// The controller is entered first because DropParty skips the first entry. The other parties are
// left to the caller, and no event is sent here. The reference is lost when the vector next grows.
ConferenceModel::Conference& ConferenceModel::NewConference(const std::string& controller, uint32_t controllerLeg) {
  Conference c;
  c.id = m_nextConferenceId++;
  c.controller = controller;
  c.controllerLeg = controllerLeg;
  c.parties.push_back({controller, controllerLeg, ""});
  m_conferences.push_back(c);
  return m_conferences.back();
}

bool ConferenceModel::FarPartyOf(uint32_t legId, Party* party) {
  int side = 0;
  CallModel::Call* call = m_calls.FindLeg(legId, &side);
  if (!call) return false;
  // A call has two legs, 0 and 1, so 1 - side is the opposite one.
  const CallModel::Leg& far = call->legs[1 - side];
  if (far.number.empty() || far.gone) return false;
  *party = {far.number, far.legId, ""};
  // A party of another's conference talks to that conference's bridge: a
  // conference it builds has the bridge as a party (a chained conference).
  for (const Conference& c : m_conferences) {
    if (c.controllerLeg != far.legId) continue;
    for (const Party& p : c.parties) {
      // If the far leg 12 controls conference 2 and this leg is a party of it, the result is CFB2
      // with leg 12 instead of the far end's number.
      if (p.legId == legId) *party = {BridgeId(c), far.legId, kBridgeName};
    }
  }
  return true;
}

// Changes the leg first and then tells its line. The state, cause and gone mark therefore hold
// even for a far end or a closed line, for which the method returns before building an event.
void ConferenceModel::ReportState(CallModel::Call& call, int side, uint32_t state, uint32_t cause, uint32_t reason,
                                  ModelOutput* out) {
  CallModel::Leg& leg = call.legs[side];
  leg.state = state;
  leg.cause = cause;
  if (state == kStateIdle) leg.gone = true;
  if (m_calls.m_trace) {
    m_calls.m_trace("call " + std::to_string(call.globalId) + " line " + leg.number + " leg " +
                    std::to_string(leg.legId) + ": " + CtiStateName(state) + " reason " + std::to_string(reason));
  }
  auto it = m_calls.m_lines.find(leg.number);
  if (leg.farEnd || it == m_calls.m_lines.end() || it->second.lineId == 0) return;
  LegEventData e;
  e.lineId = it->second.lineId;
  e.deviceName = it->second.deviceName;
  e.legId = leg.legId;
  e.globalId = call.globalId;
  e.state = state;
  e.cause = cause;
  e.reason = reason;
  e.origin = leg.origin;
  // Leg 0 is the calling side and leg 1 the called side, whichever of them the event is for.
  e.calling = call.legs[0].number;
  e.called = call.legs[1].number;
  m_calls.NameLineParties(&e);
  out->messages.push_back({it->second.connection, SwitchCallStateEvent(e)});
}

// Each party is reported as connected, whatever state its leg has. The bridge's participant id
// comes from the leg id, so leg 17 is BP17 in every event. For a line of the switch the display
// name replaces the party's own name.
ConferenceParty ConferenceModel::Reported(const Party& party) const {
  ConferenceParty p;
  p.number = party.number;
  p.legId = party.legId;
  p.state = kStateConnected;
  p.bridgeParticipantId = "BP" + std::to_string(party.legId);
  p.name = party.name;
  if (m_calls.IsLine(party.number)) {
    // Named as the provider knows its lines.
    p.name = LineDisplayName(party.number);
    p.huntMemberDN = party.number;
    p.huntMemberPartition = kLinePartition;
  }
  return p;
}

// Sends one event to each party that is a near end on an open line. Callers change the party list
// first: a party just added is then in it, a dropped one is not, and either way it is named as the
// changed party.
void ConferenceModel::ReportMembership(const Conference& conf, uint32_t modified, const Party& changed,
                                       const std::vector<uint32_t>& idleLegs, ModelOutput* out) {
  ConferenceEventData e;
  e.partyModified = modified;
  e.changed = Reported(changed);
  for (const Party& p : conf.parties) {
    // Compared by leg and not by number, since two parties may have the same number.
    if (p.legId != changed.legId) e.others.push_back(Reported(p));
  }
  e.controller = Reported(conf.parties.front());
  e.reason = kReasonConference;
  e.idleLegs = idleLegs;
  e.bridgeId = BridgeId(conf);
  e.bridgeName = kBridgeName;
  auto controllerLine = m_calls.m_lines.find(conf.controller);
  if (controllerLine != m_calls.m_lines.end()) e.controllerDeviceName = controllerLine->second.deviceName;
  for (const Party& p : conf.parties) {
    int side = 0;
    CallModel::Call* call = m_calls.FindLeg(p.legId, &side);
    // A party may have no call here, like the one ConferenceIn adds, or be a far end. Neither has
    // a line to tell, but both still appear in the events of the others.
    if (!call || call->legs[side].farEnd) continue;
    auto line = m_calls.m_lines.find(p.number);
    if (line == m_calls.m_lines.end() || line->second.lineId == 0) continue;
    // The same event data is used again for each line, so everything that depends on the receiver
    // must be set anew in this loop.
    e.lineId = line->second.lineId;
    e.legId = p.legId;
    e.globalId = call->globalId;
    e.remoteInUse = m_remoteInUse.count(p.number) != 0;
    out->messages.push_back({line->second.connection, SwitchConferenceStateEvent(e)});
  }
}

void ConferenceModel::ReportSetupEnded(const Conference& conf, const std::vector<uint32_t>& idleLegs,
                                       ModelOutput* out) {
  auto line = m_calls.m_lines.find(conf.controller);
  // With a controller that is not an open line nobody is told, not even the other lines.
  if (line == m_calls.m_lines.end() || line->second.lineId == 0) return;
  const ConferenceParty requestor = Reported(conf.parties.front());
  out->messages.push_back({line->second.connection,
                           SwitchConferenceEndedEvent(line->second.lineId, requestor, line->second.deviceName, idleLegs)});
  // Another line of the device whose call was joined in hears it too, once.
  // (The legs are idle by now: looked up among gone legs too.)
  std::set<std::string> told{conf.controller};
  for (uint32_t legId : idleLegs) {
    for (const auto& [id, call] : m_calls.m_calls) {
      for (const CallModel::Leg& leg : call.legs) {
        // The order of the tests matters: a number is entered in told only once its leg has
        // matched. The set starts with the controller, so its own idle leg brings it no second
        // message.
        if (leg.legId != legId || leg.farEnd || !told.insert(leg.number).second) continue;
        auto other = m_calls.m_lines.find(leg.number);
        if (other == m_calls.m_lines.end() || other->second.lineId == 0) continue;
        out->messages.push_back({other->second.connection, SwitchConferenceEndedEvent(other->second.lineId, requestor,
                                                                                      line->second.deviceName, idleLegs)});
      }
    }
  }
}

// Places the consult call, holds the first call and answers with the new leg. Events go out as
// hold first, then those of the consult call. If the call cannot be placed, the first call is not
// put on hold.
uint32_t ConferenceModel::SetupConsult(uint32_t pdu, uint32_t lineId, uint32_t legId, uint32_t newGlobalId,
                                       const std::string& destination, uint32_t sequence,
                                       std::vector<uint8_t>* answer, ModelOutput* out) {
  int side = 0;
  CallModel::Call* call = LineLeg(lineId, legId, &side);
  if (!call) return kCtiIllegalHandle;
  const uint32_t state = call->legs[side].state;
  // A leg that already controls a conference may be in another state, such as on hold, when a
  // further party is to be added. A transfer gets no such exception and needs a connected leg.
  const bool conferenceLeg = pdu == kSetupConference && ConferenceOf(legId) != nullptr;
  if (state != kStateConnected && !conferenceLeg) return kCtiIllegalCallState;
  std::string number = call->legs[side].number;
  const uint32_t globalId = call->globalId;
  uint32_t consultLeg = 0;
  // The consult call is placed like any call of the line (or of the line it
  // rolls over to); its events follow the response.
  uint32_t consultLine = lineId;
  // Taken and cleared in one step, so the choice made by ConsultFrom holds for one consult call,
  // even if placing it fails. A request refused by the checks above leaves it set.
  const std::string from = std::exchange(m_consultFrom, std::string());
  std::string fromDevice;
  uint32_t fromConnection = 0;
  if (!from.empty() && m_calls.OpenLineOf(from, &consultLine, &fromDevice, &fromConnection)) number = from;
  // The events of the new call are kept apart, so that the hold event can be put ahead of them
  // below.
  ModelOutput placed;
  const uint32_t result = m_calls.MakeCall(consultLine, newGlobalId, destination, &consultLeg, &placed);
  if (result != 0) return result;
  // Looked up again: the call map grew by the consult call.
  auto held = m_calls.m_calls.find(globalId);
  // A leg that is no longer connected is not reported as held again.
  if (held != m_calls.m_calls.end() && held->second.legs[side].state == kStateConnected) {
    ReportState(held->second, side, kStateOnHold, 0, pdu == kSetupConference ? kReasonConference : kReasonTransfer, out);
  }
  out->messages.insert(out->messages.end(), placed.messages.begin(), placed.messages.end());
  out->deferred.insert(out->deferred.end(), placed.deferred.begin(), placed.deferred.end());
  // On the same line the provider keeps the consult call in its conference;
  // on another line the set-up ends there.
  *answer = SwitchSetupConsultResponse(pdu + 1, sequence, consultLeg, number, kLinePartition);
  return 0;
}

// Adds the consult call's far party to the conference on confLeg, or makes that conference first.
// If A talks to B on leg 5 and consults C on leg 7, the parties become A, B and C and leg 7 goes
// idle. The checks come before the first change, so a refused request leaves everything as it was.
uint32_t ConferenceModel::CompleteConference(uint32_t lineId, uint32_t consultLeg, uint32_t confLeg,
                                             ModelOutput* out) {
  int consultSide = 0;
  int confSide = 0;
  // The consult call may be another line's of the same phone.
  CallModel::Call* consult = DeviceLeg(lineId, consultLeg, &consultSide);
  CallModel::Call* held = LineLeg(lineId, confLeg, &confSide);
  if (!consult || !held || consult == held) return kCtiIllegalHandle;
  if (consult->legs[consultSide].state != kStateConnected) return kCtiIllegalCallState;
  Party added;
  if (!FarPartyOf(consultLeg, &added)) return kCtiIllegalCallState;
  Conference* conf = ConferenceOf(confLeg);
  if (!conf) {
    Party first;
    if (!FarPartyOf(confLeg, &first)) return kCtiIllegalCallState;
    conf = &NewConference(held->legs[confSide].number, confLeg);
    conf->parties.push_back(first);
  }
  conf->parties.push_back(added);
  // Set directly and not through ReportState, so the line gets no call-state event for it; the
  // membership event tells it of the conference.
  held->legs[confSide].state = kStateConnected;
  // The consult call is not erased here: its near leg goes idle, but its far leg stays on as the
  // added party's leg, and Leave looks it up there.
  ReportJoined(&consult, &consultSide, 1, *conf, added, {consultLeg}, out);
  return 0;
}

uint32_t ConferenceModel::DropParty(uint32_t lineId, uint32_t confLeg, uint32_t partyLeg, ModelOutput* out) {
  int side = 0;
  if (!LineLeg(lineId, confLeg, &side)) return kCtiIllegalHandle;
  auto conf = std::find_if(m_conferences.begin(), m_conferences.end(),
                           [&](const Conference& c) { return c.controllerLeg == confLeg; });
  if (conf == m_conferences.end()) return kCtiIllegalCallState;
  // The search starts behind the controller, so naming the controller's own leg gives
  // kCtiIllegalHandle.
  auto party = std::find_if(conf->parties.begin() + 1, conf->parties.end(),
                            [&](const Party& p) { return p.legId == partyLeg; });
  if (party == conf->parties.end()) return kCtiIllegalHandle;
  Leave(conf, party, out);
  return 0;
}

// Takes a party out, ends its leg and tells those who remain. The conference itself may be erased
// at the end, so callers must not use either iterator afterwards.
void ConferenceModel::Leave(std::vector<Conference>::iterator conf, std::vector<Party>::iterator party,
                            ModelOutput* out) {
  // Copied first, because erasing the entry makes the iterator unusable while the party is still
  // needed for the event.
  const Party dropped = *party;
  conf->parties.erase(party);
  int droppedSide = 0;
  if (CallModel::Call* call = m_calls.FindLeg(dropped.legId, &droppedSide)) {
    const uint32_t globalId = call->globalId;
    // A far end has no line to notify, so it is just marked gone. A line's own leg goes through
    // ReportState, which also sends its idle event.
    if (call->legs[droppedSide].farEnd) {
      call->legs[droppedSide].gone = true;
    } else {
      ReportState(*call, droppedSide, kStateIdle, kCauseNormal, kReasonDirect, out);
    }
    m_calls.EraseIfDone(globalId);
  }
  // Must come before the erase below, as it reads the bridge id and the remaining parties. When C
  // leaves A, B and C, the others still hear of the drop from CFB<id>, and then the conference
  // goes.
  ReportMembership(*conf, 2, dropped, {}, out);
  // Two parties left talk to each other directly: the bridge goes.
  if (conf->parties.size() <= 2) m_conferences.erase(conf);
}

// Finds the first party with this number in any conference; lines of the switch are refused. The
// iterators hold until a party or conference is added or removed.
bool ConferenceModel::FindFarParty(const std::string& number, std::vector<Conference>::iterator* conf,
                                   std::vector<Party>::iterator* party) {
  if (m_calls.IsLine(number)) return false;
  for (auto c = m_conferences.begin(); c != m_conferences.end(); ++c) {
    for (auto p = c->parties.begin(); p != c->parties.end(); ++p) {
      if (p->number != number) continue;
      *conf = c;
      *party = p;
      return true;
    }
  }
  return false;
}

// Lets a far end make the conference: far must be connected to a line here, and number is the
// party it brings in. The result has far as controller, then the line, then the new party.
uint32_t ConferenceModel::ConferenceIn(const std::string& far, const std::string& number, ModelOutput* out) {
  if (number.empty() || number == far || m_calls.IsLine(number) || m_calls.IsLine(far)) return kCtiIllegalCallState;
  for (auto& [id, call] : m_calls.m_calls) {
    for (int side = 0; side < 2; ++side) {
      const CallModel::Leg& line = call.legs[side];
      const CallModel::Leg& other = call.legs[1 - side];
      if (line.farEnd || line.gone || line.state != kStateConnected) continue;
      if (!other.farEnd || other.gone || other.number != far) continue;
      // Refuses at once, without looking for another call to the same far end.
      if (ConferenceOf(other.legId) != nullptr) return kCtiIllegalCallState;
      // The far end controls the conference; the new party has a leg of its own.
      Conference& conf = NewConference(far, other.legId);
      conf.parties.push_back({line.number, line.legId, ""});
      // The id comes from the call model's own counter, so it cannot clash with the next leg
      // created there. No call holds this leg, which is why Leave allows for a lookup that finds
      // nothing.
      const Party added{number, m_calls.m_nextLegId++, ""};
      conf.parties.push_back(added);
      ReportMembership(conf, 1, added, {}, out);
      return 0;
    }
  }
  return kCtiIllegalCallState;
}

uint32_t ConferenceModel::PartyLeaves(const std::string& number, ModelOutput* out) {
  std::vector<Conference>::iterator conf;
  std::vector<Party>::iterator party;
  if (!FindFarParty(number, &conf, &party)) return kCtiIllegalCallState;
  Leave(conf, party, out);
  return 0;
}

uint32_t ConferenceModel::PartyName(const std::string& number, const std::string& name, ModelOutput* out) {
  std::vector<Conference>::iterator conf;
  std::vector<Party>::iterator party;
  if (!FindFarParty(number, &conf, &party)) return kCtiIllegalCallState;
  party->name = name;
  // Sent as modification 3, with the renamed party as the changed one and left out of the others.
  ReportMembership(*conf, 3, *party, {}, out);
  return 0;
}

// Sends nothing by itself. The flag is read when the next membership event for this line is built.
uint32_t ConferenceModel::SetRemoteInUse(const std::string& number, bool on) {
  if (!m_calls.IsLine(number)) return kCtiUndefinedLine;
  if (on) {
    m_remoteInUse.insert(number);
  } else {
    m_remoteInUse.erase(number);
  }
  return 0;
}

// Remembers the line until the next consult set-up takes it; a second call before that replaces
// the first.
uint32_t ConferenceModel::ConsultFrom(const std::string& number) {
  if (!m_calls.IsLine(number)) return kCtiUndefinedLine;
  m_consultFrom = number;
  return 0;
}

uint32_t ConferenceModel::JoinLines(const std::string& primary, const std::string& other, ModelOutput* out) {
  auto line = m_calls.m_lines.find(primary);
  if (line == m_calls.m_lines.end() || line->second.lineId == 0 || !m_calls.IsOpen(other)) return kCtiUndefinedLine;
  const uint32_t primaryLeg = LegInState(primary, kStateConnected, 0);
  // A held call is preferred and a connected one is the second choice. Leaving out the primary leg
  // lets both numbers be the same line, joining its two calls.
  uint32_t otherLeg = LegInState(other, kStateOnHold, primaryLeg);
  if (otherLeg == 0) otherLeg = LegInState(other, kStateConnected, primaryLeg);
  if (primaryLeg == 0 || otherLeg == 0) return kCtiIllegalCallState;
  return Join(line->second.lineId, primaryLeg, {otherLeg}, out);
}

// Works in two passes. The first checks every leg and collects the far parties without changing
// anything, so one bad leg refuses the whole join. The second adds them to the conference of the
// primary leg, which is created if there is none yet.
uint32_t ConferenceModel::Join(uint32_t lineId, uint32_t primaryLeg, const std::vector<uint32_t>& others,
                               ModelOutput* out) {
  int side = 0;
  CallModel::Call* primary = LineLeg(lineId, primaryLeg, &side);
  if (!primary || others.empty()) return kCtiIllegalHandle;
  std::vector<Party> joining;
  for (uint32_t leg : others) {
    int otherSide = 0;
    CallModel::Call* other = DeviceLeg(lineId, leg, &otherSide);
    if (!other || other == primary) return kCtiIllegalHandle;
    const uint32_t state = other->legs[otherSide].state;
    if (state != kStateConnected && state != kStateOnHold) return kCtiIllegalCallState;
    Party far;
    if (!FarPartyOf(leg, &far)) return kCtiIllegalCallState;
    joining.push_back(far);
  }
  Conference* conf = ConferenceOf(primaryLeg);
  if (!conf) {
    Party first;
    if (!FarPartyOf(primaryLeg, &first)) return kCtiIllegalCallState;
    conf = &NewConference(primary->legs[side].number, primaryLeg);
    conf->parties.push_back(first);
  }
  primary->legs[side].state = kStateConnected;
  std::vector<CallModel::Call*> joined;
  std::vector<int> sides;
  for (size_t i = 0; i < others.size(); ++i) {
    int otherSide = 0;
    joined.push_back(m_calls.FindLeg(others[i], &otherSide));
    sides.push_back(otherSide);
    conf->parties.push_back(joining[i]);
  }
  // Several joined calls give one membership event, not one for each. With legs 7 and 9 joined,
  // the far party of leg 9 is the changed one and that of leg 7 is listed among the others. The
  // list is not empty here, as checked at the top.
  ReportJoined(joined.data(), sides.data(), joined.size(), *conf, joining.back(), others, out);
  return 0;
}

// Sorting shows whether each of the three letters is there exactly once: MIE is taken, while IM
// and IIM are refused and the old order stays.
uint32_t ConferenceModel::SetJoinOrder(const std::string& order) {
  std::string sorted = order;
  std::sort(sorted.begin(), sorted.end());
  if (sorted != "EIM") return kCtiIllegalCallState;
  m_joinOrder = order;
  return 0;
}

void ConferenceModel::ReportJoined(CallModel::Call* const* joined, const int* sides, size_t count,
                                   const Conference& conf, const Party& added, const std::vector<uint32_t>& idleLegs,
                                   ModelOutput* out) {
  for (const char step : m_joinOrder) {
    if (step == 'I') {
      for (size_t i = 0; i < count; ++i) {
        if (joined[i]) ReportState(*joined[i], sides[i], kStateIdle, kCauseNormal, kReasonConference, out);
      }
    } else if (step == 'M') {
      ReportMembership(conf, 1, added, idleLegs, out);
    } else {
      ReportSetupEnded(conf, idleLegs, out);
    }
  }
}

// Connects the two far parties and takes the line out. If A has B on legs 5 and 6 and C on legs 7
// and 8, the first call ends up with legs 8 and 6. Both of A's legs are reported idle, while B and
// C get no event from here.
uint32_t ConferenceModel::DirectTransfer(uint32_t lineId, uint32_t legId, uint32_t consultLeg, ModelOutput* out) {
  int side = 0;
  int consultSide = 0;
  CallModel::Call* call = LineLeg(lineId, legId, &side);
  CallModel::Call* consult = LineLeg(lineId, consultLeg, &consultSide);
  if (!call || !consult || call == consult) return kCtiIllegalHandle;
  CallModel::Leg& far = consult->legs[1 - consultSide];
  if (far.number.empty() || far.gone || call->legs[1 - side].gone) return kCtiIllegalCallState;
  // The consult call's far party takes the line's place in the first call.
  const CallModel::Leg moved = far;
  far.gone = true;
  ReportState(*consult, consultSide, kStateIdle, kCauseNormal, kReasonTransfer, out);
  ReportState(*call, side, kStateIdle, kCauseNormal, kReasonTransfer, out);
  // Done after the idle event, which reads the line's number and leg id from this place. The moved
  // leg keeps its own id and state.
  call->legs[side] = moved;
  const uint32_t consultId = consult->globalId;
  m_calls.EraseIfDone(consultId);
  return 0;
}

// Any party's leg will do, not just the controller's, and the list includes that party itself. The
// first conference with the leg decides, and a leg in none gives an empty list.
std::vector<std::string> ConferenceModel::PartiesOf(uint32_t legId) const {
  std::vector<std::string> numbers;
  for (const Conference& c : m_conferences) {
    for (const Party& p : c.parties) {
      if (p.legId != legId) continue;
      for (const Party& q : c.parties) numbers.push_back(q.number);
      return numbers;
    }
  }
  return numbers;
}

}  // namespace parlowsim
