// The auto-update trigger: after every provider open the offered provider
// version is compared with the own one, the result is recorded for the
// update program, and the update program is started when the settings ask.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process/Process.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/timers/Clock.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/ProviderHelpers.h"
#include "provider/core/TspGlobals.h"
#include "provider/cti/session/events/EventCopyHelpers.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

constexpr size_t kVersionNumbers = 5;
constexpr size_t kVersionTextSize = 32;
constexpr size_t kRebuiltVersionSize = 16;
constexpr size_t kUrlSize = 1024;
// The auto-update program, below the install directory: the file the
// suite's package installs there, started with the instance number.
constexpr const char* kUpdateProgram = "bin/Provsetup";

// Up to five numbers of a version text split at any of ".()ES-"; a number is
// read as atoi reads it and clamped to what the rebuilt text can hold.
void SplitVersion(const char* text, int32_t numbers[kVersionNumbers], OVQScope& scope, const char* label) {
  char copy[kVersionTextSize];
  CopyCString(copy, text);
  size_t n = 0;
  char* save = nullptr;
  for (char* piece = strtok_r(copy, ".()ES-", &save); piece && n < kVersionNumbers;
       piece = strtok_r(nullptr, ".()ES-", &save)) {
    long v = std::strtol(piece, nullptr, 10);
    if (v < 0) v = 0;
    if (v > 999) v = 999;
    numbers[n] = static_cast<int32_t>(v);
    scope.Trace(kLevelDetailed, "%s[%d] = %d", label, int(n), int(numbers[n]));
    ++n;
  }
}

}  // namespace

bool CQuenfelTSP::CheckIfUpgradeableVersionAvailableOnServer(const char* own, char* server, size_t serverSize) {
  OVQScope scope("CQuenfelTSP::CheckIfUpgradeableVersionAvailableOnServer()", kCategoryGeneral);
  if (!server || serverSize == 0) return false;
  if (server[0] == 0 || strcasecmp(server, "UNKNOWN") == 0) {
    scope.Trace(kLevelDetailed, "UpdateVersionInfo = UNKNOWN/UNAVAILABLE");
    return false;
  }
  int32_t mine[kVersionNumbers] = {};
  int32_t theirs[kVersionNumbers] = {};
  SplitVersion(own, mine, scope, "tokenCurrVersion");
  SplitVersion(server, theirs, scope, "tokenNewVersion");
  // Numbers up to 999 keep the rebuilt text within its 15 characters.
  char rebuilt[64] = {};
  if (theirs[4] < 1) {
    std::snprintf(rebuilt, sizeof rebuilt, "%d.%d(%d.%d)", theirs[0], theirs[1], theirs[2], theirs[3]);
  } else {
    std::snprintf(rebuilt, sizeof rebuilt, "%d.%d(%d.%d)ES%02d", theirs[0], theirs[1], theirs[2], theirs[3],
                  theirs[4]);
  }
  // Cut to the caller's buffer and the field's size, always terminated.
  const size_t limit = serverSize < kRebuiltVersionSize ? serverSize : kRebuiltVersionSize;
  if (limit > 0) {
    const size_t length = strnlen(rebuilt, limit - 1);
    std::memcpy(server, rebuilt, length);
    server[length] = '\0';
  }
  for (size_t i = 0; i < kVersionNumbers; ++i) {
    if (theirs[i] != mine[i]) return theirs[i] > mine[i];
  }
  return false;
}

