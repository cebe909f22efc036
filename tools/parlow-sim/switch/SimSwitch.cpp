/*
 * Runs the call control of the simulated switch: it decodes line, call and conference requests,
 * has the call model act on them, and sends out the answers and events. Once Attach has hooked it
 * to a server, requests come in through State::Handle, commands through Execute and call moves
 * through MoveCall. Each of these fills a ModelOutput, which Deliver splits into replies, sends to
 * other connections, and timers. Everything lives in one State under one mutex; server handlers
 * hold it by shared pointer and timers by weak pointer, so it can be detached while their threads
 * still run.
 */
#include "tools/parlow-sim/switch/SimSwitch.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "platform/timers/Timer.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/media/SimMedia.h"
#include "tools/parlow-sim/switch/ConferenceModel.h"
#include "tools/parlow-sim/switch/LineFeatureMoves.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

constexpr uint32_t kLineOpenRequest = 37;
constexpr uint32_t kLineCloseRequest = 41;
constexpr uint32_t kLineCallInitiateRequest = 43;
constexpr uint32_t kLineGetInfoRequest = 45;

// Offsets of the request bases: the line handle's id behind its node id,
// the call handle's leg id likewise.
constexpr size_t kRequestLineId = JYR_OFF_REQUEST_HANDLE + 4;
constexpr size_t kRequestCallLegId = JYR_OFF_CALL_REQUEST_CALL + 4;

// The requests that Handle passes to CallModel::CallRequest and answers with the request number
// plus one. A number added here must fit both.
bool IsCallRequest(uint32_t pdu) {
  switch (pdu) {
    case kCallAccept:
    case kCallAnswer:
    case kCallClose:
    case kCallDial:
    case kCallDisconnect:
    case kCallHold:
    case kCallRetrieve:
      return true;
    default:
      return false;
  }
}

// The text takes 43 characters and the terminator, so the buffer of 64 holds it for every code.
std::string RefusalText(uint32_t code) {
  char text[64];
  std::snprintf(text, sizeof text, "Refused by the simulated switch: 0x%08X", code);
  return text;
}

// The line event filter of a line open request: one flag per word of its
// boolean array (empty when the request carries none).
std::vector<bool> FilterOf(const JyrMessageView& v) {
  // dwFixedSize is taken as a count of 4-byte words and capped at the known number of flags. Words
  // 1, 0, 5 give true, false, true. An array that reaches past the end of the message gives an
  // empty filter, the same as no array; the 64-bit product keeps that length check from wrapping.
  const JYR_Struct d = v.StructAt(JyrLayout::LineOpenRequest::EventFilter);
  std::vector<bool> filter;
  if (d.dwOffset == 0) return filter;
  const DWORD count = std::min<DWORD>(d.dwFixedSize, LINE_EVENT_FILTER_COUNT);
  if (!v.Has(d.dwOffset, uint64_t(count) * 4)) return filter;
  for (DWORD i = 0; i < count; ++i) filter.push_back(v.Dword(d.dwOffset + 4 * size_t(i)) != 0);
  return filter;
}

}  // namespace

struct SimSwitch::State {
  explicit State(const SwitchConfig& config)
      : model(config.model, config.isLineNumber, &farEnds), conferences(model), moves(model) {}

