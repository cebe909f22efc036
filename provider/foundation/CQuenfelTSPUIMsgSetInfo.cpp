#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingsIniFile.h"
#include "provider/foundation/SettingsRecord.h"
#include "provider/trace/OVQScope.h"

using namespace halvo::settings;

namespace {

struct TextField {
  const char* name;
  size_t offset;
  size_t size;
};

using M = CQuenfelTSPUIMsgSetInfo;

constexpr TextField kTextFields[] = {
    {"PrimaryParlowAddress", M::kPrimaryParlowAddress, M::kTextSize},
    {"PrimaryParlowAddress_IPv6", M::kPrimaryParlowAddress_IPv6, M::kTextSize},
    {"BackupParlowAddress", M::kBackupParlowAddress, M::kTextSize},
    {"BackupParlowAddress_IPv6", M::kBackupParlowAddress_IPv6, M::kTextSize},
    {"TraceFilePath", M::kTraceFilePath, M::kPathSize},
    {"AuthString", M::kAuthString, M::kTextSize},
    {"InstanceID", M::kInstanceID, M::kTextSize},
    {"TOLVIPAddress", M::kTOLVIPAddress, M::kTextSize},
    {"TFTPIPAddress", M::kTFTPIPAddress, M::kTextSize},
    {"CheckSumValue", M::kCheckSumValue, M::kCheckSumSize},
    {"LocaleVersion", M::kLocaleVersion, M::kVersionSize},
    {"TFTPServerIP", M::kTFTPServerIP, M::kTextSize},
};

struct FlagField {
  const char* name;
  size_t offset;
};

constexpr FlagField kFlagFields[] = {
    {"TraceOn", M::kTraceOn},
    {"EnableSecureConnection", M::kEnableSecureConnection},
    {"FetchCertificate", M::kFetchCertificate},
};

bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

CQuenfelTSPUIMsgSetInfo::CQuenfelTSPUIMsgSetInfo() {
  std::memset(m_Record, 0, sizeof(m_Record));
  PutU32(m_Record, kTypeOffset, kTypeSetInfo);
}

CQuenfelTSPUIMsgSetInfo::~CQuenfelTSPUIMsgSetInfo() {
  halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
  halvo::SecureWipe(m_Record + kPasswordLength, 4);
}

bool CQuenfelTSPUIMsgSetInfo::Load(const void* bytes, size_t size) {
  if (!bytes || size < kUsedSize || MessageTypeOf(bytes, size) != kTypeSetInfo) return false;
  halvo::SecureWipe(m_Record, sizeof(m_Record));  // may hold an earlier password
  std::memcpy(m_Record, bytes, kUsedSize);
  return true;
}

bool CQuenfelTSPUIMsgSetInfo::Validate(std::string* badField) const {
  auto bad = [badField](const char* name) {
    if (badField) *badField = name;
    return false;
  };
  if (GetU32(m_Record, kTypeOffset) != static_cast<uint32_t>(kTypeSetInfo)) return bad("message type");
  for (const TextField& f : kTextFields) {
    if (!TextTerminated(m_Record, f.offset, f.size)) return bad(f.name);  // too long for its field
    if (HasControlCharacter(GetText(m_Record, f.offset, f.size))) return bad(f.name);
  }
  const std::string tracePath = GetText(m_Record, kTraceFilePath, kPathSize);
  if (!tracePath.empty() && tracePath[0] != '/') return bad("TraceFilePath");
  if (!WideTerminated(m_Record, kUserName, kUserNameSize)) return bad("UserName");
  for (char16_t c : GetWide(m_Record, kUserName, kUserNameSize)) {
    if (c < 0x20 || c == 0x7F) return bad("UserName");
  }
  if (m_Record[kPasswordChanged] > 1) return bad("password changed");
  if (GetU32(m_Record, kPasswordLength) > kPasswordAreaSize) return bad("password length");
  for (const FlagField& f : kFlagFields) {
    if (GetU32(m_Record, f.offset) > 1) return bad(f.name);
  }
  if (GetU32(m_Record, kPreferredIPAddressingmode) > 2) return bad("PreferredIPAddressingmode");
  if (GetU32(m_Record, kTOLVPort) > 0xFFFF) return bad("TOLVPort");
  return true;
}

bool CQuenfelTSPUIMsgSetInfo::WriteIniFile(const char* instanceText, bool deleteOnly) {
  OVQScope scope("CQuenfelTSPUIMsgSetInfo::WriteIniFile()", 1);
  if (deleteOnly) return DeleteIniFile(instanceText);
  const bool withPassword = m_Record[kPasswordChanged] != 0;
  uint32_t length = GetU32(m_Record, kPasswordLength);
  if (length > kPasswordAreaSize) length = kPasswordAreaSize;
  bool ok = WriteIniContent(instanceText, GetWide(m_Record, kUserName, kUserNameSize),
                            withPassword ? m_Record + kPassword : nullptr, length);
  scope.Trace(0x400000, "ini file of instance %s %s (password %s)", instanceText, ok ? "written" : "not written",
              withPassword ? "<hidden>" : "none");
  return ok;
}

int CQuenfelTSPUIMsgSetInfo::ApplyToRegistry(int instance, const void* iniPassword, unsigned iniPasswordLength,
                                            bool iniPasswordFound) {
  OVQScope scope("CQuenfelTSPUIMsgSetInfo::ApplyToRegistry()", 1);
  std::string badField;
  if (!Validate(&badField)) {
    scope.TraceError(0x10000, "*ERROR* settings record refused: bad field %s", badField.c_str());
    return LINEERR_INVALPARAM;
  }
  char instanceText[16];
  std::snprintf(instanceText, sizeof(instanceText), "%03d", instance);
  const std::string instanceKey = std::string(TspInstanceKeyBase) + instanceText;

  // A password kept in the ini file is stored again when the message brings none.
  if (iniPasswordFound && m_Record[kPasswordChanged] == 0 && iniPassword) {
    unsigned length =
        iniPasswordLength < kPasswordAreaSize ? iniPasswordLength : static_cast<unsigned>(kPasswordAreaSize);
    m_Record[kPasswordChanged] = 1;
    halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
    std::memcpy(m_Record + kPassword, iniPassword, length);
    PutU32(m_Record, kPasswordLength, length);
  }
  const bool passwordChanged = m_Record[kPasswordChanged] == 1;
  const uint32_t passwordLength = GetU32(m_Record, kPasswordLength);

  CRegistry root(HalvoTSP_HKEY);
  int r = root.OpenSubkey(TspRootKey);
  if (r != 0) {
    // No write access to the registry: only the user name and password are
    // kept, in the ini file; the caller learns that the rest was not stored.
    bool written = WriteIniFile(instanceText, false);
    scope.TraceError(0x10000, "*ERROR* cannot open %s [0x%08X]; user name %s in the ini file, other settings not stored",
                     TspRootKey, static_cast<unsigned>(r), written ? "kept" : "not kept");
    return LINEERR_OPERATIONFAILED;
  }
  WriteIniFile(instanceText, true);

  int firstError = 0;
  auto check = [&firstError, &scope](int result, const char* name) {
    if (result != 0 && firstError == 0) {
      firstError = result;
      scope.TraceError(0x10000, "*ERROR* cannot write %s [0x%08X]", name, static_cast<unsigned>(result));
    }
  };
  auto dword = [&](CRegistry& reg, const char* name, size_t offset) {
    check(reg.SetDWORD(GetU32(m_Record, offset), name), name);
  };
  auto text = [&](CRegistry& reg, const char* name, size_t offset, size_t size) {
    std::string value = GetText(m_Record, offset, size);
    check(reg.SetString(value.c_str(), name, false), name);
  };

  dword(root, "Num Wave Devices", kNumWaveDevicesAll);
  text(root, "CheckSumValue", kCheckSumValue, kCheckSumSize);
  text(root, "LocaleVersion", kLocaleVersion, kVersionSize);
  text(root, "TFTPServerIP", kTFTPServerIP, kTextSize);
  dword(root, "AutoUpdateSettings", kAutoUpdateSettings);
  root.CloseSubkey();

  CRegistry reg(HalvoTSP_HKEY);
  r = reg.OpenSubkey(instanceKey.c_str());
  if (r != 0) {
    scope.TraceError(0x10000, "*ERROR* cannot open %s [0x%08X]", instanceKey.c_str(), static_cast<unsigned>(r));
    return LINEERR_OPERATIONFAILED;
  }
  dword(reg, "Num Wave Devices", kNumWaveDevices);
  dword(reg, "EnumAutomatedVoiceOnly", kEnumAutomatedVoiceOnly);
  dword(reg, "PCMEnergyLevel", kPCMEnergyLevel);
  dword(reg, "AllDevicesDoSilenceSuppression", kAllDevicesDoSilenceSuppression);
  {
    // The user name as the bytes of its UTF-16 text with the terminator.
    std::u16string user = GetWide(m_Record, kUserName, kUserNameSize);
    check(reg.SetString(reinterpret_cast<const char*>(user.c_str()), "UserName", true), "UserName");
  }
  if (passwordChanged) {
    int d = reg.DeleteValue("Password");
    if (d != ERROR_FILE_NOT_FOUND) check(d, "Password");
    check(reg.SetBinary("Password", m_Record + kPassword, passwordLength), "Password");
    check(reg.SetDWORD(1, "UsingBinaryPassword"), "UsingBinaryPassword");
    scope.Trace(0x400000, "password stored (length %u)", static_cast<unsigned>(passwordLength));
  }
  dword(reg, "PrimaryParlowAddressType", kPrimaryParlowAddressType);
  text(reg, "PrimaryParlowAddress", kPrimaryParlowAddress, kTextSize);
  text(reg, "PrimaryParlowAddress_IPv6", kPrimaryParlowAddress_IPv6, kTextSize);
  dword(reg, "BackupParlowAddressType", kBackupParlowAddressType);
  text(reg, "BackupParlowAddress", kBackupParlowAddress, kTextSize);
  text(reg, "BackupParlowAddress_IPv6", kBackupParlowAddress_IPv6, kTextSize);
  dword(reg, "PreferredIPAddressingmode", kPreferredIPAddressingmode);
  dword(reg, "SynchronousMsgTimeout", kSynchronousMsgTimeout);
  dword(reg, "ProviderOpenCompletedEventTimeout", kProviderOpenCompletedEventTimeout);
  dword(reg, "HeartBeatInterval", kHeartBeatInterval);
  dword(reg, "ConnectRetryInterval", kConnectRetryInterval);
  dword(reg, "TraceOn", kTraceOn);
  dword(reg, "TraceMask", kTraceMask);
  dword(reg, "TraceFileSize", kTraceFileSize);
  dword(reg, "TraceNumFiles", kTraceNumFiles);
  text(reg, "TraceFilePath", kTraceFilePath, kPathSize);
  check(reg.SetDWORD(GetU16(m_Record, kHalvoTSPConfigLang), "HalvoTSPConfigLang"), "HalvoTSPConfigLang");
  dword(reg, "EnableSecureConnection", kEnableSecureConnection);
  dword(reg, "FetchCertificate", kFetchCertificate);
  text(reg, "InstanceID", kInstanceID, kTextSize);
  text(reg, "AuthString", kAuthString, kTextSize);
  dword(reg, "NumRetriesForCertFetch", kNumRetriesForCertFetch);
  dword(reg, "RetryIntervalForCertFetch", kRetryIntervalForCertFetch);
  text(reg, "TOLVIPAddress", kTOLVIPAddress, kTextSize);
  dword(reg, "TOLVPort", kTOLVPort);
  text(reg, "TFTPIPAddress", kTFTPIPAddress, kTextSize);
  reg.CloseSubkey();
  return firstError == 0 ? 0 : LINEERR_OPERATIONFAILED;
}
