// The service's status file as tools read it: any text gives a status or
// nothing, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/halvo-tapisrv/ServiceStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto status = halvo::tapisrv::FromJson(std::string(reinterpret_cast<const char*>(data), size));
  if (status) (void)halvo::tapisrv::ToJson(*status);
  return 0;
}