  // Sends what the model produced: to the requesting connection through its
  // replies, to other connections through the server; and starts the
  // timers of the deferred work. Called under the mutex, so that events
  // leave in the order the model made them.
  void Deliver(ModelOutput& out, uint32_t current, std::vector<std::vector<uint8_t>>* replies);
  void StartDeferred(const DeferredAction& action);
  void SendLate(uint32_t delayMs, uint32_t connection, std::vector<std::vector<uint8_t>> messages);
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  // Guards all the members below. It is not recursive, so code that runs under it must not call
  // the public methods of SimSwitch that lock it.
  std::mutex mutex;
  // Declared ahead of the model, which is built with its address; the model in turn comes before
  // conferences and moves, which are built from it. Members are constructed in this order, so keep
  // it.
  FarEnds farEnds;
  CallModel model;
  ConferenceModel conferences;
  LineFeatureMoves moves;
  SimMedia media;
  // Not owned; null before Attach and after Detach.
  ParlowSimServer* server = nullptr;
  bool detached = false;
  // Ids of the timers still to fire, kept so that Detach can cancel them.
  std::set<uint32_t> timers;
  std::map<uint32_t, uint32_t> refusals;  // request number -> CTI error
  std::map<uint32_t, uint32_t> lateAnswers;  // request number -> delay in milliseconds
  std::map<std::string, LineInfoData> lineInfo;  // by number
  // Weak, since a shared pointer to itself would keep the state alive for good. Timer callbacks
  // take their reference from here.
  std::weak_ptr<State> self;
};

void SimSwitch::State::Deliver(ModelOutput& out, uint32_t current, std::vector<std::vector<uint8_t>>* replies) {
  // The media events a change brings follow the call events that tell of it.
  media.Update(
      model.Legs(),
      [this](const std::string& number, std::string* device, uint32_t* connection) {
        // Asks the model directly, because the mutex is already held here.
        uint32_t lineId = 0;
        return model.OpenLineOf(number, &lineId, device, connection);
      },
      &out.messages);
  // With current 7 and replies given, messages for connection 7 or 0 join the replies and one for
  // connection 9 goes through the server. Without replies, as for timers and commands, those for 7
  // and 9 both go through the server and one for connection 0 is dropped.
  for (Outbound& m : out.messages) {
    if (replies && (m.connection == current || m.connection == 0)) {
      replies->push_back(std::move(m.bytes));
    } else if (server && m.connection != 0) {
      server->SendTo(m.connection, m.bytes);
    }
  }
  // Started after the messages are out, so the events of a deferred step follow those of the
  // change that caused it.
  for (const DeferredAction& d : out.deferred) StartDeferred(d);
}

void SimSwitch::State::StartDeferred(const DeferredAction& action) {
  std::weak_ptr<State> weak = self;
  // The caller holds the mutex, so a callback that fires at once on a timer thread waits until the
  // id has been inserted below; its erase cannot come first.
  uint32_t id = halvo::timers::StartTimerWithId(action.delayMs, halvo::timers::TimerKind::OneShot,
                                                [weak, action](uint32_t timerId) {
                                                  std::shared_ptr<State> s = weak.lock();
                                                  if (!s) return;
                                                  std::lock_guard<std::mutex> lock(s->mutex);
                                                  s->timers.erase(timerId);
                                                  // Covers a callback that was waiting for the mutex
                                                  // while Detach ran: it must not change the model or
                                                  // send any more.
                                                  if (s->detached) return;
                                                  ModelOutput out;
                                                  // The deferred step may itself defer more work;
                                                  // Deliver then starts the next timer, so a chain of
                                                  // steps runs one timer at a time.
                                                  s->model.RunDeferred(action, &out);
                                                  s->Deliver(out, 0, nullptr);
                                                });
  if (id != 0) timers.insert(id);
}

// The answer of a request and the events it brought the requester go out
// together, later: the switch has acted on the request already.
void SimSwitch::State::SendLate(uint32_t delayMs, uint32_t connection, std::vector<std::vector<uint8_t>> messages) {
  std::weak_ptr<State> weak = self;
  // Shared, so that copies of the callback refer to one set of messages instead of copying the
  // bytes.
  auto held = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(messages));
  uint32_t id = halvo::timers::StartTimerWithId(delayMs, halvo::timers::TimerKind::OneShot,
                                                [weak, held, connection](uint32_t timerId) {
                                                  std::shared_ptr<State> s = weak.lock();
                                                  if (!s) return;
                                                  std::lock_guard<std::mutex> lock(s->mutex);
                                                  s->timers.erase(timerId);
                                                  if (s->detached || !s->server) return;
                                                  for (const auto& bytes : *held) s->server->SendTo(connection, bytes);
                                                });
  if (id != 0) timers.insert(id);
}

