#pragma once
// The simulated switch's lines and calls. Every line of the population has a
// directory number; a call has a global call handle and two legs, each with
// its CTI call handle, party and CTI call state. A call to the number of
// another line offers it there, answer connects both legs, hold and retrieve
// move one leg, and a drop idles the dropping leg and disconnects the other.
// Numbers outside the population are far ends (FarEnds.h). Only the legs of
// open lines report to the provider, through the events the line's filter
// asks for. What each side sees:
//
//   call to a line   caller: new call (dialing), dialing, proceeding, then
//                    ringback once the called line has its new call
//                    (offering) and offering state
//   answer           the answering leg, then the caller: connected
//   hold, retrieve   that leg onhold / connected; the other leg unchanged
//   drop             the dropping leg idle; the other disconnected (cause
//                    16, or 21 for a call refused while offered) and idle
//   far end          busy: caller disconnected (17) and idle; refuse: the
//                    same with its cause; no-answer: ringback until dropped
//                    or, after its delay, disconnected (19); answer:
//                    connected at once or after its delay; fail: the call
//                    request itself fails with the CTI error
//   incoming         the called line: new call (offering, external origin)
//   line opened      in service, an existing-call event for each call it
//                    has, and the end of that series when the filter asks
//
// A line's responses go ahead of the events they bring, so the client
// knows a new call's handle before its first event.
//
// Not thread-safe: SimSwitch serialises every call.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/parlow-sim/switch/FarEnds.h"

namespace parlowsim {

// CTI call states the switch uses.
enum CtiState : uint32_t {
  kStateIdle = 1,
  kStateOffering = 2,
  kStateAccepted = 3,
  kStateDialtone = 4,
  kStateDialing = 5,
  kStateRingback = 6,
  kStateConnected = 8,
  kStateProceeding = 9,
  kStateOnHold = 10,
  kStateDisconnected = 14,
};

// The state's name for people ("connected"), "?" for others.
const char* CtiStateName(uint32_t state);

// Disconnect causes (Q.850 numbers).
enum DisconnectCause : uint32_t {
  kCauseNormal = 16,
  kCauseBusy = 17,
  kCauseNoAnswer = 19,
  kCauseRejected = 21,
};

// CTI errors the switch answers with.
constexpr uint32_t kCtiIllegalHandle = 0x8CCC0004;
constexpr uint32_t kCtiUndefinedLine = 0x8CCC0005;
constexpr uint32_t kCtiIllegalCallState = 0x8CCC0009;
constexpr uint32_t kCtiUnknownGlobalCallHandle = 0x8CCC0019;
constexpr uint32_t kCtiInvalidAddress = 0x8CCC0034;
constexpr uint32_t kCtiLineAlreadyOpen = 0x8CCC0114;

// Call request numbers the model serves.
enum CallRequestPdu : uint32_t {
  kCallAccept = 50,
  kCallAnswer = 52,
  kCallClose = 58,
  kCallDial = 64,
  kCallDisconnect = 66,
  kCallHold = 74,
  kCallRetrieve = 78,
};

// A message for the connection that opened a line.
struct Outbound {
  uint32_t connection;
  std::vector<uint8_t> bytes;
};

// Far-end work due after a delay.
struct DeferredAction {
  enum class Kind { FarEndAnswer, FarEndGiveUp };
  Kind kind;
  uint32_t globalId;
  uint32_t delayMs;
};

struct ModelOutput {
  std::vector<Outbound> messages;
  std::vector<DeferredAction> deferred;
};

struct LegSnapshot {
  std::string number;  // the line's directory number or the far end's number
  bool farEnd = false;
  uint32_t legId = 0;
  uint32_t globalId = 0;
  uint32_t state = 0;
  uint32_t cause = 0;
  std::string calling;
  std::string called;
};

struct ModelConfig {
  // True: a leg whose far party left goes Disconnected and then Idle at
  // once; false: it stays Disconnected until its line drops or closes it.
  bool idleAfterDisconnect = true;
};

struct LegEventData;

// The partition of every line of the population, and a line's display name.
inline constexpr const char* kLinePartition = "Partition";
inline std::string LineDisplayName(const std::string& number) { return "Line " + number; }

class CallModel {
 public:
  using LineNumberTest = std::function<bool(const std::string&)>;
  // isLineNumber: whether a number belongs to the population (lines opened
  // by the provider always do).
  CallModel(ModelConfig config, LineNumberTest isLineNumber, const FarEnds* farEnds);

