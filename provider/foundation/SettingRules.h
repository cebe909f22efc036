#pragma once
// The rules of the provider's numbered settings, one table for all who read
// or write them: the provider's own reads, the settings message the
// configuration pages show, the pages' checks and units, halvo-config and
// halvo-tapi's config-set. A value one of them stores is then taken, shown
// and kept alike by every other, and a value nobody stored shows as what the
// provider uses.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace halvo::settings {

struct SettingRule {
  const char* name;          // the registry value
  uint32_t lowest, highest;  // what the provider takes as stored (compared as unsigned numbers)
  uint32_t fallback;         // what it uses in place of a stored value outside that range
  uint32_t missing;          // what it uses when no value is stored
  const char* unit;          // of the stored value: "ms", "s", "MB" or ""
  // How many stored units one unit of the pages is: 1000 for milliseconds
  // the pages show as seconds. They show and take a fraction to the stored
  // unit (20500 ms is 20.5 s), so that no stored value is rounded.
  uint32_t pageScale;
  const char* toolName;      // the name halvo-config and config-set use, when not the registry value's
  // Whether the provider replaces a value outside the range by fallback;
  // when not, the range is the pages' limit, which every writer keeps to,
  // and the provider uses what is stored.
  bool replaced = true;
};

inline constexpr uint32_t kAny = 0xFFFFFFFFu;

inline constexpr SettingRule kSynchronousMsgRule{"SynchronousMsgTimeout", 5000, 60000, 15000, 15000, "ms", 1000, nullptr};
inline constexpr SettingRule kProviderOpenRule{"ProviderOpenCompletedEventTimeout", 5000, 900000, 50000, 50000, "ms",
                                               1000, nullptr};
inline constexpr SettingRule kHeartBeatRule{"HeartBeatInterval", 30, 300, 30, 30, "s", 1, nullptr};
inline constexpr SettingRule kConnectRetryRule{"ConnectRetryInterval", 15000, kAny, 30000, 30000, "ms", 1000, nullptr};
// Any value but 0 enumerates automated-voice lines only.
inline constexpr SettingRule kEnumAutomatedVoiceOnlyRule{"EnumAutomatedVoiceOnly", 0, 1, 1, 1, "", 1, nullptr};
// 0 IPv4, 1 IPv6; anything else (and nothing) is 2: both, as the servers answer.
inline constexpr SettingRule kPreferredAddressingRule{"PreferredIPAddressingmode", 0, 2, 2, 2, "", 1, nullptr};
inline constexpr SettingRule kNumWaveDevicesRule{"Num Wave Devices", 0, 255, 5, 0, "", 1, "NumWaveDevices"};
inline constexpr SettingRule kPCMEnergyLevelRule{"PCMEnergyLevel", 0, 32767, 200, 200, "", 1, nullptr};
inline constexpr SettingRule kSilenceSuppressionRule{"AllDevicesDoSilenceSuppression", 0, 1, 1, 1, "", 1, nullptr};
inline constexpr SettingRule kTraceOnRule{"TraceOn", 0, 1, 1, 1, "", 1, nullptr};
inline constexpr SettingRule kTraceMaskRule{"TraceMask", 0, kAny, 0, 0, "", 1, nullptr};
inline constexpr SettingRule kTraceFileSizeRule{"TraceFileSize", 0, kAny, 1, 1, "MB", 1, nullptr};
inline constexpr SettingRule kTraceNumFilesRule{"TraceNumFiles", 0, kAny, 10, 10, "", 1, nullptr};
inline constexpr SettingRule kTOLVPortRule{"TOLVPort", 1, 65535, 3804, 3804, "", 1, nullptr, false};
inline constexpr SettingRule kCertFetchRetriesRule{"NumRetriesForCertFetch", 0, 3, 0, 0, "", 1, nullptr, false};
inline constexpr SettingRule kCertFetchIntervalRule{"RetryIntervalForCertFetch", 0, 30, 0, 0, "s", 1, nullptr, false};
inline constexpr SettingRule kEnableSecureConnectionRule{"EnableSecureConnection", 0, 1, 1, 0, "", 1, nullptr};
inline constexpr SettingRule kFetchCertificateRule{"FetchCertificate", 0, 1, 1, 0, "", 1, nullptr};
inline constexpr SettingRule kConfigLanguageRule{"HalvoTSPConfigLang", 0, 0xFFFF, 9, 9, "", 1, nullptr};

// Every rule above.
std::span<const SettingRule> SettingRules();
// By registry value or tool name; null when the setting has no rule.
const SettingRule* FindSettingRule(std::string_view name);
// The name halvo-config and config-set give the setting.
inline const char* ToolName(const SettingRule& rule) { return rule.toolName ? rule.toolName : rule.name; }

// What the provider uses for a stored value.
inline uint32_t RuleValue(const SettingRule& rule, uint32_t stored) {
  return rule.replaced && (stored < rule.lowest || stored > rule.highest) ? rule.fallback : stored;
}
// Whether a writer may store value.
inline bool InRule(const SettingRule& rule, uint32_t value) { return value >= rule.lowest && value <= rule.highest; }
// "5000 to 60000 ms", "15000 ms or more".
std::string RuleRangeText(const SettingRule& rule);

// A stored value in the pages' unit: "20.5" for 20500 ms, "20" for 20000.
std::string PageText(const SettingRule& rule, uint32_t value);
// A number in the pages' unit (digits, a fraction no finer than the stored
// unit) as the value stored; false for anything else or what does not fit.
bool ParsePageText(const SettingRule& rule, std::string_view text, uint32_t* value);

}  // namespace halvo::settings
