/*
 * Lets the user pick the interface language and fetch new locale files from a TFTP server. The
 * choices come from scanning the resource folders under the install path, so DisplayGetInfo must
 * set that path before the dialog is initialised. Changing the language updates the shared
 * CurrentLanguageId, reloads the shared string table and relabels the sheet at once.
 * RetrieveSetInfo later stores that id with the server address and the recorded locale version and
 * checksum.
 */
#include "configui/pages/CLanguagePage.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>

#include "configui/locale/LanguageNames.h"
#include "platform/base/Utf.h"
#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::configui::Text;

namespace {
constexpr int kChangeLanguage = 12321;
constexpr int kLanguageList = 1087;
constexpr int kUpdateLocales = 1132;
constexpr int kTftpEdit = 1119;
}  // namespace

CLanguagePage::CLanguagePage() : ConfigPage(140, KEY_TAB_LANGUAGE_PAGE) {
  Add(kLanguageList, Kind::ListBox).sorted = true;
  Add(kChangeLanguage, Kind::Button, "Change Language");
  Add(1128, Kind::Group, "TFTP Settings");
  Add(1121, Kind::Static, "TFTP Server IP");
  Add(kTftpEdit, Kind::Edit).maxChars = kIpv4AddressChars;
  Add(kUpdateLocales, Kind::Button, "Update Locale Files");
}

void CLanguagePage::DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info) {
  sheet_ = sheet;
  tftp_ = info.GetText(G::kTFTPServerIP, G::kTextSize);
  CurrentLanguageId = static_cast<uint16_t>(info.GetU32(G::kHalvoTSPConfigLang) & 0xFFFF);
  installDir_ = info.GetText(G::kInstallDirectory, G::kPathSize);
  InstallPath = halvo::Utf8ToUtf16(installDir_);
  localeId_ = info.GetText(G::kCheckSumValue, G::kCheckSumSize);
  localeVersion_ = info.GetText(G::kLocaleVersion, G::kVersionSize);
}

void CLanguagePage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  uint8_t* r = info.MutableBytes();
  halvo::settings::PutU16(r, S::kHalvoTSPConfigLang, CurrentLanguageId);
  halvo::configui::CopyTextToField(tftp_, r, S::kTFTPServerIP, S::kTextSize);
  halvo::configui::CopyTextToField(localeVersion_, r, S::kLocaleVersion, S::kVersionSize);
  halvo::configui::CopyTextToField(localeId_, r, S::kCheckSumValue, S::kCheckSumSize);
}

void CLanguagePage::DoDataExchange(halvo::ui::DataExchange& dx) { dx.Text(kTftpEdit, tftp_, kIpv4AddressChars); }

void CLanguagePage::OnInitDialog() { ListLanguages(); }

// Rebuilds the list from folder names such as "0407ResourceDir": four hex digits give the id
// 0x0407, shown as German. If the folder cannot be opened, the list stays empty with nothing
// selected, and OnApplyNow then does nothing.
void CLanguagePage::ListLanguages() {
  halvo::ui::Control& list = Get(kLanguageList);
  list.items.clear();
  list.selected = -1;
  const std::string folder = halvo::Utf16ToUtf8(InstallPath) + "/Resources";
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::pair<std::string, long>> found;
  static const std::string kSuffix = "ResourceDir";
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // The length test comes first, so the suffix pointer below never starts before the name. It
    // also guarantees four characters for the id besides the suffix.
    if (name.size() < kSuffix.size() + 4 ||
        strcasecmp(name.c_str() + name.size() - kSuffix.size(), kSuffix.c_str()) != 0) {
      continue;
    }
    const std::string idText = name.substr(0, 4);
    // strtoul would stop quietly at a character that is not a hex digit and yield a wrong id, so
    // such names are skipped.
    if (idText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) continue;
    const auto id = static_cast<uint16_t>(std::strtoul(idText.c_str(), nullptr, 16));
    std::string shown = halvo::configui::LanguageDisplayName(id, idText);
    // An id without a name stays selectable: 0436 is shown as "Language 0436".
    if (shown.empty()) shown = "Language " + idText;
    found.emplace_back(shown, id);
  }
  closedir(dir);
  // Sorted before filling, by name and then id, so the selected index recorded below refers to the
  // final order.
  std::sort(found.begin(), found.end());
  for (const auto& [shown, id] : found) {
    list.items.push_back({shown, id});
    if (id == CurrentLanguageId) list.selected = static_cast<int>(list.items.size() - 1);
  }
}

