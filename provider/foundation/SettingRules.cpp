/*
 * Looks up setting rules and turns stored values into page text and back. SettingRules() and
 * FindSettingRule() both work on the constant table kRules, so a rule defined in the header is
 * found only once it is listed there. PageText() and ParsePageText() calculate in integers with
 * the rule's pageScale, so that a value survives the round trip unrounded.
 */
#include "provider/foundation/SettingRules.h"

namespace halvo::settings {

namespace {

constexpr SettingRule kRules[] = {
    kSynchronousMsgRule,  kProviderOpenRule,       kHeartBeatRule,       kConnectRetryRule,
    kEnumAutomatedVoiceOnlyRule, kPreferredAddressingRule, kNumWaveDevicesRule, kPCMEnergyLevelRule,
    kSilenceSuppressionRule, kTraceOnRule,         kTraceMaskRule,       kTraceFileSizeRule,
    kTraceNumFilesRule,   kTOLVPortRule,           kEnableSecureConnectionRule, kFetchCertificateRule,
    kConfigLanguageRule,  kCertFetchRetriesRule,   kCertFetchIntervalRule,
};

// The decimal places of a page unit: 3 for 1000 stored units, 0 for 1.
unsigned Places(uint32_t scale) {
  unsigned places = 0;
  for (uint32_t s = scale; s > 1; s /= 10) ++places;
  return places;
}

}  // namespace

std::span<const SettingRule> SettingRules() { return kRules; }

const SettingRule* FindSettingRule(std::string_view name) {
  for (const SettingRule& rule : kRules) {
    // toolName is null where the tools use the registry name, so it is tested before the
    // comparison.
    if (name == rule.name || (rule.toolName && name == rule.toolName)) return &rule;
  }
  return nullptr;
}

std::string RuleRangeText(const SettingRule& rule) {
  const std::string unit = *rule.unit ? std::string(" ") + rule.unit : std::string();
  if (rule.highest == kAny) return std::to_string(rule.lowest) + " or more" + unit;
  return std::to_string(rule.lowest) + " to " + std::to_string(rule.highest) + unit;
}

std::string PageText(const SettingRule& rule, uint32_t value) {
  const uint32_t scale = rule.pageScale == 0 ? 1 : rule.pageScale;
  std::string text = std::to_string(value / scale);
  uint32_t rest = value % scale;
  if (rest == 0) return text;
  std::string fraction = std::to_string(rest);
  // Puts back the leading zeros that to_string() drops: for 20050 at scale 1000 the rest 50
  // becomes 050, giving 20.05 and not 20.5.
  fraction.insert(0, Places(scale) - fraction.size(), '0');
  while (fraction.back() == '0') fraction.pop_back();
  return text + "." + fraction;
}

bool ParsePageText(const SettingRule& rule, std::string_view text, uint32_t* value) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  const uint32_t scale = rule.pageScale == 0 ? 1 : rule.pageScale;
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Ten digits hold any 32-bit value and keep the 64-bit product below from overflowing at a scale
  // of 1000. At scale 1 Places() is 0, so a fraction is refused.
  if (whole.empty() || whole.size() > 10 || fraction.size() > Places(scale) ||
      (point != std::string_view::npos && fraction.empty())) {
    return false;
  }
  uint64_t v = 0;
  for (char c : whole) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  v *= scale;
  uint64_t part = 0, unit = scale;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    // For 20.5 at scale 1000 the unit falls to 100, so the 5 adds 500 and the sum is 20500.
    unit /= 10;
    part += static_cast<uint64_t>(c - '0') * unit;
  }
  v += part;
  if (v > 0xFFFFFFFFull) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace halvo::settings
