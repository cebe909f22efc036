/*
 * Carries one configuration session from reading an instance's settings to storing the changed
 * ones, with the registry helpers it needs. The constructor reads the ini file and the registry,
 * hands the settings to the pages and takes a snapshot of what they show. Finish() and Apply()
 * both go through Store(), which collects the pages again, encrypts a changed password and, when
 * the registry is writable, keeps the values read for settings that still match the snapshot. A
 * successful registry store renews both the settings and the snapshot, so the next one compares
 * with fresh values.
 */
#include "configapp/ConfigureSession.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "configapp/PasswordField.h"
#include "configapp/SheetFields.h"
#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingsIniFile.h"
#include "provider/foundation/SettingsRecord.h"

namespace halvo::configapp {

// Decided by trying to open the key for writing, so any failure to open it counts as not writable.
bool ProviderKeyWritable() {
  CRegistry reg(HalvoTSP_HKEY);
  if (reg.OpenSubkey(TspRootKey) != 0) return false;
  reg.CloseSubkey();
  return true;
}

// A missing key or value gives 0. The cap of 999 fits the three digits of instance names and keys.
unsigned InstanceCount() {
  CRegistry reg(HalvoTSP_HKEY);
  DWORD count = 0;
  if (reg.OpenSubkeyReadOnly(TspRootKey) != 0) return 0;
  if (reg.GetDWORD(&count, "NumTSPs") != 0) count = 0;
  reg.CloseSubkey();
  return count > 999 ? 999 : count;
}

// Instance 7 gives "HalvoTSP007.tsp".
std::string InstanceName(int instance) {
  char name[32];
  std::snprintf(name, sizeof name, "HalvoTSP%03d.tsp", instance);
  return name;
}

namespace {

// Calls visit(key, n) for each subkey of the open provider key named as an
// instance key ("Halvo TSPnnn", nnn from 001 to 999).
template <typename Visit>
void ForEachInstanceKey(HKEY root, Visit visit) {
  // The last component of the key path is the prefix to match, compared without regard to case. A
  // name must be exactly three digits longer: "Halvo TSP012" is visited as 12, while "Halvo TSP12"
  // and "Halvo TSP000" are passed over. The visitor must not add or delete subkeys, because that
  // would shift the index of the enumeration.
  const std::string base = TspInstanceKeyBase;
  const std::string prefix = base.substr(base.rfind('\\') + 1);
  char name[256];
  for (DWORD i = 0;; ++i) {
    // The call overwrites the length with that of the name found, so it is set back to the buffer
    // size for each key.
    DWORD length = sizeof name;
    if (RegEnumKeyExA(root, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::string key = name;
    if (key.size() != prefix.size() + 3 || strncasecmp(key.c_str(), prefix.c_str(), prefix.size()) != 0 ||
        key.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
      continue;
    }
    const int n = std::atoi(key.c_str() + prefix.size());
    if (n >= 1 && n <= 999) visit(key, n);
  }
}

}  // namespace

// Merges the numbers up to NumTSPs with those of the instance keys, in ascending order and without
// duplicates: a count of 2 and keys 002 and 005 give 1, 2 and 5. A missing provider key or count
// is no error, just nothing counted.
bool ReadInstalledInstances(InstalledInstances* found, std::string* error) {
  *found = InstalledInstances{};
  HKEY root = nullptr;
  const LSTATUS opened = RegOpenKeyExA(HalvoTSP_HKEY, TspRootKey, 0, KEY_READ, &root);
  if (opened == ERROR_FILE_NOT_FOUND) return true;
  if (opened != ERROR_SUCCESS) {
    *error = "the registry cannot be read (error " + std::to_string(opened) +
             "): check that $HALVO_ROOT/var/lib/halvo/registry.db exists and this user may read it";
    return false;
  }
  DWORD count = 0, size = sizeof count, type = 0;
  const LSTATUS r = RegQueryValueExA(root, "NumTSPs", nullptr, &type, reinterpret_cast<BYTE*>(&count), &size);
  if (r == ERROR_SUCCESS && type == REG_DWORD) found->count = count > 999 ? 999 : count;
  // Slots are indexed by instance number, so slot 0 stays unused and 999 is the last.
  std::vector<bool> present(1000, false);
  for (unsigned i = 1; i <= found->count; ++i) present[i] = true;
  ForEachInstanceKey(root, [&](const std::string&, int n) { present[static_cast<size_t>(n)] = true; });
  // Closed before the result is examined, so the error return below does not leak the handle.
  RegCloseKey(root);
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
    *error = "NumTSPs of the provider key cannot be read (error " + std::to_string(r) + ")";
    return false;
  }
  for (int n = 1; n <= 999; ++n) {
    if (present[static_cast<size_t>(n)]) found->instances.push_back(n);
  }
  return true;
}

// The command sets the count to n and does not add n to it. The root is spelled to match the hive
// the provider settings live in.
std::string AddInstancesCommand(unsigned n) {
  return std::string("halvo-reg add \"") + (HalvoTSP_HKEY == HKEY_USERS ? "HKU\\" : "HKLM\\") + TspRootKey +
         "\" /v NumTSPs /t REG_DWORD /d " + std::to_string(n);
}

// Sums afresh from the instance keys each time, so repeated stores cannot make the total drift:
// instances with 4 and 8 lines give 12. A key without its own count adds nothing, and NumTSPs
// plays no part.
bool StoreWaveDeviceTotal() {
  HKEY root = nullptr;
  if (RegOpenKeyExA(HalvoTSP_HKEY, TspRootKey, 0, KEY_READ | KEY_SET_VALUE, &root) != ERROR_SUCCESS) return false;
  DWORD total = 0;
  ForEachInstanceKey(root, [&](const std::string& key, int) {
    CRegistry instance(HalvoTSP_HKEY);
    DWORD lines = 0;
    if (instance.GetDWORD(&lines, "Num Wave Devices", (std::string(TspRootKey) + "\\" + key).c_str()) == 0) {
      total += lines;
    }
  });
  const LSTATUS r = RegSetValueExA(root, "Num Wave Devices", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&total), 4);
  RegCloseKey(root);
  return r == ERROR_SUCCESS;
}

// The two named settings have a single rule each to explain; the last sentence covers the rest.
std::string RefusalReason(const std::string& field) {
  if (field == "TraceFilePath") return "the trace folder must be an absolute path without control characters";
  if (field == "UserName") return "no control characters";
  return "too long for its field, or holding a control character or a value out of its range";
}

LocaleUpdateTrust ReadLocaleUpdateTrust() {
  LocaleUpdateTrust trust;
  CRegistry reg(HalvoTSP_HKEY);
  if (reg.OpenSubkeyReadOnly(TspRootKey) != 0) return trust;
  char text[kRegistryMaxValue] = {};
  if (reg.GetString(text, sizeof text, "LocaleKitPublicKey", false) == 0) trust.publicKeyFile = text;
  // Cleared between the two reads, so nothing of the first path remains in the buffer for the
  // second.
  std::memset(text, 0, sizeof text);
  if (reg.GetString(text, sizeof text, "LocaleUpdateCAFile", false) == 0) trust.caFile = text;
  reg.CloseSubkey();
  return trust;
}

}  // namespace halvo::configapp

