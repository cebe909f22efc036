#pragma once
// The Language page: switches the pages' language at once, and fetches newer
// language files. A locale update asks the TFTP server's host (over HTTPS,
// port 6970) for the version file, and when a newer kit is offered fetches
// the locale installer and its detached signature, and starts the installer
// only when the signature checks against the pinned public key.
#include <functional>
#include <string>

#include "configui/pages/ConfigPage.h"
#include "platform/process/Process.h"

// How the locale update trusts what it fetches; the host fills it from the
// settings. Without a pinned key no downloaded installer is ever started.
struct LocaleUpdateTrust {
  std::string caFile;         // trusted authorities of the HTTPS server ("" for the system's)
  std::string publicKeyFile;  // PEM public key the installer's signature must check against
};

// Runs program from directory and waits for it to end: how it ended.
using ProgramRunner = std::function<halvo::ProgramEnd(const std::string& directory, const std::string& program)>;

class CLanguagePage : public ConfigPage {
 public:
  static constexpr const char* kVersionFile = "langkitchecksum";
  static constexpr const char* kInstaller = "langkit.exe";
  static constexpr const char* kSignatureSuffix = ".sig";
  static constexpr unsigned kUpdatePort = 6970;

  CLanguagePage();
  void DisplayGetInfo(MainProperty* sheet, const CQuenfelTSPUIMsgGetInfo& info);
  void RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info);

  void SetUpdateTrust(LocaleUpdateTrust trust) { trust_ = std::move(trust); }
  // Replaces how the installer is run (tests record it instead).
  void SetProgramRunner(ProgramRunner runner) { runner_ = std::move(runner); }

  std::string GetUrl(const std::string& fileName);
  long GetFile(const std::string& url, const std::string& fileName);
  int DownloadCheckSumFile();
  int DownloadLocaleFile();
  int VerifyCheckSumFile();
  int updateLocaleFiles();
  // An error event: what failed, its result code and what that means.
  void LogError(const std::string& text, unsigned code, const std::string& detail);

  const std::string& LocaleId() const { return localeId_; }
  const std::string& LocaleVersion() const { return localeVersion_; }

  bool OnSetActive() override;
  bool OnKillActive() override;

 protected:
  void OnInitDialog() override;
  void DoDataExchange(halvo::ui::DataExchange& dx) override;
  void OnCommand(int id, halvo::ui::Notify what) override;

 private:
  void ListLanguages();
  void OnApplyNow();
  void OnUpdateLocales();
  void SetOwnTexts();
  std::string InstallFile(const std::string& fileName) const;

  std::string tftp_;
  MainProperty* sheet_ = nullptr;
  std::string installDir_, localeId_, localeVersion_;
  std::string url_, lastFile_;
  LocaleUpdateTrust trust_;
  ProgramRunner runner_;
};

// Writes an event under the source "Halvo TSP" (errors, warnings, information).
void WriteEventLog(unsigned short type, const char* format, ...) __attribute__((format(printf, 2, 3)));
