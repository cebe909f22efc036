#pragma once
// One run of Configure for an instance: its settings read, the sheet with
// its pages (all eight, or the User page alone when the provider key cannot
// be written), and, on OK or Apply, the settings the person changed stored
// with a changed password encrypted. A front end drives the sheet.
#include <memory>
#include <string>
#include <vector>

#include "configui/MainProperty.h"
#include "configui/pages/CAdvancedPage.h"
#include "configui/pages/CGeneralPage.h"
#include "configui/pages/CLanguagePage.h"
#include "configui/pages/CParlowPage.h"
#include "configui/pages/CSecurityPage.h"
#include "configui/pages/CTracePage.h"
#include "configui/pages/CUserPage.h"
#include "configui/pages/CWavePage.h"

class ConfigureSession {
 public:
  // Refused: nothing was stored for a reason the person can mend on the
  // sheet (a value the store does not take, a setting changed by someone
  // else meanwhile); the sheet is open again with every edit kept.
  enum class Outcome { Running, Stored, StoredUserOnly, NotStored, Refused, Cancelled };

  // Reads the settings of instance (1 for 001) and builds the sheet.
  explicit ConfigureSession(int instance);
  ~ConfigureSession();
  ConfigureSession(const ConfigureSession&) = delete;
  ConfigureSession& operator=(const ConfigureSession&) = delete;

  int Instance() const { return instance_; }
  MainProperty& Sheet() { return *sheet_; }
  bool UserPageOnly() const { return userOnly_; }
  // False when the stored settings could not be read: the sheet shows
  // defaults, and nothing may be stored from it.
  bool SettingsRead() const { return settingsRead_; }
  CLanguagePage* LanguagePage() { return language_.get(); }

  // After the sheet ended: stores the settings on OK (once). The outcome and
  // a sentence for a person saying what happened. A refused store reopens
  // the sheet (Outcome::Refused; Finish may be called again after OK).
  Outcome Finish();
  // Apply: stores the settings as OK would while the sheet stays open; what
  // was stored becomes what later stores compare with.
  Outcome Apply();
  Outcome GetOutcome() const { return outcome_; }
  const std::string& Report() const { return report_; }

 private:
  int instance_;
  bool userOnly_ = false;
  bool settingsRead_ = true;
  CQuenfelTSPUIMsgGetInfo info_;
  uint8_t iniPassword_[CQuenfelTSPUIMsgGetInfo::kPasswordAreaSize] = {};
  unsigned iniPasswordLength_ = 0;
  bool iniPasswordFound_ = false;
  std::unique_ptr<MainProperty> sheet_;
  std::unique_ptr<CGeneralPage> general_;
  std::unique_ptr<CUserPage> user_;
  std::unique_ptr<CParlowPage> parlow_;
  std::unique_ptr<CSecurityPage> security_;
  std::unique_ptr<CWavePage> wave_;
  std::unique_ptr<CTracePage> trace_;
  std::unique_ptr<CAdvancedPage> advanced_;
  std::unique_ptr<CLanguagePage> language_;
  // The message the pages give for what they show now (the password as typed).
  void CollectPages(CQuenfelTSPUIMsgSetInfo& message);
  // What the pages gave before their user changed anything since the
  // settings were read: a setting that still holds it was not touched, and
  // keeps the value read (a page that cannot show a stored value exactly
  // does not rewrite it). No password.
  void RememberShown();
  std::unique_ptr<CQuenfelTSPUIMsgSetInfo> shown_;
  // Collects the pages into a message and stores it.
  Outcome Store();
  // After a refusal: the page of the refused setting in front, its field selected.
  void ShowRefusedField();
  std::string refusedField_;
  Outcome outcome_ = Outcome::Running;
  std::string report_;
};

namespace halvo::configapp {

// Whether the provider key may be written by this process.
bool ProviderKeyWritable();
// The instance count NumTSPs of the provider key (0 when missing), read
// under the same registry root as every other provider setting.
unsigned InstanceCount();
// The instances a provider may be loaded as: 1..NumTSPs and every instance
// whose key holds settings (a provider loaded under its own file name, as
// the demo does, has a key and no count). False with *error when the
// registry cannot be read.
struct InstalledInstances {
  unsigned count = 0;          // NumTSPs
  std::vector<int> instances;  // in order
};
bool ReadInstalledInstances(InstalledInstances* found, std::string* error);
// How a person adds instances up to n to the count, as a halvo-reg command.
std::string AddInstancesCommand(unsigned n);
// "HalvoTSP%03d.tsp".
std::string InstanceName(int instance);
// Counts the lines of all instances from each instance key's own count and
// stores the sum as the provider key's total. False when it cannot be stored.
bool StoreWaveDeviceTotal();
// Why the store refuses a value of the named setting, for a person.
std::string RefusalReason(const std::string& field);
// The locale update's trust settings from the provider key.
LocaleUpdateTrust ReadLocaleUpdateTrust();

}  // namespace halvo::configapp
