/*
 * Gathers one provider instance's settings into the flat record that the configuration pages
 * receive. FillFromRegistry() sets defaults, reads the instance key, the ini file, the timers, the
 * root key and the install path into the fields at their offsets, and finally has CheckRanges()
 * replace values outside their rules. Missing values become defaults, while the first real read
 * error is remembered and returned once everything has been tried. CopyTo() then hands out the
 * record without its leading pointer bytes.
 */
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "platform/registry/RegistryReadBatch.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingsIniFile.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsRecord.h"
#include "provider/foundation/TimerSettings.h"
#include "provider/trace/OVQScope.h"

using namespace halvo::settings;

namespace {

// Opens a key for reading its values. The full-access open (which creates a
// missing key) is tried first; a caller that may only read the registry
// still reads what is stored.
int OpenForReading(CRegistry& reg, const char* path) {
  int r = reg.OpenSubkey(path);
  if (r != 0) r = reg.OpenSubkeyReadOnly(path);
  return r;
}

}  // namespace

CQuenfelTSPUIMsgGetInfo::CQuenfelTSPUIMsgGetInfo() {
  // A zeroed record makes unset numbers 0 and unset texts empty.
  std::memset(m_Record, 0, sizeof(m_Record));
  SetU32(kTypeOffset, kTypeGetInfo);
  // Holds only until FillFromRegistry() puts the stored port or the rule's default here.
  SetU32(kTOLVPort, 3804);
}

CQuenfelTSPUIMsgGetInfo::~CQuenfelTSPUIMsgGetInfo() {
  // ReadIniFile may have left a password here.
  halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
}

uint32_t CQuenfelTSPUIMsgGetInfo::GetU32(size_t offset) const { return halvo::settings::GetU32(m_Record, offset); }
void CQuenfelTSPUIMsgGetInfo::SetU32(size_t offset, uint32_t value) { PutU32(m_Record, offset, value); }
std::string CQuenfelTSPUIMsgGetInfo::GetText(size_t offset, size_t size) const {
  return halvo::settings::GetText(m_Record, offset, size);
}
std::u16string CQuenfelTSPUIMsgGetInfo::GetUserName() const { return GetWide(m_Record, kUserName, kUserNameSize); }

// buffer must have room for kSize bytes. Its first 8 bytes are left as they are, since the
// record's own table pointer means nothing to a receiver.
void CQuenfelTSPUIMsgGetInfo::CopyTo(void* buffer) const {
  std::memcpy(static_cast<uint8_t*>(buffer) + kTypeOffset, m_Record + kTypeOffset, kSize - kTypeOffset);
}

// Puts the ini file's user name and password into the record and also into those output pointers
// that are not null. When an entry is not found, its field and buffer stay untouched and only the
// found flag says so. The userName buffer needs room for the name and a terminator.
void CQuenfelTSPUIMsgGetInfo::ReadIniFile(const char* instanceText, char16_t* userName, void* password,
                                          unsigned* passwordLength, bool* userFound, bool* passwordFound) {
  OVQScope scope("CQuenfelTSPUIMsgGetInfo::ReadIniFile()", 1);
  if (userFound) *userFound = false;
  if (passwordFound) *passwordFound = false;
  IniContent ini;
  ReadIniContent(instanceText, &ini);
  if (ini.userFound) {
    PutWide(m_Record, kUserName, kUserNameSize, ini.userName);
    if (userName) {
      // size() counts 16-bit units: a name of 5 characters copies 10 bytes, and the terminator
      // goes to index 5.
      std::memcpy(userName, ini.userName.data(), ini.userName.size() * sizeof(char16_t));
      userName[ini.userName.size()] = u'\0';
    }
    if (userFound) *userFound = true;
  }
  if (ini.passwordFound) {
    // Clearing the whole area first keeps the tail of a longer earlier password from staying
    // behind a shorter new one.
    halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
    std::memcpy(m_Record + kPassword, ini.password, ini.passwordLength);
    if (password) std::memcpy(password, ini.password, ini.passwordLength);
    if (passwordLength) *passwordLength = static_cast<unsigned>(ini.passwordLength);
    if (passwordFound) *passwordFound = true;
  }
  scope.Trace(0x400000, "user name %s, password %s (length %u)", ini.userFound ? "found" : "not found",
              ini.passwordFound ? "found" : "not found", static_cast<unsigned>(ini.passwordLength));
}

