// Feeds arbitrary bytes to the parsers of settings that come from outside:
// the type-2 record of the configuration pages, the ini file, the outcome
// record a store fills and a number typed in a page's unit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsIniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CQuenfelTSPUIMsgSetInfo msg;
  std::string bad;
  if (msg.Load(data, size)) msg.Validate(&bad);
  halvo::settings::IniContent ini;
  halvo::settings::ParseIniContent(reinterpret_cast<const char*>(data), size, "001", &ini);
  if (size >= CQuenfelTSPUIMsgSetInfo::kOutcomeSize) {
    CQuenfelTSPUIMsgSetInfo::StoreOutcome outcome;
    bool refused = false;
    CQuenfelTSPUIMsgSetInfo::GetOutcome(data, &outcome, &refused);
  }
  // A value read from a page's text shows as the same value again.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const halvo::settings::SettingRule& rule : halvo::settings::SettingRules()) {
    uint32_t value = 0, again = 0;
    if (!halvo::settings::ParsePageText(rule, text, &value)) continue;
    if (!halvo::settings::ParsePageText(rule, halvo::settings::PageText(rule, value), &again) || again != value) {
      std::abort();
    }
  }
  return 0;
}
