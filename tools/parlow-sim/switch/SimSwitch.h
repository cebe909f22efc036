#pragma once
// The simulator as a small switch: answers what the provider sends to open
// and close lines and to place and control calls, keeps the calls in a
// CallModel and sends the line and call events the calls bring. Far-end
// delays run on timers of the process clock (a test's clock in tests); a
// delay of 0, the default, acts at once.
//
// Use: Attach it to a started server (it chains the requests it does not
// serve to the given fallback, e.g. a SimPopulation); Detach it, or destroy
// it, before the server goes.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/parlow-sim/switch/CallModel.h"
#include "tools/parlow-sim/switch/LineEventCommand.h"
#include "tools/parlow-sim/switch/SwitchCommand.h"

namespace parlowsim {

class ParlowSimServer;
struct CallMove;
struct MediaRegistration;

struct SwitchConfig {
  ModelConfig model;
  // Whether a number belongs to the population (lines the provider opens
  // always do).
  CallModel::LineNumberTest isLineNumber;
};

class SimSwitch {
 public:
  using Fallback = std::function<bool(const std::vector<uint8_t>&, std::vector<std::vector<uint8_t>>*)>;

  explicit SimSwitch(SwitchConfig config = {});
  ~SimSwitch();
  SimSwitch(const SimSwitch&) = delete;
  SimSwitch& operator=(const SimSwitch&) = delete;

  // Installs the switch as the server's request handler (with the fallback
  // for what it does not serve) and connection-closed handler.
  void Attach(ParlowSimServer& server, Fallback fallback = {});
  // Stops the far-end timers; from then on the switch serves nothing.
  void Detach();

  // The request handler: true when the switch answered the request.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);
  void ConnectionClosed(uint32_t connection);
  // A device request another handler answered (answer: its first reply, or
  // null): devices registered with media parameters are kept for the
  // media events of their calls (media/SimMedia.h). Attach does this for
  // the fallback's answers. The media events a request brings for the
  // connection go to *events (none when null).
  void ObserveDeviceRequest(const std::vector<uint8_t>& request, const std::vector<uint8_t>* answer,
                            uint32_t connection, std::vector<std::vector<uint8_t>>* events = nullptr);
  bool MediaRegistered(const std::string& device, MediaRegistration* out) const;

  // Commands of scripts, people and tests; false with a reason.
  bool Execute(const SwitchCommand& command, std::string* error);
  bool Execute(const std::string& line, std::string* error);
  void SetFarEnd(const std::string& number, const FarEndBehaviour& behaviour);
  // Where the switch tells of its lines and calls, a line each (called with
  // the switch's lock held: the sink must not call back into the switch).
  void SetLog(std::function<void(const std::string&)> log);

  std::vector<LegSnapshot> Legs() const;
  // A call the line features move (LineFeatureMoves.h): 0 or the CTI
  // error. Its events for the connection being served are appended to
  // replies (behind the request's answer), the others are sent. An
  // unparked call's new leg id goes to *legId.
  uint32_t MoveCall(const CallMove& move, std::vector<std::vector<uint8_t>>* replies, uint32_t* legId = nullptr);
  bool IsLineOpen(const std::string& number) const;
  // The leg on the given line or far-end number (the first when several);
  // false when it has none.
  bool LegOf(const std::string& number, LegSnapshot* leg) const;
  // Where a line event about the open line NUMBER goes: the line's id and
  // device, its call leg (legId when given, else its first; only when
  // needCall) and the connection that opened it. False with a reason.
  bool LineEventAddressOf(const std::string& number, bool needCall, uint32_t legId, LineEventAddress* address,
                          uint32_t* connection, std::string* error) const;

 private:
  struct State;
  std::shared_ptr<State> m_state;
};

}  // namespace parlowsim