using namespace halvo::configapp;

// The order matters: the settings are read before the pages are given them, and the snapshot is
// taken before the sheet starts, so it holds no edits. A failed registry read still builds the
// sheet; Store() then refuses to write. Without write access only user_ is created and the other
// page pointers stay null.
ConfigureSession::ConfigureSession(int instance) : instance_(instance) {
  sheet_ = std::make_unique<MainProperty>("", nullptr, 0);
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%03d", instance);
  // The ini file's password goes into a buffer of its own, which is later handed to the store
  // along with its length and found flag.
  info_.ReadIniFile(suffix, nullptr, iniPassword_, &iniPasswordLength_, nullptr, &iniPasswordFound_);
  settingsRead_ = info_.FillFromRegistry(instance) == 0;
  userOnly_ = !ProviderKeyWritable();
  user_ = std::make_unique<CUserPage>();
  if (userOnly_) {
    user_->DisplayGetInfo(sheet_.get(), info_);
    sheet_->AddPage(user_.get());
  } else {
    general_ = std::make_unique<CGeneralPage>();
    parlow_ = std::make_unique<CParlowPage>();
    security_ = std::make_unique<CSecurityPage>();
    wave_ = std::make_unique<CWavePage>();
    trace_ = std::make_unique<CTracePage>();
    advanced_ = std::make_unique<CAdvancedPage>();
    language_ = std::make_unique<CLanguagePage>();
    language_->SetUpdateTrust(ReadLocaleUpdateTrust());
    general_->DisplayGetInfo(sheet_.get(), info_);
    user_->DisplayGetInfo(sheet_.get(), info_);
    parlow_->DisplayGetInfo(info_);
    security_->DisplayGetInfo(info_);
    wave_->DisplayGetInfo(info_);
    trace_->DisplayGetInfo(info_);
    advanced_->DisplayGetInfo(info_);
    language_->DisplayGetInfo(sheet_.get(), info_);
    // The order gives the page indexes that the field table relies on: the User page must stay at
    // 1. The sheet gets plain pointers; the session owns the pages.
    for (halvo::ui::PropertyPage* page : std::initializer_list<halvo::ui::PropertyPage*>{
             general_.get(), user_.get(), parlow_.get(), security_.get(), wave_.get(), trace_.get(), advanced_.get(),
             language_.get()}) {
      sheet_->AddPage(page);
    }
  }
  RememberShown();
  sheet_->Start(sheet_->FirstPage());
}

