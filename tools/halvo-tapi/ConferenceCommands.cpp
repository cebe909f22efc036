// halvo-tapi's conference, join and transfer commands.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/Names.h"
#include "tools/halvo-tapi/ResultJson.h"
#include "tools/halvo-tapi/Session.h"

namespace halvo::tapitool {

namespace {

using json = nlohmann::ordered_json;
using namespace halvo::tapi;

// Accepts 1 to 4294967295 in plain decimal. The limit of 10 digits keeps stoull from throwing on
// overflow; 0 is refused, and ConferenceCommand likewise reads a 0 in a result as no call.
bool CallNumber(const std::string& text, CallId* call) {
  if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
  const unsigned long long v = std::stoull(text);
  if (v == 0 || v > 0xFFFFFFFFull) return false;
  *call = static_cast<CallId>(v);
  return true;
}

// LINECALLPARAMS naming the called party (empty: none).
std::vector<DWORD> CalledParty(const std::string& number) {
  // Each char becomes one UTF-16 unit, which suits the characters ConferenceCommand lets through:
  // digits, *, # and +.
  const std::u16string wide(number.begin(), number.end());
  const size_t bytes = number.empty() ? 0 : 2 * (wide.size() + 1);
  // DWORD elements give the structure its alignment, and the added 3 rounds the length up. For
  // "1234" the text takes 2 * 5 = 10 bytes with its NUL; dwTotalSize counts those 10 without the
  // rounding.
  std::vector<DWORD> buffer((sizeof(LINECALLPARAMS) + bytes + 3) / 4, 0);
  auto* params = reinterpret_cast<LINECALLPARAMS*>(buffer.data());
  params->dwTotalSize = DWORD(sizeof(LINECALLPARAMS) + bytes);
  if (bytes != 0) {
    params->dwCalledPartyOffset = sizeof(LINECALLPARAMS);
    params->dwCalledPartySize = DWORD(bytes);
    std::memcpy(reinterpret_cast<uint8_t*>(buffer.data()) + sizeof(LINECALLPARAMS), wide.c_str(), bytes);
  }
  return buffer;
}

json Outcome(const std::string& command, const AsyncCall& call) { return AsyncResultJson(command, call); }

}  // namespace

// Works in three stages: the table row fixes the argument counts, the arguments are checked, then
// the host call is made and its outcome turned into JSON. A null result means the error has
// already been reported through UsageError or Error.
json Session::ConferenceCommand(const Command& c) {
  struct Form {
    const char* name;
    size_t minArgs, maxArgs;
    const char* usage;
  };
  static constexpr Form kForms[] = {
      {"conference", 1, 2, "conference CALL [NUMBER]"},
      {"prepare-add", 1, 2, "prepare-add CONFERENCE [NUMBER]"},
      {"add-to-conference", 2, 2, "add-to-conference CONFERENCE CONSULT"},
      {"remove-from-conference", 1, 1, "remove-from-conference CALL"},
      {"setup-transfer", 1, 1, "setup-transfer CALL"},
      {"complete-transfer", 2, 2, "complete-transfer CALL CONSULT"},
      {"join", 2, 2, "join CALL OTHER"},
  };
  const Form* form = nullptr;
  for (const Form& f : kForms) {
    if (c.name == f.name) form = &f;
  }
  CallId first = 0, second = 0;
  // The count test has to stand before c.args[0]: every form needs at least one argument, so
  // passing it means that element exists.
  if (!form || c.args.size() < form->minArgs || c.args.size() > form->maxArgs || !CallNumber(c.args[0], &first)) {
    UsageError(c.name, std::string("usage: ") + (form ? form->usage : c.name.c_str()));
    return nullptr;
  }
  // Two required arguments mean two calls; a range of 1 to 2 means the second is an optional
  // number to dial. A form with another kind of second argument would need its own rule here.
  const bool secondIsCall = form->maxArgs == 2 && form->minArgs == 2;
  if (secondIsCall && !CallNumber(c.args[1], &second)) {
    UsageError(c.name, std::string("usage: ") + form->usage);
    return nullptr;
  }
  const std::string number = !secondIsCall && c.args.size() == 2 ? c.args[1] : std::string();
  for (char ch : number) {
    if (!std::isdigit(static_cast<unsigned char>(ch)) && ch != '*' && ch != '#' && ch != '+') {
      UsageError(c.name, "not a number: " + number.substr(0, 64));
      return nullptr;
    }
  }
  const std::vector<DWORD> params = CalledParty(number);
  // This points into params, which has to outlive the host call below. Without a number the host
  // gets null rather than a structure with no called party.
  const auto* callParams = number.empty() ? nullptr : reinterpret_cast<const LINECALLPARAMS*>(params.data());
  AsyncCall r;
  if (c.name == "conference") {
    // The device comes from what the host knows of the call, so an unknown call number ends here,
    // before a conference is requested.
    std::optional<HostCall> call = host_.Call(first);
    if (!call) {
      Error(c.name, "no call " + c.args[0], "the call number: calls lists the calls the host knows");
      return nullptr;
    }
    r = host_.SetupConference(first, call->deviceId, 3, callParams);
  } else if (c.name == "prepare-add") {
    r = host_.PrepareAddToConference(first, callParams);
  } else if (c.name == "add-to-conference") {
    r = host_.AddToConference(first, second);
  } else if (c.name == "remove-from-conference") {
    r = host_.RemoveFromConference(first);
  } else if (c.name == "setup-transfer") {
    r = host_.SetupTransfer(first);
  } else if (c.name == "complete-transfer") {
    r = host_.CompleteTransfer(first, second, LINETRANSFERMODE_TRANSFER);
  } else {
    // What is left is join, since the table let no other name through. It differs from
    // complete-transfer in the mode alone.
    r = host_.CompleteTransfer(first, second, LINETRANSFERMODE_CONFERENCE);
  }
  json out = Outcome(c.name, r);
  out["call"] = first;
  // The returned call is filed as a conference for conference and join, and as a consultation call
  // otherwise. A nonzero r.consultCall is written afterwards and replaces a value already under
  // that key.
  if (r.call != 0) out[c.name == "conference" || c.name == "join" ? "conferenceCall" : "consultCall"] = r.call;
  if (r.consultCall != 0) out["consultCall"] = r.consultCall;
  return out;
}

}  // namespace halvo::tapitool
