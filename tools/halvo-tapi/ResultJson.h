#pragma once
// The result objects halvo-tapi prints for the provider's answers.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/tapi/host/Host.h"

namespace halvo::tapitool {

// A synchronous result: its number and name; one that is not 0 also says what
// failed (error) and what to check.
nlohmann::ordered_json ResultJson(const std::string& command, LONG result);
// What a person should check after the provider answered a request with result.
std::string ResultCheck(LONG result);
// Adds error ("WHAT failed: LINEERR_...") and check to an object that carries a
// result that is not 0; leaves one whose result is 0 as it is.
void AddResultFailure(nlohmann::ordered_json* object, const std::string& what, LONG result);
// A request the provider took answers with its request id (which its
// completion names later), not with a result: the id is no error code. A
// refused request answers with its result.
nlohmann::ordered_json AsyncResultJson(const std::string& command, const tapi::AsyncCall& call);
// Whether a printed object tells of a failure: an error, a diagnosis, a
// result or completion whose result is not 0, or a wait that found nothing.
bool IsFailure(const nlohmann::ordered_json& object);

}  // namespace halvo::tapitool