// The weak self reference can only be set once make_shared has returned, so it is done here and
// not in the constructor of State. Without it every timer callback would find no state and return.
SimSwitch::SimSwitch(SwitchConfig config) : m_state(std::make_shared<State>(config)) { m_state->self = m_state; }

// Detaching twice is harmless: the second time there are no timers left to cancel.
SimSwitch::~SimSwitch() { Detach(); }

void SimSwitch::Attach(ParlowSimServer& server, Fallback fallback) {
  {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->server = &server;
    m_state->detached = false;
  }
  // The handlers keep the state alive: a server thread may still be in one
  // when the switch goes.
  std::shared_ptr<State> state = m_state;
  // The switch gets each request first and the fallback sees only what Handle turned down. The
  // fallback runs without the mutex, so it may call the public methods of this class.
  server.SetRequestHandler([state, fallback](const std::vector<uint8_t>& m, std::vector<std::vector<uint8_t>>* out) {
    if (state->Handle(m, out)) return true;
    // Marks where the fallback's replies begin: if 2 replies were there before, its first one is
    // element 2. When it answered without a reply, the media part gets null instead.
    const size_t before = out->size();
    if (!fallback || !fallback(m, out)) return false;
    // Devices registered with media parameters: the fallback answered them.
    std::lock_guard<std::mutex> lock(state->mutex);
    const uint32_t connection = ParlowSimServer::CurrentConnection();
    if (!state->detached &&
        state->media.ObserveRequest(m, out->size() > before ? &(*out)[before] : nullptr, connection)) {
      // A call's address named: its audio may start now.
      ModelOutput none;
      state->Deliver(none, connection, out);
    }
    return true;
  });
  // The model and the media each keep their own record of connections, so both have to hear of the
  // close.
  server.SetConnectionClosedHandler([state](uint32_t connection) {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->detached) return;
    state->model.ConnectionClosed(connection);
    state->media.ConnectionClosed(connection);
  });
}

void SimSwitch::Detach() {
  std::set<uint32_t> timers;
  {
    // Flag, server pointer and timer ids change in one step: from here on, requests are turned
    // down and callbacks return early. Swapping the set out leaves a late callback's erase with
    // nothing to find, while the loop below works on its own copy.
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->detached = true;
    m_state->server = nullptr;
    timers.swap(m_state->timers);
  }
  // Outside the lock: a cancel waits for a running callback, which takes it.
  for (uint32_t id : timers) halvo::timers::CancelTimer(id);
}

bool SimSwitch::Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  return m_state->Handle(request, replies);
}

