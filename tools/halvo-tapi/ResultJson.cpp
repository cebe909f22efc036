/*
 * Turns the provider's answers into the objects that the commands print, each failure with a hint
 * on what to check. ResultJson builds the base object and passes it to AddResultFailure, which
 * takes the hint from ResultCheck; AsyncResultJson goes the same way unless the request is
 * pending. IsFailure later reads such objects back by key, so it depends on the key names and
 * value types written here.
 */
#include "tools/halvo-tapi/ResultJson.h"

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Names.h"
#include "platform/tapi/PhoneErr.h"

namespace halvo::tapitool {

using json = nlohmann::ordered_json;

json ResultJson(const std::string& command, LONG result) {
  json out{{"type", "result"}, {"command", command}, {"result", result}, {"resultText", tapi::ResultText(result)}};
  AddResultFailure(&out, command, result);
  return out;
}

// Line and phone codes share one switch, which works because no two of the constants have the same
// value. A code without a case gets the general hint to look at the trace.
std::string ResultCheck(LONG result) {
  switch (result) {
    case LINEERR_BADDEVICEID:
    case PHONEERR_BADDEVICEID:
    case LINEERR_NODEVICE:
    case PHONEERR_NODEVICE:
      return "the device id: devices lists the lines and phones the host numbered";
    case LINEERR_INVALLINEHANDLE:
      return "that the line is open (open LINE)";
    case PHONEERR_INVALPHONEHANDLE:
      return "that the phone is open (phone-open PHONE)";
    case LINEERR_INVALCALLHANDLE:
    case LINEERR_INVALCONFCALLHANDLE:
    case LINEERR_INVALCONSULTCALLHANDLE:
      return "the call number: calls lists the calls the host knows and their states";
    case LINEERR_INVALCALLSTATE:
      return "the call's state (callstatus CALL): the provider takes this request only in some states";
    case LINEERR_RESOURCEUNAVAIL:
    case PHONEERR_RESOURCEUNAVAIL:
      return "the provider's link to the server (a link object above, or why) and that the server has the device in "
             "service";
    case LINEERR_OPERATIONUNAVAIL:
    case PHONEERR_OPERATIONUNAVAIL:
      return "what the device offers (linecaps LINE, addresscaps LINE, phonecaps PHONE): not this request";
    case LINEERR_INVALADDRESS:
    case LINEERR_INVALDIGITS:
      return "the number or digits given";
    case LINEERR_INCOMPATIBLEAPIVERSION:
    case LINEERR_INCOMPATIBLEEXTVERSION:
    case LINEERR_INVALEXTVERSION:
    case PHONEERR_INCOMPATIBLEAPIVERSION:
    case PHONEERR_INCOMPATIBLEEXTVERSION:
    case PHONEERR_INVALEXTVERSION:
      return "the versions: the provider's linecaps, and negotiate-ext LINE LOW HIGH with a range it takes";
    case LINEERR_INVALPARAM:
    case PHONEERR_INVALPARAM:
    case PHONEERR_INVALBUTTONLAMPID:
    case PHONEERR_INVALLAMPMODE:
      return "the command's values (help lists each command with what it takes)";
    case LINEERR_UNINITIALIZED:
    case PHONEERR_UNINITIALIZED:
      return "that the provider was started (init)";
    default:
      return "the provider's trace (TraceOn=1) and its event-log reports (syslog, source \"Halvo TSP\")";
  }
}

void AddResultFailure(json* object, const std::string& what, LONG result) {
  // Zero alone is success; positive values count as failures too.
  if (result == 0) return;
  (*object)["error"] = what + " failed: " + tapi::ResultText(result);
  (*object)["check"] = ResultCheck(result);
}

json AsyncResultJson(const std::string& command, const tapi::AsyncCall& call) {
  // No result key is written for a pending request, so IsFailure does not take it for a failure.
  if (call.Pending()) {
    return json{{"type", "result"}, {"command", command}, {"requestId", call.requestId}, {"pending", true}};
  }
  json out = ResultJson(command, call.result);
  // A request may have been given an id and still be refused; the id is then shown beside the
  // result.
  if (call.requestId != 0) out["requestId"] = call.requestId;
  out["pending"] = false;
  return out;
}

bool IsFailure(const json& object) {
  // A null object has no type either, since find on null gives end(), and so counts as no failure.
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return false;
  if (*type == "error" || *type == "diagnosis") return true;
  if (*type != "result" && *type != "completion") return false;
  const auto result = object.find("result");
  // The type is tested before get, which would throw on a value that is not a number.
  if (result != object.end() && result->is_number_integer() && result->get<long long>() != 0) return true;
  const auto found = object.find("found");
  return found != object.end() && found->is_boolean() && !found->get<bool>();
}

}  // namespace halvo::tapitool
