/*
 * Carries one update from the offer in the provider's registry key to a result code. RunUpdate
 * reads the offer, asks when told to, and passes the URL to InstallUpdate, which downloads,
 * verifies, compares versions, takes providers off the telephony list, runs dpkg and puts them
 * back. Up to the version check a failure returns at once with the list untouched; from the first
 * removal on, control runs through to the re-adding whatever fails. The steps share paths_, which
 * names the registry key and must be set before the version check reads the offer from it. Causes
 * go to the event log, short texts to the dialogs.
 */
#include "updater/procedure/UpdateProcedure.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>

#include "platform/base/Paths.h"
#include "platform/eventlog/EventLog.h"
#include "platform/http/Download.h"
#include "platform/http/SignatureCheck.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/tapi/providers/ProviderList.h"

namespace halvo::updater {
namespace {

// Limit for the .sig download, which otherwise takes over the package's options with their far
// larger limit (512 MiB by default).
constexpr size_t kMaxSignatureBytes = 64 * 1024;

void Report(unsigned short type, const std::string& text) { ReportToEventLog(type, text); }

// A text value of root\path, cut to maxChars; nothing when it cannot be read.
std::optional<std::string> ReadText(HKEY root, const std::string& path, const char* name, size_t maxChars) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_QUERY_VALUE, &key) != 0) return std::nullopt;
  std::string buffer(4096, '\0');
  // The query is offered 4095 bytes, so the last byte of the buffer stays zero whatever is stored.
  DWORD type = 0, size = static_cast<DWORD>(buffer.size() - 1);
  const LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  RegCloseKey(key);
  if (r != 0 || type != REG_SZ) return std::nullopt;
  // Ends the text at its first zero byte, or at size when the stored value carries none: "2.0"
  // stored as 4 bytes with its terminator becomes 3 characters.
  buffer.resize(strnlen(buffer.data(), size));
  return buffer.substr(0, maxChars);
}

// Pads to three digits: 7 gives HalvoTSP007. InstallUpdate caps the count at 999, so a name has at
// most 11 characters and fits the buffer with its terminator.
std::string ProviderName(DWORD n) {
  char name[16];
  std::snprintf(name, sizeof name, "HalvoTSP%03u", static_cast<unsigned>(n));
  return name;
}

// Cuts comments, trims blanks and drops lines left empty: "  host-a  # main" yields "host-a". A
// file that cannot be opened yields an empty list, which for the allowed hosts means that
// DownloadPackage refuses every address.
std::vector<std::string> ReadLines(const std::string& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const size_t a = line.find_first_not_of(" \t\r");
    if (a == std::string::npos) continue;
    lines.push_back(line.substr(a, line.find_last_not_of(" \t\r") + 1 - a));
  }
  return lines;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The value of "Field: value" lines in a control text; "" when absent.
std::string ControlField(const std::string& text, const std::string& field) {
  // The colon and space belong to the match, so "Package" does not hit a "Package-Type: " line.
  // Only line starts are compared, so the same words further along a line are passed over.
  const std::string start = field + ": ";
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    if (text.compare(pos, start.size(), start) == 0) return text.substr(pos + start.size(), end - pos - start.size());
    pos = end + 1;
  }
  return "";
}

// A version as dpkg allows it (and short enough to show): digits, letters and . + ~ - :.
bool PlainVersion(const std::string& v) {
  if (v.empty() || v.size() > 64) return false;
  // The cast matters: isalnum is undefined for negative values, which a plain char above 0x7f can
  // be. "2.0.0~rc1" passes, "2.0 beta" fails on its space.
  for (char c : v)
    if (!std::isalnum(static_cast<unsigned char>(c)) && std::strchr(".+~-:", c) == nullptr) return false;
  return true;
}