bool SimSwitch::State::Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  const JyrMessageView v(request.data(), request.size());
  const uint32_t pdu = v.PduNumber();
  // Requests outside this list go back to the caller untouched, so a refusal or a delay set for
  // such a number has no effect here.
  if (pdu != kLineOpenRequest && pdu != kLineCloseRequest && pdu != kLineCallInitiateRequest &&
      pdu != kLineGetInfoRequest && !IsCallRequest(pdu) && !ConferenceModel::Serves(pdu)) {
    return false;
  }
  const uint32_t seq = v.Dword(JYR_OFF_SEQUENCE);
  const uint32_t connection = ParlowSimServer::CurrentConnection();
  // Held until the events are delivered, so that two requests on different threads cannot mix the
  // order of their events.
  std::lock_guard<std::mutex> lock(mutex);
  if (detached) return false;
  ModelOutput out;
  uint32_t result = 0;
  std::vector<uint8_t> answer;
  // Looked up before the model is asked, so a refused request changes no line or call.
  if (auto refusal = refusals.find(pdu); refusal != refusals.end()) {
    result = refusal->second;
  } else if (pdu == kLineOpenRequest) {
    using L = JyrLayout::LineOpenRequest;
    uint32_t lineId = 0;
    // The line id is needed in two cases: for the response of a new line, and for the failure text
    // when the line was open already.
    result = model.OpenLine(std::string(v.Text(v.ByteArrayAt(L::DeviceName))),
                            std::string(v.Text(v.ByteArrayAt(L::LineName))), FilterOf(v), connection, &lineId, &out);
    if (result == 0) {
      answer = SwitchLineOpenResponse(seq, lineId);
    } else if (result == kCtiLineAlreadyOpen) {
      // The text names the open line's handle, which the client takes over.
      answer = SwitchFailureResponse(seq, result, "Line already open. Handle= {" + std::to_string(kSwitchVormelId) +
                                                      "," + std::to_string(lineId) + "}");
    }
  } else if (pdu == kLineGetInfoRequest) {
    const uint32_t lineId = v.Dword(kRequestLineId);
    std::string number, deviceName;
    if (!model.OpenLineNumber(lineId, &number, &deviceName)) {
      result = kCtiUndefinedLine;
    } else {
      // The index operator adds a default entry for a number that no line info command has set, so
      // the request is answered either way.
      answer = SwitchLineInfoResponse(seq, lineId, deviceName, number, lineInfo[number]);
    }
  } else if (pdu == kLineCloseRequest) {
    const uint32_t lineId = v.Dword(kRequestLineId);
    result = model.CloseLine(lineId);
    if (result == 0) answer = SwitchLineCloseResponse(seq, lineId);
  } else if (pdu == kLineCallInitiateRequest) {
    using L = JyrLayout::LineCallInitiateRequest;
    const uint32_t lineId = v.Dword(kRequestLineId);
    uint32_t legId = 0;
    result = model.MakeCall(lineId, v.Dword(L::globalCallHandle + 4), std::string(v.Text(v.ByteArrayAt(L::DestAddress))),
                            &legId, &out);
    if (result == 0) answer = SwitchCallInitiateResponse(seq, lineId, legId);
  } else if (ConferenceModel::Serves(pdu)) {
    // Writes the answer itself, unlike the model calls around it; if it leaves the answer empty,
    // the failure response below is sent.
    result = conferences.Request(v, seq, &answer, &out);
  } else {
    // Only a dial request carries an address; the other call requests pass an empty string.
    const std::string digits =
        pdu == kCallDial ? std::string(v.Text(v.ByteArrayAt(JyrLayout::CallDialRequest::DestAddress))) : std::string();
    result = model.CallRequest(pdu, v.Dword(kRequestLineId), v.Dword(kRequestCallLegId), digits, &out);
    if (result == 0) answer = SwitchCallResponse(pdu + 1, seq);
  }
  // An empty answer stands for failure in every branch, refusals included. A branch that succeeds
  // must therefore fill it.
  if (answer.empty()) answer = SwitchFailureResponse(seq, result, RefusalText(result));
  // The answer goes ahead of the events it brought: the client learns a new
  // call's handle before the call's first event.
  if (auto late = lateAnswers.find(pdu); late != lateAnswers.end() && connection != 0) {
    // Only the requester's own messages are held back; events for other connections leave at once
    // through Deliver. The replies stay empty, yet the request counts as answered. A request
    // without a connection is answered directly, since there would be nowhere to send to later.
    std::vector<std::vector<uint8_t>> held;
    held.push_back(std::move(answer));
    Deliver(out, connection, &held);
    SendLate(late->second, connection, std::move(held));
    return true;
  }
  replies->push_back(std::move(answer));
  Deliver(out, connection, replies);
  return true;
}

// Events go out whatever the result, unlike in Execute, which drops them on failure. Those for the
// requester's connection are added to the replies, so the caller decides what stands ahead of
// them.
uint32_t SimSwitch::MoveCall(const CallMove& move, std::vector<std::vector<uint8_t>>* replies, uint32_t* legId) {
  const uint32_t connection = ParlowSimServer::CurrentConnection();
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->detached) return kCtiIllegalHandle;
  ModelOutput out;
  const uint32_t result = m_state->moves.Apply(move, &out, legId);
  m_state->Deliver(out, connection, replies);
  return result;
}

