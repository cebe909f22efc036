/*
 * Edits an instance's line count, how its lines are enumerated and its silence detection on one
 * configuration page. DisplayGetInfo takes the stored values into the fields and has to run before
 * the page opens, since OnInitDialog works out the allowed line count from them. DoDataExchange
 * moves values between fields and controls, and OnKillActive checks them when the page is left.
 * RetrieveSetInfo writes the fields as they stand, without checking them again.
 */
#include "configui/pages/CWavePage.h"

#include <climits>

#include "platform/ui/MessageBox.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::configui::Text;

CWavePage::CWavePage() : ConfigPage(138, KEY_TAB_WAVE_PAGE) {
  Add(1080, Kind::Group, "Automated Voice Calls");
  Add(1081, Kind::Static, "&Desired number of possible Automated Voice lines:");
  Add(1001, Kind::Edit);
  Add(1059, Kind::Static, "(0-");
  Add(1060, Kind::Static).maxChars = 8;
  Add(1003, Kind::Static);
  Add(1011, Kind::CheckBox, "&Enumerate only lines which support Automated Voice");
  Add(1015, Kind::Static);
  Add(1082, Kind::Group, "Silence Detection");
  Add(1016, Kind::CheckBox, "&All phones and gateways perform silence suppression");
  Add(1083, Kind::Static, "16 bit linear PCM energy level:");
  Add(1017, Kind::Edit);
  Add(1084, Kind::Static, "(0 - 32767)");
}

std::string CWavePage::CountText(long count) const {
  return "(" + Text(KEY_INF_OPEN_AUTOMATED_LINES) + " " + std::to_string(count) + ".)";
}

void CWavePage::DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info) {
  instanceCount_ = lines_ = info.GetU32(G::kNumWaveDevices);
  totalCount_ = info.GetU32(G::kNumWaveDevicesAll);
  SetText(1003, CountText(instanceCount_));
  // enumerateAtDisplay_ keeps the stored choice, so the text in 1015 goes on naming what was in
  // force at display, even after the box is changed.
  enumerate_ = enumerateAtDisplay_ = info.GetU32(G::kEnumAutomatedVoiceOnly) != 0 ? 1 : 0;
  SetText(1015, Text(enumerate_ ? KEY_INF_ENUMERATING_AUTOMATED_VOIVE : KEY_INF_ENUMERATING_ALL));
  silence_ = info.GetU32(G::kAllDevicesDoSilenceSuppression) != 0 ? 1 : 0;
  // Read as signed: a stored 0xFFFFFFFF shows as -1, not as 4294967295.
  energy_ = static_cast<int32_t>(info.GetU32(G::kPCMEnergyLevel));
}

void CWavePage::RetrieveSetInfo(const CQuenfelTSPUIMsgGetInfo& get, CQuenfelTSPUIMsgSetInfo& set) {
  using halvo::settings::PutU32;
  // The total moves by the difference to this stored count: with 40 in all, 10 of them here and 16
  // now wanted, it becomes 40 + 16 - 10 = 46.
  const long before = get.GetU32(G::kNumWaveDevices);
  if (lines_ != before) halvo::ui::ShowMessageBox(Text(KEY_INF_SOUND_DRIVER_UPDATE));
  uint8_t* r = set.MutableBytes();
  // The total as this sheet sees it; the program that stores the settings
  // counts it again from every instance's own count.
  PutU32(r, S::kNumWaveDevicesAll, static_cast<uint32_t>(get.GetU32(G::kNumWaveDevicesAll) + lines_ - before));
  PutU32(r, S::kNumWaveDevices, static_cast<uint32_t>(lines_));
  PutU32(r, S::kEnumAutomatedVoiceOnly, static_cast<uint32_t>(enumerate_));
  PutU32(r, S::kAllDevicesDoSilenceSuppression, static_cast<uint32_t>(silence_));
  PutU32(r, S::kPCMEnergyLevel, static_cast<uint32_t>(energy_));
}

void CWavePage::OnInitDialog() {
  Enable(1017, !silence_);
  // The other instances hold totalCount_ - instanceCount_; what is left of 255 is open to this
  // one. With 10 here and 100 in all, 10 - 100 + 255 = 165. If the others already exceed 255, the
  // result is negative and becomes 0.
  maxLines_ = instanceCount_ - totalCount_ + kAllInstancesLines;
  if (maxLines_ < 0) maxLines_ = 0;
  SetText(1060, std::to_string(maxLines_) + ")");
}

void CWavePage::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Int(1001, lines_, 0, UINT_MAX);
  dx.Check(1011, enumerate_);
  dx.Check(1016, silence_);
  dx.Int(1017, energy_, INT_MIN, INT_MAX);
}

void CWavePage::OnCommand(int id, halvo::ui::Notify what) {
  if (id == 1016 && what == halvo::ui::Notify::Clicked) Enable(1017, !IsChecked(1016));
}

bool CWavePage::OnSetActive() {
  Label(1080, KEY_LABEL_AUTOMATED_VOICE_CALLS);
  Label(1081, KEY_LABEL_DESIRED_AUTOMATED_VOICE_CALLS);
  Label(1011, KEY_LABEL_ENUMERATE_AUTOMATED_VOICE);
  Label(1082, KEY_LABEL_SILENCE_DETECTION);
  Label(1016, KEY_LABEL_ALL_PERFORM_SILENCE_SUPPRESSION);
  Label(1083, KEY_LABEL_PCM_ENERGY_LEVEL);
  SetText(1003, CountText(lines_));
  SetText(1015, Text(enumerateAtDisplay_ ? KEY_INF_ENUMERATING_AUTOMATED_VOIVE : KEY_INF_ENUMERATING_ALL));
  return true;
}

bool CWavePage::OnKillActive() {
  if (!UpdateData(true)) return false;
  // maxLines_ comes from the stored counts, so the limit does not move while the number is edited.
  if (lines_ > maxLines_) return Refuse(1001, KEY_ERR_INVALID_NUM_WAVE);
  using halvo::settings::kPCMEnergyLevelRule;
  if (energy_ < static_cast<long>(kPCMEnergyLevelRule.lowest) || energy_ > static_cast<long>(kPCMEnergyLevelRule.highest)) {
    return Refuse(1017, KEY_ERR_INVALID_PCM_ENERGY_LEVEL);
  }
  return true;
}
