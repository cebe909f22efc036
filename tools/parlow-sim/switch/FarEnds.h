#pragma once
// How numbers outside the population behave when a line calls them: each
// number (or "*" for every number not named) answers after a delay, is busy,
// never answers (or gives up after a delay), refuses the call with a cause,
// or makes the call request itself fail with a CTI error.
#include <cstdint>
#include <map>
#include <string>

namespace parlowsim {

struct FarEndBehaviour {
  enum class Kind { Answer, Busy, NoAnswer, Refuse, Fail };
  Kind kind = Kind::Answer;
  uint32_t delayMs = 0;  // Answer: before answering; NoAnswer: before giving up (0: never)
  uint32_t value = 0;    // Refuse: the disconnect cause; Fail: the CTI error
};

// Parses "answer [MS]", "busy", "no-answer [MS]", "refuse CAUSE" or
// "fail CODE" (numbers decimal or 0x hex); false with a reason.
bool ParseFarEndBehaviour(const std::string& text, FarEndBehaviour* out, std::string* error);

class FarEnds {
 public:
  // The behaviour of every number not named: answers at once.
  FarEnds() { m_table["*"] = FarEndBehaviour{}; }
  void Set(const std::string& number, const FarEndBehaviour& behaviour) { m_table[number] = behaviour; }
  FarEndBehaviour Find(const std::string& number) const;

 private:
  std::map<std::string, FarEndBehaviour> m_table;
};

}  // namespace parlowsim
