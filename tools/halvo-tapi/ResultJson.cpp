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

}  // namespace halvo::tapitool
