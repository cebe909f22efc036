/*
 * Reads a far end's behaviour from text and looks behaviours up by number. The result is written
 * out only once the whole text has parsed, so a refused text leaves the caller's value as it was.
 */
#include "tools/parlow-sim/switch/FarEnds.h"

#include <sstream>

#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

bool ParseFarEndBehaviour(const std::string& text, FarEndBehaviour* out, std::string* error) {
  std::istringstream in(text);
  std::string word, number, extra;
  in >> word;
  bool hasNumber = static_cast<bool>(in >> number);
  // A single word has already failed the stream at the number, so this read fails too and only a
  // third word is refused.
  if (in >> extra) {
    if (error) *error = "too many words in \"" + text + "\"";
    return false;
  }
  FarEndBehaviour b;
  uint32_t value = 0;
  if (hasNumber && !ParseNumber(number, &value)) {
    if (error) *error = "not a number: " + number;
    return false;
  }
  if (word == "answer") {
    b.kind = FarEndBehaviour::Kind::Answer;
    b.delayMs = value;
  } else if (word == "no-answer") {
    b.kind = FarEndBehaviour::Kind::NoAnswer;
    b.delayMs = value;
  } else if (word == "busy" && !hasNumber) {
    b.kind = FarEndBehaviour::Kind::Busy;
  } else if (word == "refuse" && hasNumber) {
    b.kind = FarEndBehaviour::Kind::Refuse;
    b.value = value;
  } else if (word == "fail" && hasNumber && value != 0) {
    b.kind = FarEndBehaviour::Kind::Fail;
    b.value = value;
  } else {
    if (error) *error = "expected answer [MS], busy, no-answer [MS], refuse CAUSE or fail CODE, not \"" + text + "\"";
    return false;
  }
  *out = b;
  return true;
}

// The constructor enters "*" and nothing here erases entries, so the second lookup finds one and
// the iterator can be dereferenced.
FarEndBehaviour FarEnds::Find(const std::string& number) const {
  auto it = m_table.find(number);
  if (it == m_table.end()) it = m_table.find("*");
  return it->second;
}

}  // namespace parlowsim
