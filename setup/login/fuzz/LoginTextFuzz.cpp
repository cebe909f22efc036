// The login file's text from an administrator: any bytes parse to a request
// or a refusal, never a crash or an over-read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "setup/login/StoreLogin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem;
  const auto request =
      halvo::setup::ParseLoginText(std::string(reinterpret_cast<const char*>(data), size), &problem);
  if (request && (request->userName.empty() || request->password.empty() || request->instance.size() != 3)) {
    __builtin_trap();
  }
  return 0;
}