namespace {

// The settings shown as the provider uses them: a stored value outside its
// rule shows as what replaces it.
struct RuledField {
  const SettingRule& rule;
  size_t offset;
};
using G = CQuenfelTSPUIMsgGetInfo;
// CheckRanges() covers just the fields listed here, so a new setting with a rule needs its own row
// to be shown as corrected.
const RuledField kRuledFields[] = {
    {kHeartBeatRule, G::kHeartBeatInterval},
    {kProviderOpenRule, G::kProviderOpenCompletedEventTimeout},
    {kSynchronousMsgRule, G::kSynchronousMsgTimeout},
    {kConnectRetryRule, G::kConnectRetryInterval},
    {kNumWaveDevicesRule, G::kNumWaveDevices},
    {kPCMEnergyLevelRule, G::kPCMEnergyLevel},
    {kSilenceSuppressionRule, G::kAllDevicesDoSilenceSuppression},
    {kEnumAutomatedVoiceOnlyRule, G::kEnumAutomatedVoiceOnly},
    {kPreferredAddressingRule, G::kPreferredIPAddressingmode},
};

}  // namespace

void CQuenfelTSPUIMsgGetInfo::CheckRanges() {
  // Reads each field and writes it back in place, so it must run after the values have been filled
  // in.
  for (const RuledField& f : kRuledFields) SetU32(f.offset, RuleValue(f.rule, GetU32(f.offset)));
}