// Does the same as the close handler set by Attach, for a caller that handles closed connections
// itself.
void SimSwitch::ConnectionClosed(uint32_t connection) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->model.ConnectionClosed(connection);
  m_state->media.ConnectionClosed(connection);
}

void SimSwitch::ObserveDeviceRequest(const std::vector<uint8_t>& request, const std::vector<uint8_t>* answer,
                                     uint32_t connection, std::vector<std::vector<uint8_t>>* events) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (!m_state->media.ObserveRequest(request, answer, connection)) return;
  // Empty on purpose: Deliver brings the media up to date with the present legs, and the events
  // that gives are the only ones sent. With no events vector they go through the server.
  ModelOutput none;
  m_state->Deliver(none, connection, events);
}

bool SimSwitch::MediaRegistered(const std::string& device, MediaRegistration* out) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->media.Registered(device, out);
}

// Commands that only store a setting leave the result at 0 and so count as done. Those that act on
// lines or calls return a CTI error, which is turned into text at the end.
bool SimSwitch::Execute(const SwitchCommand& c, std::string* error) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  if (m_state->detached) {
    if (error) *error = "the switch is detached";
    return false;
  }
  CallModel& model = m_state->model;
  ModelOutput out;
  uint32_t result = 0;
  switch (c.kind) {
    case SwitchCommand::Kind::Incoming:
      result = model.Incoming(c.number, c.to, &out);
      break;
    case SwitchCommand::Kind::FarAnswer:
      result = model.FarEndAnswer(c.number, &out);
      break;
    case SwitchCommand::Kind::FarHangUp:
      result = model.FarEndHangUp(c.number, &out);
      break;
    case SwitchCommand::Kind::FarEnd:
      m_state->farEnds.Set(c.number, c.behaviour);
      break;
    case SwitchCommand::Kind::MediaFarEnd:
      m_state->media.SetFarEnd(c.number, c.media);
      break;
    // The reason is the CTI error to refuse with, and 0 lifts the refusal. It holds for every
    // later request of that number until then.
    case SwitchCommand::Kind::FailRequest:
      if (c.reason == 0) {
        m_state->refusals.erase(c.pdu);
      } else {
        m_state->refusals[c.pdu] = c.reason;
      }
      break;
    // Here the reason field carries the delay in milliseconds: 250 sends each later answer to that
    // request 250 ms after the switch acted on it, and 0 ends the delay.
    case SwitchCommand::Kind::AnswerLate:
      if (c.reason == 0) {
        m_state->lateAnswers.erase(c.pdu);
      } else {
        m_state->lateAnswers[c.pdu] = c.reason;
      }
      break;
    case SwitchCommand::Kind::LineInfo: {
      // Settings not named in the command keep their earlier values. The line need not be open, so
      // the data can be prepared ahead; it is read when a line info request comes.
      LineInfoData& info = m_state->lineInfo[c.number];
      for (const auto& [name, value] : c.settings) {
        if (name == "lamp") {
          ParseNumber(value, &info.lampMode);
        } else {
          (name == "forward-all" ? info.forwardAll : name == "forward-busy" ? info.forwardBusy : info.forwardNoAnswer) =
              value;
        }
      }
      break;
    }
    // One call serves both directions: the flag is true for InService, and the reason is passed
    // along in either case.
    case SwitchCommand::Kind::OutOfService:
    case SwitchCommand::Kind::InService:
      result = model.SetLineService(c.number, c.kind == SwitchCommand::Kind::InService, c.reason, &out);
      break;
    case SwitchCommand::Kind::ConferenceIn:
      result = m_state->conferences.ConferenceIn(c.number, c.to, &out);
      break;
    case SwitchCommand::Kind::PartyLeaves:
      result = m_state->conferences.PartyLeaves(c.number, &out);
      break;
    case SwitchCommand::Kind::PartyName:
      result = m_state->conferences.PartyName(c.number, c.to, &out);
      break;
    case SwitchCommand::Kind::RemoteInUse:
      result = m_state->conferences.SetRemoteInUse(c.number, c.on);
      break;
    case SwitchCommand::Kind::ConsultFrom:
      result = m_state->conferences.ConsultFrom(c.number);
      break;
    case SwitchCommand::Kind::Join:
      result = m_state->conferences.JoinLines(c.number, c.to, &out);
      break;
    case SwitchCommand::Kind::JoinOrder:
      result = m_state->conferences.SetJoinOrder(c.number);
      break;
  }
  if (result != 0) {
    // If 1001 and 1002 are to be joined and 1001 is closed, the text names 1001; if 1001 is open,
    // the fault lies with 1002 and that is named. Other commands name their second number when
    // they have one.
    if (error) {
      // A join names two lines: the first that is not open.
      const std::string line = c.to.empty() || (c.kind == SwitchCommand::Kind::Join && !model.IsOpen(c.number))
                                   ? c.number
                                   : c.to;
      *error = result == kCtiUndefinedLine    ? "no such line: " + line
               : result == kCtiInvalidAddress ? "not a number: " + c.number
                                              : "no call in the right state for " + c.number;
    }
    return false;
  }
  // A command comes from no connection, so its events all travel through the server. This also
  // runs after plain settings, so a changed media far end is taken into account at once.
  m_state->Deliver(out, 0, nullptr);
  return true;
}

