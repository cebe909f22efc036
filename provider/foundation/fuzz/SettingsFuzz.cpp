// Feeds arbitrary bytes to the parsers of settings that come from outside:
// the type-2 record of the configuration pages and the ini file.
#include <cstddef>
#include <cstdint>

#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/SettingsIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CQuenfelTSPUIMsgSetInfo msg;
  std::string bad;
  if (msg.Load(data, size)) msg.Validate(&bad);
  halvo::settings::IniContent ini;
  halvo::settings::ParseIniContent(reinterpret_cast<const char*>(data), size, "001", &ini);
  return 0;
}
