/*
 * Shows the provider's version and edits the auto-update policy, which travels as one packed
 * 32-bit word. DisplayGetInfo unpacks the settings message into members and also sets the language
 * and install path shared with other pages, so it has to run before the page is shown. The dialog
 * code then moves values between members and controls, and RetrieveSetInfo packs the policy again.
 */
#include "configui/pages/CGeneralPage.h"

#include "platform/base/Utf.h"
#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

namespace {
constexpr uint32_t kAskBeforeUpdate = 0x80000000u;
}

CGeneralPage::CGeneralPage() : ConfigPage(133, KEY_TAB_GENERAL_PAGE) {
  Add(1069, Kind::Group, "Version Information");
  Add(1070, Kind::Static, "HalvoTSP Version:");
  Add(1056, Kind::Static, "Unknown");
  Add(1071, Kind::Static, "HalvoTSP UI Version:");
  Add(1055, Kind::Static, "Unknown");
  Add(1088, Kind::Group, "Auto Update Information");
  Add(1093, Kind::Radio, "Never Update");
  Add(1094, Kind::Radio, "Always Update", 1093);
  Add(1095, Kind::Radio, "Auto Update on JYRProtocolVersion mismatch", 1093);
  Add(1089, Kind::CheckBox, "Ask Before Update");
  Add(1096, Kind::Static).visible = false;
}

void CGeneralPage::DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info) {
  sheet_ = sheet;
  instance_ = info.GetU32(G::kInstanceNumber);
  tspVersion_ = uiVersion_ = info.GetText(G::kTSPVersion, G::kVersionSize);
  CurrentLanguageId = static_cast<uint16_t>(info.GetU32(G::kHalvoTSPConfigLang) & 0xFFFF);
  InstallPath = halvo::Utf8ToUtf16(info.GetText(G::kInstallDirectory, G::kPathSize));
  // The language id and install path are set before this load, and the titles are read after it,
  // so they come from the table as the load leaves it.
  LoadStringsFile(CurrentLanguageId);
  SetTitle(LocalizedStringTable[KEY_TAB_GENERAL_PAGE]);
  if (sheet_) sheet_->SetTitle(halvo::configui::SheetTitle(instance_));
  const uint32_t word = info.GetU32(G::kAutoUpdateSettings);
  askBeforeUpdate_ = (word & kAskBeforeUpdate) != 0 ? 1 : 0;
  // The low four bits hold the policy and the top bit the ask flag: 0x80000002 gives policy 2 with
  // asking on. Values 3 to 15 fall back to 0, never update.
  const uint32_t policy = word & 0xF;
  policy_ = policy <= 2 ? static_cast<int>(policy) : 0;
}

void CGeneralPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  // The word is built from zero, so bits 4 to 30 go out clear. A policy_ still at its initial -1
  // is written as 0.
  uint32_t word = policy_ == 1 || policy_ == 2 ? static_cast<uint32_t>(policy_) : 0;
  if (askBeforeUpdate_) word |= kAskBeforeUpdate;
  halvo::settings::PutU32(info.MutableBytes(), S::kAutoUpdateSettings, word);
}

bool CGeneralPage::CheckIfServiceAllowedToInteractWithUser() { return false; }

void CGeneralPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Text(1056, tspVersion_, 20);
  dx.Text(1055, uiVersion_, 20);
  dx.Radio(1093, policy_);
  dx.Check(1089, askBeforeUpdate_);
}

bool CGeneralPage::OnSetActive() {
  Label(1070, KEY_LABEL_TSP_VERSION);
  Label(1071, KEY_LABEL_TUISP_VERSION);
  Label(1069, KEY_LABEL_VERSION_INFORMATION);
  if (sheet_) {
    sheet_->SetButtonText(halvo::ui::IDOK, halvo::configui::Text(KEY_LABEL_OK));
    sheet_->SetButtonText(halvo::ui::IDCANCEL, halvo::configui::Text(KEY_LABEL_CANCEL));
    sheet_->SetButtonText(halvo::ui::ID_APPLY_NOW, halvo::configui::Text(KEY_LABEL_APPLY));
  }
  const bool editable = instance_ == 1;
  Show(1096, false);
  // On other instances the controls are hidden, but the loaded policy stays in the members and is
  // still written back.
  for (int id : {1088, 1093, 1094, 1095, 1089}) Show(id, editable);
  if (editable) {
    Label(1088, KEY_LABEL_UPDATE_INFORMATION);
    Label(1094, KEY_LABEL_ALWAYS_UPDATE);
    Label(1093, KEY_LABLE_NEVER_UPDATE);
    Label(1095, KEY_LABEL_UPDATE_ON_JYR_MISMATCH);
    Label(1089, KEY_LABEL_ASK_BEFORE_UPDATE);
    Enable(1089, policy_ != 0);
  }
  return true;
}

// Member and check box change together, so a later data exchange does not bring back the old ask
// flag. The policy numbers match the radio order: 1093 is 0, 1094 is 1, 1095 is 2.
void CGeneralPage::OnCommand(int id, halvo::ui::Notify what) {
  if (what != halvo::ui::Notify::Clicked) return;
  if (id == 1093) {
    askBeforeUpdate_ = 0;
    SetCheck(1089, false);
    Enable(1089, false);
    policy_ = 0;
  } else if (id == 1094 || id == 1095) {
    Enable(1089, true);
    policy_ = id == 1094 ? 1 : 2;
  }
}