void CLanguagePage::SetOwnTexts() {
  Label(kChangeLanguage, KEY_LABEL_CHANGE_LANGUAGE);
  Label(kUpdateLocales, KEY_LABEL_UPDATE_LOCALES);
  Label(1121, KEY_LABEL_TFTP_SERVER);
  Label(1128, KEY_LABEL_TFTP_SETTINGS);
}

// Also runs when the Change Language button is clicked. Without a selection, or with the current
// language selected, nothing is reloaded.
void CLanguagePage::OnApplyNow() {
  const halvo::ui::Control& list = Get(kLanguageList);
  if (list.selected < 0) return;
  const auto id = static_cast<uint16_t>(list.items[static_cast<size_t>(list.selected)].data);
  if (id == CurrentLanguageId) return;
  CurrentLanguageId = id;
  LoadStringsFile(CurrentLanguageId);
  if (sheet_) {
    sheet_->SetTitle(Text(KEY_TITLE_CONFIG_TOOL));
    const int tabs[] = {KEY_TAB_GENERAL_PAGE, KEY_TAB_USER_PAGE,  KEY_TAB_PARLOW_PAGE,   KEY_TAB_SECURITY_PAGE,
                        KEY_TAB_WAVE_PAGE,    KEY_TAB_TRACE_PAGE, KEY_TAB_ADVANCED_PAGE, KEY_TAB_LANGUAGE_PAGE};
    // The slots must follow the order of the sheet's pages, as tabs are matched by index alone.
    // The size check covers a sheet with fewer than eight pages.
    for (size_t i = 0; i < 8 && i < sheet_->Pages().size(); ++i) sheet_->SetTabText(i, Text(tabs[i]));
    sheet_->SetButtonText(halvo::ui::IDOK, Text(KEY_LABEL_OK));
    sheet_->SetButtonText(halvo::ui::IDCANCEL, Text(KEY_LABEL_CANCEL));
    sheet_->SetButtonText(halvo::ui::ID_APPLY_NOW, Text(KEY_LABEL_APPLY));
  }
  SetOwnTexts();
}

bool CLanguagePage::OnSetActive() {
  SetOwnTexts();
  return true;
}

bool CLanguagePage::OnKillActive() {
  if (!UpdateData(true)) return false;
  if (!halvo::configui::ValidateIpAddressFormat(tftp_)) return Refuse(kTftpEdit, KEY_ERR_INVALID_IP_ADDR_FORMAT);
  return true;
}

void CLanguagePage::OnCommand(int id, halvo::ui::Notify what) {
  // Keeps tftp_ in step with typing, because OnUpdateLocales reads the member without a data
  // exchange first.
  if (id == kTftpEdit && what == halvo::ui::Notify::Changed) tftp_ = GetText(kTftpEdit);
  if (what != halvo::ui::Notify::Clicked) return;
  if (id == kChangeLanguage) OnApplyNow();
  if (id == kUpdateLocales) OnUpdateLocales();
}

// An empty address gets its own message, since the format check accepts it. Each step reports
// success as 0; if the checksum download fails, only the list is rebuilt.
void CLanguagePage::OnUpdateLocales() {
  if (tftp_.empty()) {
    Refuse(kTftpEdit, BLANK_TFTP_ADDRESS);
    return;
  }
  if (!halvo::configui::ValidateIpAddressFormat(tftp_)) {
    Refuse(kTftpEdit, KEY_ERR_INVALID_IP_ADDR_FORMAT);
    return;
  }
  if (DownloadCheckSumFile() == 0) {
    // Copied before the verify and update steps so that a failed update can restore both fields,
    // which RetrieveSetInfo writes to the settings.
    const std::string id = localeId_, version = localeVersion_;
    if (VerifyCheckSumFile() == 0) {
      MessageBox(Text(KEY_NO_UPDATES_AVAILABLE));
    } else if (updateLocaleFiles() == 0) {
      MessageBox(Text(KEY_UPDATE_SUCCESSFUL));
    } else {
      // The kit did not install: the locale recorded stays the one installed.
      localeId_ = id;
      localeVersion_ = version;
    }
  }
  // Scans the folders again, so any language folder the update added appears in the list.
  ListLanguages();
}