int CQuenfelTSP::UpdateUpgradeInformationInRegistry(bool update, bool mismatch, const char* version, char* url,
                                                    size_t urlSize) {
  char copy[kUrlSize];
  CopyCString(copy, url);
  static constexpr char kOld[] = "HalvoTSP.exe";
  static constexpr char kNew[] = "HalvoTSPx64.exe";
  if (char* at = std::strstr(copy, kOld)) {
    const size_t offset = static_cast<size_t>(at - copy);
    // The replacement is longer than the name it replaces: a URL that would
    // no longer fit is cut before the name is written, never past the buffer.
    if (offset + sizeof kNew <= sizeof copy) {
      std::memcpy(at, kNew, sizeof kNew);
    } else {
      *at = 0;
    }
  }
  if (url && urlSize) CopyCString(url, urlSize, copy);
  // Four values compared before any is written: one read of the registry.
  const halvo::registry::ReadBatch batch;
  CRegistry reg(HalvoTSP_HKEY);
  reg.OpenSubkey(TspRootKey);
  SetStringIfChanged(reg, "PluginURL", copy);
  SetStringIfChanged(reg, "PluginVersion", version ? version : "");
  SetDWORDIfChanged(reg, "UpdateAvailable", update ? 1 : 0);
  SetDWORDIfChanged(reg, "JYRProtocolVersionMismatchDetected", mismatch ? 1 : 0);
  return 0;
}

bool CQuenfelTSP::CheckIfAutoUpdateRequired() {
  OVQScope scope("CQuenfelTSP::CheckIfAutoUpdateRequired()", kCategoryGeneral);
  if (std::strcmp(TspInstanceNumber, "001") != 0) return false;
  char version[kVersionTextSize];
  CopyCString(version, sizeof version, m_PluginVersion, sizeof m_PluginVersion);
  const bool update = CheckIfUpgradeableVersionAvailableOnServer(m_ProductVersion, version, sizeof version);
  scope.Trace(kLevelDetailed, "bUpdateAvailable = %d", int(update));
  // The flag follows this call's finding: an update found at an earlier
  // open that the server no longer offers must not stop this one.
  bool required = false;
  if (update) {
    switch (m_AutoUpdateSettings & 0xF) {
      case 1:
        scope.Trace(kLevelDetailed, "ALWAYS UPDATE is set");
        required = true;
        break;
      case 2:
        scope.Trace(kLevelDetailed, "AUTO UPDATE ON JYR MISMATCH is set");
        required = m_ProtocolMismatch;
        break;
      default:
        scope.Trace(kLevelDetailed, "NEVER UPDATE is set");
        break;
    }
  }
  m_UpdateAvailable = required;
  UpgradeRecord record;
  static_assert(sizeof record.version == kVersionTextSize && sizeof record.url == kUrlSize);
  record.update = update;
  record.mismatch = m_ProtocolMismatch;
  CopyCString(record.version, version);
  CopyCString(record.url, sizeof record.url, m_PluginLocation, sizeof m_PluginLocation);
  std::lock_guard<std::mutex> guard(m_PendingUpgradeLock);
  // A later finding replaces one not written yet.
  m_PendingUpgrade = record;
  if (required) WriteDeferredStartRecordsLocked();
  return required;
}

void CQuenfelTSP::WriteDeferredStartRecords() {
  std::lock_guard<std::mutex> guard(m_PendingUpgradeLock);
  WriteDeferredStartRecordsLocked();
}

void CQuenfelTSP::WriteDeferredStartRecordsLocked() {
  if (!m_PendingUpgrade) return;
  UpgradeRecord& r = *m_PendingUpgrade;
  UpdateUpgradeInformationInRegistry(r.update, r.mismatch, r.version, r.url, sizeof r.url);
  m_PendingUpgrade.reset();
}

bool CQuenfelTSP::FireAutoInstall() {
  OVQScope scope("CQuenfelTSP::FireAutoInstall()", kCategoryGeneral);
  if (m_UpdateAvailable) {
    scope.Trace(kLevelDetailed, "Starting Auto Update process for HalvoTSP%s", TspInstanceNumber);
    const std::string program = std::string(m_InstallDirectory) + "/" + kUpdateProgram;
    if (!halvo::SpawnDetached(program, {std::string(TspInstanceNumber)})) {
      scope.Trace(kLevelDetailed, "could not start %s", program.c_str());
    }
    halvo::timers::SleepMs(5000);
  }
  return true;
}