// The command runs only when the line parses; either step can return false.
bool SimSwitch::Execute(const std::string& line, std::string* error) {
  SwitchCommand c;
  return ParseSwitchCommand(line, &c, error) && Execute(c, error);
}

// Unlike the far end command, this also works on a detached switch and delivers nothing.
void SimSwitch::SetFarEnd(const std::string& number, const FarEndBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  m_state->farEnds.Set(number, behaviour);
}

void SimSwitch::SetLog(std::function<void(const std::string&)> log) {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  // The media gets a copy first, because the move on the next line empties the parameter. Both run
  // under the mutex here, so the log function must not call back into this class.
  m_state->media.SetLog(log);
  m_state->model.SetTrace(std::move(log));
}

std::vector<LegSnapshot> SimSwitch::Legs() const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->model.Legs();
}

bool SimSwitch::IsLineOpen(const std::string& number) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  return m_state->model.IsOpen(number);
}

// Takes no lock of its own, since Legs does and a second lock would deadlock. It searches a
// snapshot, and the first leg with the number wins, far-end legs included.
bool SimSwitch::LegOf(const std::string& number, LegSnapshot* leg) const {
  for (const LegSnapshot& l : Legs()) {
    if (l.number == number) {
      *leg = l;
      return true;
    }
  }
  return false;
}

bool SimSwitch::LineEventAddressOf(const std::string& number, bool needCall, uint32_t legId,
                                   LineEventAddress* address, uint32_t* connection, std::string* error) const {
  std::lock_guard<std::mutex> lock(m_state->mutex);
  const CallModel& model = m_state->model;
  // Fills the line id, device name and connection even if the search for a call below then fails,
  // so the address is complete only when true is returned.
  if (!model.OpenLineOf(number, &address->lineId, &address->deviceName, connection)) {
    if (error) *error = "line " + number + " is not open";
    return false;
  }
  if (!needCall) return true;
  for (const LegSnapshot& leg : model.Legs()) {
    // Far-end legs are skipped, as they do not belong to the open line. A leg id of 0 takes the
    // line's first leg; any other id must match exactly.
    if (!leg.farEnd && leg.number == number && (legId == 0 || leg.legId == legId)) {
      address->legId = leg.legId;
      return true;
    }
  }
  if (error) *error = legId ? "line " + number + " has no call leg " + std::to_string(legId) : "line " + number + " has no call";
  return false;
}

}  // namespace parlowsim
