#include "tools/halvo-tapi/ResultJson.h"

#include "platform/tapi/Names.h"

namespace halvo::tapitool {

using json = nlohmann::ordered_json;

json ResultJson(const std::string& command, LONG result) {
  return json{{"type", "result"}, {"command", command}, {"result", result}, {"resultText", tapi::ResultText(result)}};
}

json AsyncResultJson(const std::string& command, const tapi::AsyncCall& call) {
  if (call.Pending()) {
    return json{{"type", "result"}, {"command", command}, {"requestId", call.requestId}, {"pending", true}};
  }
  json out = ResultJson(command, call.result);
  if (call.requestId != 0) out["requestId"] = call.requestId;
  out["pending"] = false;
  return out;
}

bool IsFailure(const json& object) {
  const auto type = object.find("type");
  if (type == object.end() || !type->is_string()) return false;
  if (*type == "error" || *type == "diagnosis") return true;
  if (*type != "result" && *type != "completion") return false;
  const auto result = object.find("result");
  if (result != object.end() && result->is_number_integer() && result->get<long long>() != 0) return true;
  const auto found = object.find("found");
  return found != object.end() && found->is_boolean() && !found->get<bool>();
}

}  // namespace halvo::tapitool
