/*
 * Edits the user name and password, and passes a password on only after its field has changed.
 * OnInitDialog fills both password fields with the same placeholder, the first change sets
 * passwordChanged_ and opens the verify field, and OnKillActive compares the two. RetrieveSetInfo
 * relies on the flag, because password_ itself may hold the placeholder.
 */
#include "configui/pages/CUserPage.h"

#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"
#include "provider/foundation/SettingsRecord.h"

using S = CQuenfelTSPUIMsgSetInfo;

namespace {
void Wipe(std::string& text) {
  // The overwrite comes before clear(), which sets the length to zero and need not erase the
  // characters.
  halvo::SecureWipe(text.data(), text.size());
  text.clear();
}
}  // namespace

CUserPage::CUserPage() : ConfigPage(134, KEY_TAB_USER_PAGE) {
  Add(1072, Kind::Group, "Security");
  Add(1073, Kind::Static, "User Name:");
  Add(1018, Kind::Edit).maxChars = kMaxUserName;
  Add(1074, Kind::Static, "Password:");
  Add(1019, Kind::Password).maxChars = kMaxPassword;
  Get(1019).enablesOnInput = 1020;  // OnCommand enables the verify field on the first change
  Add(1075, Kind::Static, "Verify Password:");
  Add(1020, Kind::Password).maxChars = kMaxPassword;
  Enable(1020, false);
}

// The controls keep their own copies of the typed text, so these are wiped along with the members.
CUserPage::~CUserPage() {
  Wipe(password_);
  Wipe(verify_);
  Wipe(Get(1019).text);
  Wipe(Get(1020).text);
}

void CUserPage::DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info) {
  if (sheet) sheet->SetTitle(halvo::configui::SheetTitle(info.GetU32(CQuenfelTSPUIMsgGetInfo::kInstanceNumber)));
  userName_ = halvo::Utf16ToUtf8(info.GetUserName());
}

void CUserPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  uint8_t* r = info.MutableBytes();
  halvo::settings::PutWide(r, S::kUserName, S::kUserNameSize, halvo::Utf8ToUtf16(userName_));
  r[S::kPasswordChanged] = passwordChanged_ ? 1 : 0;
  // Without a change, the record's password and its length stay as they are.
  if (!passwordChanged_) return;
  // The whole area is wiped first, so a shorter password leaves no tail of a longer one behind it.
  halvo::SecureWipe(r + S::kPassword, S::kPasswordAreaSize);
  halvo::configui::CopyTextToField(password_, r, S::kPassword, S::kPasswordSize);
  // The length counts the bytes the field holds, as the cipher takes them.
  halvo::settings::PutU32(r, S::kPasswordLength,
                          static_cast<uint32_t>(strnlen(reinterpret_cast<char*>(r + S::kPassword), S::kPasswordSize)));
}

void CUserPage::OnInitDialog() {
  SetText(1019, kPlaceholder);
  SetText(1020, kPlaceholder);
  Enable(1020, false);
  // The flag is cleared after the placeholders are set, so the dialog starts as unchanged whatever
  // filling the fields may set off.
  passwordChanged_ = false;
}

void CUserPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Text(1018, userName_, kMaxUserName);
  dx.Text(1019, password_, kMaxPassword);
  dx.Text(1020, verify_, kMaxPassword);
}

void CUserPage::OnCommand(int id, halvo::ui::Notify what) {
  if (id != 1019 || what != halvo::ui::Notify::Changed) return;
  UpdateData(true);
  Enable(1020, true);
  // The flag is not taken back by later edits: typing the old text again still counts as a new
  // password.
  passwordChanged_ = true;
}

bool CUserPage::OnSetActive() {
  Label(1072, KEY_LABEL_SECURITY);
  Label(1073, KEY_LABEL_USER_NAME);
  Label(1074, KEY_LABEL_PASSWORD);
  Label(1075, KEY_LABEL_VERIFY_PASSWORD);
  return true;
}

bool CUserPage::OnKillActive() {
  if (!UpdateData(true)) return false;
  // Untouched fields pass because both hold the placeholder. Once the password alone is edited,
  // the verify field differs and the page refuses to close.
  if (password_ != verify_) return Refuse(1019, KEY_ERR_PASSWORD_MISMATCH);
  // The stored field holds 95 bytes: a longer password would be cut, and
  // then not be the one typed.
  if (passwordChanged_ && password_.size() > kMaxPassword) {
    FailOn(1019, "The password takes at most " + std::to_string(kMaxPassword) +
                     " bytes, and a character beyond plain ASCII takes two or more: type a shorter one.");
    return false;
  }
  return true;
}