// What a program said, on one line for the event log: line ends shown as
// " | ", other control characters as '?', at most 512 characters.
std::string OneLine(const std::string& said) {
  std::string line;
  const size_t a = said.find_first_not_of(" \t\r\n");
  const size_t b = said.find_last_not_of(" \t\r\n");
  if (a == std::string::npos) return "(nothing)";
  // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text readable. A carriage return inside
  // the text is an ordinary control character here: "a\r\nb" becomes "a? | b".
  for (size_t i = a; i <= b && line.size() < 512; ++i) {
    const unsigned char c = static_cast<unsigned char>(said[i]);
    if (c == '\n') line += " | ";
    else if (c < 0x20 || c == 0x7f) line += '?';
    else line += static_cast<char>(c);
  }
  return line;
}

// The folder of dpkg's database that the options name (--admindir, else
// --root's var/lib/dpkg, else the system's own).
std::string DpkgDatabase(const std::vector<std::string>& options) {
  // --admindir wins wherever it stands because it returns at once, while --root is only remembered
  // until the loop ends. With neither, root stays empty and the result is /var/lib/dpkg.
  std::string root;
  for (const auto& o : options) {
    if (o.rfind("--admindir=", 0) == 0) return o.substr(11);
    if (o.rfind("--root=", 0) == 0) root = o.substr(7);
  }
  return root + "/var/lib/dpkg";
}

}  // namespace

