#pragma once
// The update procedure: downloads the offered package over verified HTTPS
// from an allow-listed host, checks its detached signature against the
// pinned public key, refuses a package that is not newer than the installed
// one or not the version the server offered, takes this suite's providers off the telephony
// service's list, installs the package with dpkg, checks that the installer
// cleared the update flags, and puts the providers back (also when the
// installation failed). The outcome goes to the status window, the result
// dialog and the event log.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/procedure/UpdateDialogs.h"
#include "updater/watcher/ProviderKey.h"
#include "updater/watcher/Watcher.h"

namespace halvo::updater {

// Results of an update run, as the result dialog shows them.
inline constexpr int kUpdateSucceeded = 0;
inline constexpr int kUpdateAborted = -1;      // signature, installation, or the file could not be written
inline constexpr int kUpdateCancelled = -2;
inline constexpr int kUpdateDownloadError = -3;  // the answer announced no length, or broke off
inline constexpr int kUpdateInvalidUrl = -4;    // not an allowed HTTPS address, or not answered with 200

// Whom the procedure trusts and what it runs.
struct UpdateSettings {
  std::vector<std::string> allowedHosts;  // host names (or addresses) the package may come from
  std::string publicKeyFile;              // PEM public key the package's signature must check against
  std::string caFile;                     // "" for the system's trusted authorities
  size_t maxPackageBytes = 512u * 1024 * 1024;
  std::string bootreg;                    // absolute path of the registration tool
  std::string dpkg = "/usr/bin/dpkg";     // absolute path of the installer
  std::vector<std::string> dpkgOptions;   // given before --install and --status (the system's root)
  std::string downloadDirectory;          // absolute; where the package and its signature are kept
};

// Reads the trust settings from $HALVO_ROOT/etc/halvo: update-hosts (one
// host a line, '#' starts a comment), update-signing-key.pem and, when
// present, update-ca.pem. The programs live in installDirectory/bin. Under
// $HALVO_ROOT, dpkg works on the system below that root.
UpdateSettings DefaultUpdateSettings(const std::string& installDirectory);

// The host part of an https:// URL ("" when it is not one or names a user).
std::string HttpsHost(const std::string& url);

class UpdateProcedure : public UpdateRunner {
 public:
  UpdateProcedure(UpdateSettings settings, UpdateDialogs* dialogs);

  // One run for the watcher: asks when the decision says so, installs, shows
  // the result and writes UpdateAvailable = 0.
  void RunUpdate(const std::string& instanceSuffix, UpdateDecision decision) override;

  // Download, verify, remove, install, check, re-add; one of the results above.
  int InstallUpdate(const std::string& url);

  int LastResult() const { return lastResult_; }

 private:
  int DownloadPackage(const std::string& url, const std::string& package, const std::string& signature);
  // The package's own version against the installed one and the offered one:
  // kUpdateSucceeded when it may be installed, else kUpdateAborted with the
  // status window and the event log saying why.
  int CheckPackageVersion(const std::string& package);
  // The installed version of the package in the system the update is for:
  // "" when dpkg says it is not installed there (and its database is
  // there); nothing, with *why holding dpkg's own words, when it cannot be told.
  std::optional<std::string> InstalledVersion(const std::string& name, std::string* why);
  // The providers of this suite (HalvoTSP001 .. NumTSPs) now on the list.
  std::vector<std::string> ListedProviders(DWORD count);
  bool RunBootreg(const std::vector<std::string>& args);
  void Status(TextKey key);

  UpdateSettings settings_;
  UpdateDialogs* dialogs_;
  ProviderKeyPaths paths_;
  int lastResult_ = kUpdateSucceeded;
};

}  // namespace halvo::updater