  // Lines. OpenLine answers kCtiLineAlreadyOpen with the open line's id for
  // a number that is open already. filter: one flag per line event filter
  // position (empty: every event).
  uint32_t OpenLine(const std::string& deviceName, const std::string& number, const std::vector<bool>& filter,
                    uint32_t connection, uint32_t* lineId, ModelOutput* out);
  uint32_t CloseLine(uint32_t lineId);
  // Closes the lines the connection opened; their calls stay on the switch.
  void ConnectionClosed(uint32_t connection);
  uint32_t SetLineService(const std::string& number, bool inService, uint32_t reason, ModelOutput* out);

  // Requests of the provider.
  uint32_t MakeCall(uint32_t lineId, uint32_t globalId, const std::string& destination, uint32_t* legId,
                    ModelOutput* out);
  uint32_t CallRequest(uint32_t pdu, uint32_t lineId, uint32_t legId, const std::string& digits, ModelOutput* out);

  // The far end's side.
  uint32_t Incoming(const std::string& from, const std::string& to, ModelOutput* out);
  uint32_t FarEndAnswer(const std::string& number, ModelOutput* out);
  uint32_t FarEndHangUp(const std::string& number, ModelOutput* out);
  void RunDeferred(const DeferredAction& action, ModelOutput* out);

  // Told of every line opened or closed and every state a leg takes, for people.
  void SetTrace(std::function<void(const std::string&)> trace) { m_trace = std::move(trace); }

  std::vector<LegSnapshot> Legs() const;
  bool IsOpen(const std::string& number) const {
    auto it = m_lines.find(number);
    return it != m_lines.end() && it->second.lineId != 0;
  }
  size_t CallCount() const { return m_calls.size(); }
  // The open line of that number: its id, its device and the connection
  // that opened it; false when the line is not open.
  // The number and device of the open line with that id; false when none is.
  bool OpenLineNumber(uint32_t lineId, std::string* number, std::string* deviceName) const {
    auto it = m_open.find(lineId);
    if (it == m_open.end()) return false;
    *number = it->second;
    *deviceName = m_lines.at(it->second).deviceName;
    return true;
  }
  bool OpenLineOf(const std::string& number, uint32_t* lineId, std::string* deviceName, uint32_t* connection) const {
    auto it = m_lines.find(number);
    if (it == m_lines.end() || it->second.lineId == 0) return false;
    *lineId = it->second.lineId;
    *deviceName = it->second.deviceName;
    *connection = it->second.connection;
    return true;
  }

  // Global call ids the switch gives the calls it starts itself, apart from
  // the ids the provider is given on request.
  static constexpr uint32_t kFirstOwnGlobalId = 0x200000;

 private:
  // Conferences and transfers work on the calls' legs directly.
  friend class ConferenceModel;
  // So do the line features' moves (redirect, blind transfer, park, unpark).
  friend class LineFeatureMoves;

  struct Line {
    std::string number;
    std::string deviceName;
    uint32_t lineId = 0;  // 0: not open
    uint32_t connection = 0;
    std::vector<bool> filter;
  };
  struct Leg {
    uint32_t legId = 0;
    std::string number;
    bool farEnd = false;
    bool gone = false;  // idle or closed
    uint32_t state = 0;
    uint32_t cause = 0;
    uint32_t origin = 0;
  };
  struct Call {
    uint32_t globalId = 0;
    Leg legs[2];  // 0 the caller, 1 the called party (number empty until dialled)
  };
  enum class Report { NewCall, ExistingCall, State };

  bool IsLine(const std::string& number) const;
  // Names the parties of an event that are lines of the switch as the
  // population's line information names them, with their partition.
  void NameLineParties(LegEventData* e) const;
  Line* OpenLineById(uint32_t lineId);
  Call* FindLeg(uint32_t legId, int* side);
  void Emit(const Call& call, int side, Report report, ModelOutput* out);
  void SetState(Call& call, int side, uint32_t state, uint32_t cause, ModelOutput* out);
  void Route(Call& call, const std::string& destination, ModelOutput* out);
  void Connect(Call& call, ModelOutput* out);
  // The party on `side` leaves: its leg idles (silently when closed), the
  // other leg is disconnected with the cause.
  void Leave(Call& call, int side, bool silent, uint32_t cause, ModelOutput* out);
  // A line leg whose far party left.
  void Disconnect(Call& call, int side, uint32_t cause, ModelOutput* out);
  void EraseIfDone(uint32_t globalId);

  ModelConfig m_config;
  LineNumberTest m_isLineNumber;
  std::function<void(const std::string&)> m_trace;
  const FarEnds* m_farEnds;
  std::map<std::string, Line> m_lines;    // by number
  std::map<uint32_t, std::string> m_open;  // line id -> number
  std::map<uint32_t, Call> m_calls;        // by global call id
  uint32_t m_nextLineId = 1;
  uint32_t m_nextLegId = 1;
  uint32_t m_nextGlobalId = kFirstOwnGlobalId;
};

}  // namespace parlowsim
