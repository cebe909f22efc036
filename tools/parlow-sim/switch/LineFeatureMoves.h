#pragma once
// The calls the line features move between lines. A redirected or blind-
// transferred call leaves the requesting line (its leg goes idle) and is
// offered at the destination: as a new call there when the destination is a
// line of the switch, else at a far end; the other party keeps waiting
// (ringback). A parked call leaves its line and waits on hold at its park
// number; unparking brings it to the unparking line, connected again, and
// the other party connected with it.
//
// Not thread-safe: SimSwitch serialises every move with its calls.
#include <cstdint>
#include <map>
#include <string>

#include "tools/parlow-sim/switch/CallModel.h"

namespace parlowsim {

struct CallMove {
  enum class Kind { Redirect, Park, Unpark };
  Kind kind = Kind::Redirect;
  uint32_t lineId = 0;  // the requesting line
  uint32_t legId = 0;   // its call leg (none for an unpark)
  std::string number;   // the destination, or the park number
  uint32_t globalId = 0;  // an unparked call's new global call id (the provider's)
};

class LineFeatureMoves {
 public:
  explicit LineFeatureMoves(CallModel& calls) : m_calls(calls) {}

  // 0, or the CTI error the request is refused with (nothing moved). An
  // unparked call's new leg id goes to *legId.
  uint32_t Apply(const CallMove& move, ModelOutput* out, uint32_t* legId = nullptr);
  // The number of calls waiting at park numbers.
  size_t ParkedCount() const { return m_parked.size(); }

 private:
  uint32_t Redirect(const CallMove& move, ModelOutput* out);
  uint32_t Park(const CallMove& move, ModelOutput* out);
  uint32_t Unpark(const CallMove& move, ModelOutput* out, uint32_t* legId);
  // A fresh leg (new id) on the call's side for the number, in the state.
  CallModel::Leg& NewLeg(CallModel::Call& call, int side, const std::string& number, uint32_t state);
  // The line's leg goes idle; a fresh leg on its side stands for where the call went.
  CallModel::Leg& LeaveLine(CallModel::Call& call, int side, const std::string& number, uint32_t state,
                            ModelOutput* out);
  // The open line's call leg: the call and its side, or null.
  CallModel::Call* LineLeg(uint32_t lineId, uint32_t legId, int* side);

  CallModel& m_calls;
  struct Parked {
    uint32_t globalId = 0;
    int side = 0;
  };
  std::map<std::string, Parked> m_parked;  // by park number
};

}  // namespace parlowsim