// The early return keeps the null pages of a User-only session from being used.
void ConfigureSession::CollectPages(CQuenfelTSPUIMsgSetInfo& message) {
  if (!userOnly_) general_->RetrieveSetInfo(message);
  user_->RetrieveSetInfo(message);
  if (userOnly_) return;
  parlow_->RetrieveSetInfo(message);
  security_->RetrieveSetInfo(message);
  wave_->RetrieveSetInfo(info_, message);
  trace_->RetrieveSetInfo(info_, message);
  advanced_->RetrieveSetInfo(message);
  language_->RetrieveSetInfo(message);
}

// Runs once before the sheet starts and again after each registry store. The snapshot lives as
// long as the session, so a typed password is wiped from it together with its changed flag and
// length.
void ConfigureSession::RememberShown() {
  shown_ = std::make_unique<CQuenfelTSPUIMsgSetInfo>();
  CollectPages(*shown_);
  uint8_t* r = shown_->MutableBytes();
  halvo::SecureWipe(r + CQuenfelTSPUIMsgSetInfo::kPassword, CQuenfelTSPUIMsgSetInfo::kPasswordAreaSize);
  r[CQuenfelTSPUIMsgSetInfo::kPasswordChanged] = 0;
  halvo::settings::PutU32(r, CQuenfelTSPUIMsgSetInfo::kPasswordLength, 0);
}

// Covers sessions that end without a registry store; a successful one has wiped the buffer
// already.
ConfigureSession::~ConfigureSession() { halvo::SecureWipe(iniPassword_, sizeof iniPassword_); }

// Running and Refused are the outcomes that may still change; after another one, a repeated call
// returns it without storing twice. While the sheet is still open the call changes nothing.
ConfigureSession::Outcome ConfigureSession::Finish() {
  if (outcome_ != Outcome::Running && outcome_ != Outcome::Refused) return outcome_;
  const std::string name = InstanceName(instance_);
  if (sheet_->GetState() == MainProperty::State::Cancelled) {
    outcome_ = Outcome::Cancelled;
    report_ = "Cancelled: nothing was stored for " + name + ".";
    return outcome_;
  }
  if (sheet_->GetState() != MainProperty::State::Ok) return outcome_;
  outcome_ = Store();
  if (outcome_ == Outcome::Refused) {
    // Reopened before the field is shown, because the person must be able to correct it and press
    // OK again.
    sheet_->Reopen();
    ShowRefusedField();
  }
  return outcome_;
}

// Does nothing when no field was named, as after a busy registry. In a User-only session page 1
// maps to index 0 and the other pages have no place.
void ConfigureSession::ShowRefusedField() {
  const SheetField* field = refusedField_.empty() ? nullptr : FindSheetField(refusedField_);
  if (!field || field->page < 0) return;
  const int page = userOnly_ ? (field->page == 1 ? 0 : -1) : field->page;
  if (page < 0 || page >= static_cast<int>(sheet_->Pages().size())) return;
  if (sheet_->ActiveIndex() != page) sheet_->SelectPage(page);
  // The page in front may refuse to be left; the selection is then given up.
  if (sheet_->ActiveIndex() != page) return;
  halvo::ui::PropertyPage& shown = *sheet_->Pages()[static_cast<size_t>(page)];
  int control = field->control;
  // A setting with two controls is shown in the second when the first is disabled.
  if (field->otherControl != 0 && !shown.Get(control).enabled) control = field->otherControl;
  shown.SelectAll(control);
}