std::string HttpsHost(const std::string& url) {
  if (url.size() < 8 || strncasecmp(url.c_str(), "https://", 8) != 0) return "";
  const std::string authority = url.substr(8, url.find_first_of("/?#", 8) - 8);
  // A user part could make the address read as another host to a person.
  if (authority.empty() || authority.find('@') != std::string::npos) return "";
  // An IPv6 address holds colons itself, so the port cannot be cut at the first one. The brackets
  // stay in the result: "[::1]:8443" gives "[::1]", and an allowed host must be written the same
  // way.
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? "" : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

// An empty installDirectory leaves bootreg empty, and InstallUpdate then refuses to start. Without
// update-ca.pem caFile stays empty, which selects the system's authorities.
UpdateSettings DefaultUpdateSettings(const std::string& installDirectory) {
  UpdateSettings s;
  s.allowedHosts = ReadLines(RootPath("etc/halvo/update-hosts"));
  s.publicKeyFile = RootPath("etc/halvo/update-signing-key.pem");
  if (Exists(RootPath("etc/halvo/update-ca.pem"))) s.caFile = RootPath("etc/halvo/update-ca.pem");
  if (!installDirectory.empty()) s.bootreg = installDirectory + "/bin/Bootreg";
  s.downloadDirectory = RootPath("var/lib/halvo/update");
  const std::string root = RootDir();
  if (!root.empty()) {
    // A system below $HALVO_ROOT: its own dpkg database, and maintainer
    // scripts run there without chroot (they read $DPKG_ROOT).
    s.dpkgOptions = {"--root=" + root, "--log=" + root + "/var/log/dpkg.log", "--force-script-chrootless"};
    // dpkg refuses to install for a user other than root unless it is given this option.
    if (geteuid() != 0) s.dpkgOptions.push_back("--force-not-root");
  }
  return s;
}

// Keeps the plain pointer without owning it, so the dialogs must outlive this object. Null is
// allowed and means no windows: Status then does nothing.
UpdateProcedure::UpdateProcedure(UpdateSettings settings, UpdateDialogs* dialogs)
    : settings_(std::move(settings)), dialogs_(dialogs) {}

void UpdateProcedure::Status(TextKey key) {
  if (dialogs_) dialogs_->SetStatus(key);
}

void UpdateProcedure::RunUpdate(const std::string& instanceSuffix, UpdateDecision decision) {
  paths_ = KeyPaths(instanceSuffix);
  const std::string installDirectory = InstallDirectory().value_or("");
  if (dialogs_) dialogs_->Texts().Load(installDirectory, InstanceLanguage(paths_));
  const std::string unknown = dialogs_ ? dialogs_->Texts().Text(KEY_LABEL_UNKNOWN) : "Unknown";
  UpdateInfo info;
  info.previousVersion = ReadText(paths_.root, paths_.providerKey, "TSPVersion", 24).value_or(unknown);
  info.newVersion = ReadText(paths_.root, paths_.providerKey, "PluginVersion", 24).value_or(unknown);
  // Without a stored URL the location becomes the placeholder text. The built-in "Unknown" is no
  // https address, so InstallUpdate ends with kUpdateInvalidUrl instead of fetching anything.
  info.location = ReadText(paths_.root, paths_.providerKey, "PluginURL", 1023).value_or(unknown);

  if (decision == UpdateDecision::UpdateAfterAsking && dialogs_) {
    // A No skips InstallUpdate altogether but is still shown as a result, kUpdateCancelled.
    lastResult_ = dialogs_->Ask(info) ? InstallUpdate(info.location) : kUpdateCancelled;
    dialogs_->ShowResult(lastResult_, info.newVersion);
  } else {
    lastResult_ = InstallUpdate(info.location);
  }
  // Runs after every outcome, a cancelled one included. It has to stay behind InstallUpdate, which
  // reads UpdateAvailable to learn whether the package's scripts cleared it; a reset before that
  // would hide a flag they left standing.
  ResetUpdateAvailable(paths_, nullptr);
}

// On success both files stay on disk for InstallUpdate, which uses and then deletes them. After a
// failure InstallUpdate deletes nothing, so the later checks here remove the downloaded package
// themselves.
int UpdateProcedure::DownloadPackage(const std::string& url, const std::string& package,
                                     const std::string& signature) {
  const std::string host = HttpsHost(url);
  bool allowed = false;
  // Whole names are compared, ignoring case: an entry "host-a" admits "HOST-A" but not "x.host-a".
  // With no entries nothing is allowed.
  for (const auto& h : settings_.allowedHosts) allowed = allowed || (!host.empty() && strcasecmp(h.c_str(), host.c_str()) == 0);
  if (!allowed) {
    Report(EVENTLOG_ERROR_TYPE, "InternetOpenUrl refused: the update location is not an HTTPS address of an allowed "
                                "update server (see etc/halvo/update-hosts): " + url.substr(0, 512));
    return kUpdateInvalidUrl;
  }
  http::DownloadOptions options;
  options.userAgent = "HalvoTSP Auto Update";
  options.caFile = settings_.caFile;
  options.maxBytes = settings_.maxPackageBytes;
  const http::DownloadResult r = http::DownloadToFile(url, package, options);
  switch (r.error) {
    case http::DownloadError::None:
      break;
    case http::DownloadError::Setup:
    case http::DownloadError::Connect:
      Report(EVENTLOG_ERROR_TYPE, "InternetOpenUrl failed : Details are - " + r.detail);
      return kUpdateInvalidUrl;
    case http::DownloadError::Status:
      Report(EVENTLOG_ERROR_TYPE, "InternetOpenURL failed StatusCode = " + std::to_string(r.status) +
                                      ", StatusText = " + r.statusText);
      return kUpdateInvalidUrl;
    case http::DownloadError::File:
      Report(EVENTLOG_ERROR_TYPE, "Caught CFileException File = " + package + ", cause = " + r.detail);
      return kUpdateAborted;
    case http::DownloadError::Transfer:
      Report(EVENTLOG_ERROR_TYPE, "InternetReadFile failed : Details are - " + r.detail);
      // A negative contentLength means the server announced none. A transfer that fails with a
      // known length counts as kUpdateAborted, one without as kUpdateDownloadError.
      return r.contentLength < 0 ? kUpdateDownloadError : kUpdateAborted;
  }
  // Even a transfer that ended without an error is turned down here when no length was announced
  // to measure it against.
  if (r.contentLength < 0) {
    unlink(package.c_str());
    Report(EVENTLOG_ERROR_TYPE, "HTTPQueryInfo failed : Details are - the server announced no content length");
    return kUpdateDownloadError;
  }
  http::DownloadOptions sigOptions = options;
  sigOptions.maxBytes = kMaxSignatureBytes;
  const http::DownloadResult s = http::DownloadToFile(url + ".sig", signature, sigOptions);
  if (!s.Ok()) {
    unlink(package.c_str());
    Report(EVENTLOG_ERROR_TYPE, "The signature of the update package could not be fetched from " +
                                    url.substr(0, 512) + ".sig: " + s.detail);
    return kUpdateAborted;
  }
  std::string why;
  // Must come before anything opens the package: CheckPackageVersion runs dpkg-deb over the file,
  // and dpkg later runs its scripts.
  if (!http::VerifyDetachedSignature(package, signature, settings_.publicKeyFile, &why)) {
    unlink(package.c_str());
    unlink(signature.c_str());
    Report(EVENTLOG_ERROR_TYPE, "The update package was not installed: its signature does not check against the "
                                "pinned key " + settings_.publicKeyFile + " (" + why + ")");
    return kUpdateAborted;
  }
  return kUpdateSucceeded;
}

// Callers must keep two results apart: an empty string means there is no installed version to
// beat, so any version may go in, while nullopt means the answer is unknown and stops the update.
std::optional<std::string> UpdateProcedure::InstalledVersion(const std::string& name, std::string* why) {
  std::vector<std::string> args = settings_.dpkgOptions;
  args.push_back("--status");
  args.push_back(name);
  std::string said;
  const int rc = RunProgramWithErrors(settings_.dpkg, args, &said);
  std::string command = settings_.dpkg;
  for (const auto& a : args) command += " " + a;
  if (rc == 0) {
    // Only a package fully installed has a version to beat (one removed with
    // its configuration kept, or caught half-way, may be installed again).
    if (ControlField(said, "Status") != "install ok installed") return std::string();
    const std::string version = ControlField(said, "Version");
    // A package reported as installed but without a version falls through to the last report, with
    // exit code 0 in its text, and counts as unknown rather than as not installed.
    if (!version.empty()) return version;
  } else if (rc == 1 && said.find("is not installed") != std::string::npos) {
    // dpkg says so also for a root that holds no system: only a database
    // that is there vouches for it.
    const std::string database = DpkgDatabase(settings_.dpkgOptions) + "/status";
    if (access(database.c_str(), R_OK) == 0) return std::string();
    *why = command + " found no package database (" + database + " cannot be read): " + OneLine(said);
    return std::nullopt;
  }
  *why = command + " exited with code " + std::to_string(rc) + ": " + OneLine(said);
  return std::nullopt;
}

// Checks in turn that the package's fields can be read, that its version is the offered one, and
// that it is newer than the installed one. Each refusal sets its own status text, so InstallUpdate
// adds none.
int UpdateProcedure::CheckPackageVersion(const std::string& package) {
  const std::string dpkgDeb = DirectoryOf(settings_.dpkg) + "/dpkg-deb";
  std::string control;
  const int read = RunProgramWithErrors(dpkgDeb, {"--field", package, "Package", "Version"}, &control);
  const std::string name = ControlField(control, "Package");
  const std::string version = ControlField(control, "Version");
  if (read != 0 || name.empty() || !PlainVersion(version)) {
    const std::string why = read != 0       ? "exited with code " + std::to_string(read)
                            : name.empty() ? "found no package name"
                                           : "found a version that is empty, longer than 64 characters or holds a "
                                             "character other than letters, digits and . + ~ - :";
    Report(EVENTLOG_ERROR_TYPE, "The update package was not installed: " + dpkgDeb + " --field " + package +
                                    " Package Version " + why + ": " + OneLine(control));
    Status(KEY_INF_UPDATE_ABORTED);
    return kUpdateAborted;
  }
  // dpkg exits with 0 only when the relation holds; a false relation and an error both give
  // another code and so both refuse the package. dpkg compares by its own ordering, where 10.0 is
  // greater than 9.0 although it sorts lower as text.
  const auto isTrue = [this](const std::string& a, const char* relation, const std::string& b) {
    return RunProgram(settings_.dpkg, {"--compare-versions", a, relation, b}) == 0;
  };
  // The server's offer names the version it serves; a file of another
  // version (an older one, signed long ago, included) is not what was offered.
  const std::string offered = ReadText(paths_.root, paths_.providerKey, "PluginVersion", 24).value_or("");
  if (!PlainVersion(offered) || !isTrue(version, "eq", offered)) {
    Report(EVENTLOG_ERROR_TYPE, "The update package was not installed: it holds " + name + " version " + version +
                                    ", but the server offered version " +
                                    (offered.empty() ? std::string("(none)") : offered));
    Status(KEY_INF_UPDATE_VERSION_MISMATCH);
    return kUpdateAborted;
  }
  // What dpkg has installed of that package, in the system the update is for.
  // When that cannot be told, nothing is installed: a package not newer
  // than the installed one could not be refused.
  std::string why;
  const std::optional<std::string> installed = InstalledVersion(name, &why);
  if (!installed) {
    Report(EVENTLOG_ERROR_TYPE, "The update package was not installed: the installed version of " + name +
                                    " could not be read: " + why);
    Status(KEY_INF_UPDATE_ABORTED);
    return kUpdateAborted;
  }
  // An empty installed version skips the comparison, which lets a first installation through. The
  // relation is strict: 2.0.0 over an installed 2.0.0 is refused.
  if (!installed->empty() && !isTrue(version, "gt", *installed)) {
    Report(EVENTLOG_ERROR_TYPE, "The update package was not installed: its version " + version + " of " + name +
                                    " is not newer than the installed version " + *installed);
    Status(KEY_INF_UPDATE_NOT_NEWER);
    return kUpdateAborted;
  }
  return kUpdateSucceeded;
}

std::vector<std::string> UpdateProcedure::ListedProviders(DWORD count) {
  std::vector<tapi::ProviderEntry> list;
  std::vector<std::string> listed;
  if (tapi::ReadProviderList(&list) != 0) return listed;
  for (DWORD n = 1; n <= count; ++n) {
    const std::string file = ProviderName(n) + ".tsp";
    for (const auto& e : list) {
      // When the entry has no '/', rfind gives npos, and adding 1 wraps to 0, so the whole name is
      // kept.
      const std::string base = e.fileName.substr(e.fileName.rfind('/') + 1);
      if (strcasecmp(base.c_str(), file.c_str()) == 0) {
        listed.push_back(ProviderName(n));
        // Takes each provider once even if the list names it twice; otherwise InstallUpdate would
        // try to remove it a second time.
        break;
      }
    }
  }
  return listed;
}

bool UpdateProcedure::RunBootreg(const std::vector<std::string>& args) {
  std::string output;
  const int rc = RunProgram(settings_.bootreg, args, &output);
  if (rc != 0) {
    std::string line = settings_.bootreg;
    for (const auto& a : args) line += " " + a;
    Report(EVENTLOG_ERROR_TYPE, line + " failed with exit code " + std::to_string(rc));
  }
  return rc == 0;
}

int UpdateProcedure::InstallUpdate(const std::string& url) {
  // A direct call without RunUpdate before it has no paths yet and works on instance 001.
  if (paths_.providerKey.empty()) paths_ = KeyPaths("001");
  Status(KEY_INF_DOWNLOAD_STARTED);
  // Tested before the download, so a missing tool path ends the run while nothing has been
  // changed.
  if (settings_.downloadDirectory.empty() || settings_.downloadDirectory[0] != '/' ||
      settings_.bootreg.empty() || settings_.bootreg[0] != '/' || settings_.dpkg.empty() || settings_.dpkg[0] != '/') {
    Report(EVENTLOG_ERROR_TYPE, "HalvoTSP Auto Update cannot run: the install directory (App Paths key, value "
                                "Path) is not an absolute path");
    Status(KEY_INF_DOWNLOAD_FAILED);
    return kUpdateAborted;
  }
  if (!MakeDirectories(settings_.downloadDirectory, 0700)) {
    Report(EVENTLOG_ERROR_TYPE, "Caught CFileException File = " + settings_.downloadDirectory + ", cause = " +
                                    std::strerror(errno));
    Status(KEY_INF_DOWNLOAD_FAILED);
    return kUpdateAborted;
  }
  const std::string package = settings_.downloadDirectory + "/halvotsp-update.deb";
  const std::string signature = package + ".sig";
  const int downloaded = DownloadPackage(url, package, signature);
  if (downloaded != kUpdateSucceeded) {
    Status(KEY_INF_DOWNLOAD_FAILED);
    return downloaded;
  }

  // Stands before the removal so that a refused package never costs the telephony service its
  // providers.
  if (const int checked = CheckPackageVersion(package); checked != kUpdateSucceeded) {
    unlink(package.c_str());
    unlink(signature.c_str());
    return checked;
  }

  Status(KEY_INF_REMOVE_PROVIDER);
  // A missing NumTSPs counts as 10.
  DWORD count = ReadDword(paths_.root, paths_.providerKey, "NumTSPs").value_or(10);
  if (count > 999) count = 999;
  std::vector<std::string> removed;
  bool removeFailed = false;
  for (const auto& name : ListedProviders(count)) {
    if (RunBootreg({"-i", "-d", name})) {
      removed.push_back(name);
    } else {
      // Stops at the first failure and skips dpkg, but still reaches the re-adding below: if 001
      // goes and 002 fails, only 001 is in removed and gets put back.
      removeFailed = true;
      break;
    }
  }

  bool installed = false;
  if (!removeFailed) {
    Status(KEY_INF_UPGRADE_STARTED);
    std::vector<std::string> args = settings_.dpkgOptions;
    args.push_back("--install");
    args.push_back(package);
    std::string output;
    const int rc = RunProgram(settings_.dpkg, args, &output);
    if (rc != 0) Report(EVENTLOG_ERROR_TYPE, settings_.dpkg + " --install failed with exit code " + std::to_string(rc));
    // The package's own scripts clear the offer once it is in place.
    const bool cleared = ReadDword(paths_.root, paths_.providerKey, "UpdateAvailable").value_or(0) == 0 &&
                         ReadText(paths_.root, paths_.providerKey, "PluginVersion", 24).value_or("").empty();
    // An exit code of 0 is not enough: if the flag or the offered version is still in the key, the
    // run counts as not installed.
    installed = rc == 0 && cleared;
  }
  unlink(package.c_str());
  unlink(signature.c_str());

  // The providers go back on the list whatever became of the installation:
  // a failed one must not leave the telephony service without them.
  if (!removed.empty()) Status(KEY_INF_ADD_PROVIDER);
  bool readdFailed = false;
  // The package's own scripts may have listed some of them already.
  const std::vector<std::string> listedNow = ListedProviders(count);
  for (const auto& name : removed) {
    if (std::find(listedNow.begin(), listedNow.end(), name) != listedNow.end()) continue;
    // RunBootreg stands left of || so that it runs for each remaining provider; with the operands
    // swapped, one failure would skip all those after it.
    readdFailed = !RunBootreg({"-i", name}) || readdFailed;
  }

  if (installed && !readdFailed) {
    Status(KEY_INF_UPDATE_DONE);
    return kUpdateSucceeded;
  }
  // A failed re-adding decides the text even when dpkg succeeded, since someone then has to act by
  // hand. The result is kUpdateAborted in both cases.
  Status(readdFailed ? KEY_INF_UPDATE_FAILED : KEY_INF_UPDATE_ABORTED);
  Report(EVENTLOG_ERROR_TYPE, std::string("HalvoTSP Auto Update Failed, Errors encountered during silent install of "
                                          "HalvoTSP") +
                                  (readdFailed ? "; some providers could not be added back: add them with Bootreg -i"
                                               : "; the providers were added back"));
  return kUpdateAborted;
}

}  // namespace halvo::updater