// Returns 0, or LINEERR_OPERATIONFAILED when a noted read failed; the record is filled in both
// cases, with defaults for what could not be read.
int CQuenfelTSPUIMsgGetInfo::FillFromRegistry(int instance) {
  OVQScope scope("CQuenfelTSPUIMsgGetInfo::FillFromRegistry()", 1);
  // One snapshot for every value: a store made meanwhile is seen whole or not at all.
  halvo::registry::ReadBatch batch;
  // A value or key that is missing reads as its default; any other failure
  // to read (no access, a damaged store) is reported, not taken as a default.
  int readError = 0;
  // Keeps the first real error and passes r through, so a call can be noted and tested in one
  // expression. If one read fails with 5 and a later one with 6, readError stays 5.
  // ERROR_MORE_DATA is let through as harmless because a string longer than its field is simply
  // cut.
  auto note = [&readError](int r) {
    if (r != 0 && r != static_cast<int>(ERROR_FILE_NOT_FOUND) && r != kRegistryWrongType &&
        r != static_cast<int>(ERROR_MORE_DATA) && readError == 0) {
      readError = r;
    }
    return r;
  };
  // The result is not returned; the readers below ask reg.IsOpen() and fall back to their defaults
  // when the open failed.
  auto open = [&note](CRegistry& reg, const char* path) { note(OpenForReading(reg, path)); };
  // What the provider uses where no value is stored.
  SetU32(kPCMEnergyLevel, kPCMEnergyLevelRule.missing);
  // These values are set ahead because the direct reads further down write a field only when they
  // succeed.
  SetU32(kAllDevicesDoSilenceSuppression, kSilenceSuppressionRule.missing);
  SetU32(kUnused24, 0);
  SetU32(kEnumAutomatedVoiceOnly, kEnumAutomatedVoiceOnlyRule.missing);
  SetU32(kNumWaveDevices, 0);
  SetU32(kAutoUpdateSettings, 0);
  char instanceText[16];
  // Instance 7 gives "007"; a number above 999 simply gets longer, and 16 characters hold any int.
  std::snprintf(instanceText, sizeof(instanceText), "%03d", instance);
  const std::string instanceKey = std::string(TspInstanceKeyBase) + instanceText;
  SetU32(kInstanceNumber, static_cast<uint32_t>(instance));

  // Reads a DWORD into the field, or stores the default when it cannot be read.
  auto dword = [this, &note](CRegistry& reg, const char* name, size_t offset, uint32_t fallback) {
    DWORD v = 0;
    // The IsOpen() test comes first, so a key that did not open is not read and its error is noted
    // once, at the open.
    SetU32(offset, reg.IsOpen() && note(reg.GetDWORD(&v, name)) == 0 ? v : fallback);
  };
  // Any non-zero value reads as 1.
  auto flag = [this, &note](CRegistry& reg, const char* name, size_t offset, uint32_t fallback) {
    DWORD v = 0;
    // A stored 5 reads as 1 and a stored 0 as 0; only an unreadable value takes the fallback,
    // which is not normalised.
    SetU32(offset, reg.IsOpen() && note(reg.GetDWORD(&v, name)) == 0 ? (v != 0 ? 1 : 0) : fallback);
  };
  // A string cut to its field; empty when it cannot be read.
  auto text = [this, &note](CRegistry& reg, const char* name, size_t offset, size_t size) {
    // Clearing first means that a failed read leaves an empty text, not the one from an earlier
    // fill.
    std::memset(m_Record + offset, 0, size);
    if (reg.IsOpen()) note(reg.GetString(m_Record + offset, static_cast<unsigned>(size), name, false));
  };

  {
    CRegistry reg(HalvoTSP_HKEY);
    open(reg, instanceKey.c_str());
    DWORD v = 0;
    if (reg.GetDWORD(&v, "EnumAutomatedVoiceOnly") == 0) SetU32(kEnumAutomatedVoiceOnly, v);
    if (reg.GetDWORD(&v, "Num Wave Devices") == 0) SetU32(kNumWaveDevices, v);
    if (reg.GetDWORD(&v, "PCMEnergyLevel") == 0) SetU32(kPCMEnergyLevel, v);
    if (reg.GetDWORD(&v, "AllDevicesDoSilenceSuppression") == 0) SetU32(kAllDevicesDoSilenceSuppression, v);

    // The user name: from the ini file when it holds one, else from the registry.
    std::memset(m_Record + kUserName, 0, kUserNameSize);
    bool userFound = false;
    // No output buffers are needed, because ReadIniFile() writes the name straight into the
    // record; only the found flag matters here.
    ReadIniFile(instanceText, nullptr, nullptr, nullptr, &userFound, nullptr);
    if (!userFound) {
      // len goes in as the buffer's size and comes back as the number of bytes read, which is what
      // gets copied.
      unsigned len = kUserNameSize;
      uint8_t buffer[kUserNameSize] = {};
      if (reg.QueryString(nullptr, "UserName", buffer, &len, true) == 0) {
        std::memcpy(m_Record + kUserName, buffer, len);
        // A stored name that fills the whole field may have no terminator, so the last 16-bit unit
        // is forced to 0.
        PutU16(m_Record, kUserName + kUserNameSize - 2, 0);
      }
    }
    // ReadIniFile() above may also have put the password into the record. Wiping it after that
    // call keeps it out of the record being filled, so this order matters.
    halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);

    dword(reg, "PrimaryParlowAddressType", kPrimaryParlowAddressType, 0);
    text(reg, "PrimaryParlowAddress", kPrimaryParlowAddress, kTextSize);
    text(reg, "PrimaryParlowAddress_IPv6", kPrimaryParlowAddress_IPv6, kTextSize);
    dword(reg, "BackupParlowAddressType", kBackupParlowAddressType, 0);
    text(reg, "BackupParlowAddress", kBackupParlowAddress, kTextSize);
    text(reg, "BackupParlowAddress_IPv6", kBackupParlowAddress_IPv6, kTextSize);
    dword(reg, kPreferredAddressingRule.name, kPreferredIPAddressingmode, kPreferredAddressingRule.missing);
    reg.CloseSubkey();
  }

  // ReadTimerSettings() writes through unsigned pointers, while the record is plain bytes at
  // offsets; the locals bridge the two and start from the rules' defaults.
  unsigned heartBeat = kHeartBeatRule.missing, providerOpen = kProviderOpenRule.missing;
  unsigned synchronous = kSynchronousMsgRule.missing, connectRetry = kConnectRetryRule.missing;
  ReadTimerSettings(instanceKey.c_str(), &heartBeat, &providerOpen, &synchronous, &connectRetry);
  SetU32(kHeartBeatInterval, heartBeat);
  SetU32(kProviderOpenCompletedEventTimeout, providerOpen);
  SetU32(kSynchronousMsgTimeout, synchronous);
  SetU32(kConnectRetryInterval, connectRetry);

  {
    CRegistry reg(HalvoTSP_HKEY);
    open(reg, instanceKey.c_str());
    flag(reg, kTraceOnRule.name, kTraceOn, kTraceOnRule.missing);
    dword(reg, kTraceMaskRule.name, kTraceMask, kTraceMaskRule.missing);
    dword(reg, kTraceFileSizeRule.name, kTraceFileSize, kTraceFileSizeRule.missing);
    dword(reg, kTraceNumFilesRule.name, kTraceNumFiles, kTraceNumFilesRule.missing);
    text(reg, "TraceFilePath", kTraceFilePath, kPathSize);
    DWORD language = 0;
    // The language field is 16 bits wide, so a stored 0x00010409 is kept as 0x0409. Writing it
    // with SetU32() would overwrite the two bytes after it.
    PutU16(m_Record, kHalvoTSPConfigLang,
           reg.GetDWORD(&language, kConfigLanguageRule.name) == 0 ? static_cast<uint16_t>(language & 0xFFFF)
                                                                  : static_cast<uint16_t>(kConfigLanguageRule.missing));
    dword(reg, "DSCPForCti", kDSCPForCti, 24);
    dword(reg, "DSCPForMedia", kDSCPForMedia, 46);
    reg.CloseSubkey();
  }
  {
    CRegistry reg(HalvoTSP_HKEY);
    open(reg, TspRootKey);
    // When the root key has no count of its own, the instance's count read above is used, so the
    // instance block has to run first.
    dword(reg, "Num Wave Devices", kNumWaveDevicesAll, GetU32(kNumWaveDevices));
    text(reg, "CheckSumValue", kCheckSumValue, kCheckSumSize);
    text(reg, "LocaleVersion", kLocaleVersion, kVersionSize);
    text(reg, "TFTPServerIP", kTFTPServerIP, kTextSize);
    dword(reg, "AutoUpdateSettings", kAutoUpdateSettings, 0);
    text(reg, "TSPVersion", kTSPVersion, kVersionSize);
    reg.CloseSubkey();
  }
  {
    CRegistry reg(HalvoTSP_HKEY);
    open(reg, instanceKey.c_str());
    flag(reg, kEnableSecureConnectionRule.name, kEnableSecureConnection, kEnableSecureConnectionRule.missing);
    text(reg, "InstanceID", kInstanceID, kTextSize);
    text(reg, "AuthString", kAuthString, kTextSize);
    flag(reg, kFetchCertificateRule.name, kFetchCertificate, kFetchCertificateRule.missing);
    dword(reg, "NumRetriesForCertFetch", kNumRetriesForCertFetch, 0);
    dword(reg, "RetryIntervalForCertFetch", kRetryIntervalForCertFetch, 0);
    text(reg, "TOLVIPAddress", kTOLVIPAddress, kTextSize);
    // Replaces the port that the constructor put in.
    dword(reg, kTOLVPortRule.name, kTOLVPort, kTOLVPortRule.missing);
    text(reg, "TFTPIPAddress", kTFTPIPAddress, kTextSize);
    dword(reg, "CertificateStatus", kCertificateStatus, 0);
    reg.CloseSubkey();
  }
  {
    CQuenfelRegistry reg;
    // Cleared before the open because nothing else writes this field when the key is missing. The
    // install path is optional: failing to read it leaves the text empty and does not fail the
    // fill.
    std::memset(m_Record + kInstallDirectory, 0, kPathSize);
    if (reg.OpenSubkeyReadOnly(kAppPathsKey) == 0) {
      reg.GetString(m_Record + kInstallDirectory, static_cast<unsigned>(kPathSize), "Path", false);
      reg.CloseSubkey();
    }
  }
  CheckRanges();
  // Tested only after all reads, so one unreadable value does not stop the others from being
  // filled in.
  if (readError != 0) {
    scope.TraceError(0x10000, "*ERROR* settings of instance %s could not be read from %s [0x%08X]", instanceText,
                     instanceKey.c_str(), static_cast<unsigned>(readError));
    return LINEERR_OPERATIONFAILED;
  }
  scope.Trace(0x400000, "settings of instance %s read from %s", instanceText, instanceKey.c_str());
  return 0;
}