// Leaves outcome_ alone, so a later OK still stores through Finish(). NotStored is returned as
// Refused, since the sheet stays open.
ConfigureSession::Outcome ConfigureSession::Apply() {
  if (sheet_->GetState() != MainProperty::State::Running) return outcome_;
  if (!sheet_->PressApply()) return Outcome::Running;  // the page was not left: it said why
  const Outcome outcome = Store();
  if (outcome == Outcome::Refused) ShowRefusedField();
  return outcome == Outcome::NotStored ? Outcome::Refused : outcome;
}

ConfigureSession::Outcome ConfigureSession::Store() {
  const std::string name = InstanceName(instance_);
  // Cleared first, or a busy registry would bring up the field of an earlier refusal.
  refusedField_.clear();
  // The sheet holds defaults in this case, and storing them would overwrite the real settings.
  if (!settingsRead_) {
    report_ = "Nothing was stored for " + name +
              ": its settings could not be read from the registry, so the sheet shows defaults. Check that "
              "$HALVO_ROOT/var/lib/halvo/registry.db exists and this user may read it, then open the instance again.";
    return Outcome::NotStored;
  }
  CQuenfelTSPUIMsgSetInfo message;
  CollectPages(message);
  // Encryption comes before the store, so a failing cipher ends the attempt with nothing written.
  if (message.Bytes()[CQuenfelTSPUIMsgSetInfo::kPasswordChanged] && !CipherPasswordField(message)) {
    report_ = "The password could not be encrypted (check the password key, etc/halvo/password-key under "
              "$HALVO_ROOT: mode 0600, 15 lowercase letters): nothing was stored for " + name + ".";
    return Outcome::NotStored;
  }
  // Only what the user changed goes to the store, with the values read for the rest.
  if (!userOnly_) message.KeepUntouched(*shown_, info_);
  CQuenfelTSPUIMsgSetInfo::StoreOutcome stored;
  const int r = message.ApplyToRegistry(instance_, iniPassword_, iniPasswordLength_, iniPasswordFound_,
                                        userOnly_ ? nullptr : &info_, &stored);
  if (userOnly_) {
    report_ = stored.iniWritten ? "The registry cannot be written by this user: only the user name and password of " +
                                      name + " were stored, in its ini file."
                                : "Nothing was stored for " + name + ": neither the registry nor the ini file (" +
                                      halvo::settings::CommonAppDataFolder() + "/HalvoTSP) can be written.";
    return stored.iniWritten ? Outcome::StoredUserOnly : Outcome::NotStored;
  }
  if (r == LINEERR_INVALPARAM || stored.conflict) refusedField_ = stored.field;
  // A refused value and a conflict are handled before the general failure below, because they name
  // a field to correct.
  if (r == LINEERR_INVALPARAM) {
    report_ = "Nothing was stored for " + name + ": the setting " + stored.field + " was refused (" +
              halvo::configapp::RefusalReason(stored.field) + "). Correct it and press OK again.";
    return Outcome::Refused;
  }
  if (stored.conflict) {
    report_ = "Nothing was stored for " + name + ": " + stored.field +
              " was changed by someone else since this sheet was opened. Cancel, open the instance again to see "
              "the stored settings, and make your changes again.";
    return Outcome::Refused;
  }
  if (r != 0) {
    report_ = stored.busy ? "Nothing was stored for " + name +
                                ": the registry stayed busy with another writer; press OK again in a moment."
                          : "Nothing was stored for " + name + ": check that the registry (" +
                                std::string("$HALVO_ROOT/var/lib/halvo/registry.db") + ") can be written.";
    // Busy counts as Refused, so Finish() reopens the sheet for another try; other write failures
    // end the session there.
    return stored.busy ? Outcome::Refused : Outcome::NotStored;
  }
  // What is stored now is what the next store compares with; the ini
  // file's password went into the registry with it.
  iniPasswordFound_ = false;
  halvo::SecureWipe(iniPassword_, sizeof iniPassword_);
  // Read again before the snapshot is renewed, because the wave and trace pages use info_ when
  // they are collected.
  info_.FillFromRegistry(instance_);
  RememberShown();
  // Comes after the instance's own store, since the sum is read from the instance keys.
  if (!StoreWaveDeviceTotal()) {
    report_ = "The settings of " + name +
              " were stored, but the total of wave devices of all instances could not be: check that the registry "
              "can be written.";
    return Outcome::NotStored;
  }
  report_ = "The settings of " + name + " were stored.";
  return Outcome::Stored;
}
