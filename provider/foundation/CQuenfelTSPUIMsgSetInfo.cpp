/*
 * Holds the settings message that carries one instance's edited configuration and stores it in the
 * registry. A record is filled by Load from received bytes or by FillFrom from a message that was
 * read; ApplyToRegistry then validates it, compares it with what is stored and writes the changes
 * in one transaction. One table of stored fields drives copying, comparing and writing, so these
 * steps agree on the same set, while the password travels outside the table with its own changed
 * mark and length. The ini file is the fallback when the registry cannot be opened, and it is
 * removed after a successful commit. A marked outcome record carries the result back to the
 * sender.
 */
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"

#include <cstdio>
#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/SettingsIniFile.h"
#include "provider/foundation/SettingsRecord.h"
#include "platform/registry/RegistryWriteTransaction.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include <memory>
#include "provider/trace/OVQScope.h"

using namespace halvo::settings;

namespace {

// A narrow text field that Validate checks; name is what it reports when the field is refused.
struct TextField {
  const char* name;
  size_t offset;
  size_t size;
};

using M = CQuenfelTSPUIMsgSetInfo;

// Each text here must end within its field and hold no control characters. The user name is
// missing because it is wide text and is checked separately.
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

// A 32-bit field that Validate accepts only as 0 or 1.
struct FlagField {
  const char* name;
  size_t offset;
};

constexpr FlagField kFlagFields[] = {
    {"TraceOn", M::kTraceOn},
    {"EnableSecureConnection", M::kEnableSecureConnection},
    {"FetchCertificate", M::kFetchCertificate},
};

// The bytes are taken as unsigned so that those from 0x80 up pass: 0xC3 is 195 here, but as a
// signed char it would be -61 and count as below 0x20.
bool HasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

// A cleared record means no password change and a password length of 0; only the message type is
// set.
CQuenfelTSPUIMsgSetInfo::CQuenfelTSPUIMsgSetInfo() {
  std::memset(m_Record, 0, sizeof(m_Record));
  PutU32(m_Record, kTypeOffset, kTypeSetInfo);
}

// The length is wiped along with the password, since it tells something about it. A plain memset
// on an object about to die could be dropped by the optimizer.
CQuenfelTSPUIMsgSetInfo::~CQuenfelTSPUIMsgSetInfo() {
  halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
  halvo::SecureWipe(m_Record + kPasswordLength, 4);
}

// Checks only the pointer, the size and the message type; field contents are left to Validate.
// Bytes beyond kUsedSize are ignored, and a refused buffer leaves the present record untouched.
bool CQuenfelTSPUIMsgSetInfo::Load(const void* bytes, size_t size) {
  if (!bytes || size < kUsedSize || MessageTypeOf(bytes, size) != kTypeSetInfo) return false;
  halvo::SecureWipe(m_Record, sizeof(m_Record));  // may hold an earlier password
  std::memcpy(m_Record, bytes, kUsedSize);
  return true;
}

// Stops at the first bad field and names it in badField, which may be null. ApplyToRegistry calls
// this before it touches the registry or the ini file.
bool CQuenfelTSPUIMsgSetInfo::Validate(std::string* badField) const {
  auto bad = [badField](const char* name) {
    if (badField) *badField = name;
    return false;
  };
  if (GetU32(m_Record, kTypeOffset) != static_cast<uint32_t>(kTypeSetInfo)) return bad("message type");
  for (const TextField& f : kTextFields) {
    // This has to come before GetText, so that text filling its whole field is refused instead of
    // being cut or read past its end.
    if (!TextTerminated(m_Record, f.offset, f.size)) return bad(f.name);  // too long for its field
    if (HasControlCharacter(GetText(m_Record, f.offset, f.size))) return bad(f.name);
  }
  // An empty trace path is accepted; any other must be absolute, so "/var/log" passes and "log"
  // does not.
  const std::string tracePath = GetText(m_Record, kTraceFilePath, kPathSize);
  if (!tracePath.empty() && tracePath[0] != '/') return bad("TraceFilePath");
  if (!WideTerminated(m_Record, kUserName, kUserNameSize)) return bad("UserName");
  for (char16_t c : GetWide(m_Record, kUserName, kUserNameSize)) {
    if (c < 0x20 || c == 0x7F) return bad("UserName");
  }
  // Must be exactly 0 or 1: WriteIniFile tests for nonzero and ApplyToRegistry for 1, so a value
  // of 2 would mean different things to them.
  if (m_Record[kPasswordChanged] > 1) return bad("password changed");
  // Bounds the later read of the password area, as SetBinary is given this length unchanged.
  if (GetU32(m_Record, kPasswordLength) > kPasswordAreaSize) return bad("password length");
  for (const FlagField& f : kFlagFields) {
    if (GetU32(m_Record, f.offset) > 1) return bad(f.name);
  }
  if (GetU32(m_Record, kPreferredIPAddressingmode) > 2) return bad("PreferredIPAddressingmode");
  // 65535 is the highest port number; 0 is let through.
  if (GetU32(m_Record, kTOLVPort) > 0xFFFF) return bad("TOLVPort");
  return true;
}

// With deleteOnly the record is not looked at and the file is removed. Otherwise the user name is
// written, with the password only if the record is marked as bringing one. Returns whether the
// step succeeded.
bool CQuenfelTSPUIMsgSetInfo::WriteIniFile(const char* instanceText, bool deleteOnly) {
  OVQScope scope("CQuenfelTSPUIMsgSetInfo::WriteIniFile()", 1);
  if (deleteOnly) return DeleteIniFile(instanceText);
  const bool withPassword = m_Record[kPasswordChanged] != 0;
  // Limited here as well, because this method does not call Validate itself and the length decides
  // how much of the record is read.
  uint32_t length = GetU32(m_Record, kPasswordLength);
  if (length > kPasswordAreaSize) length = kPasswordAreaSize;
  bool ok = WriteIniContent(instanceText, GetWide(m_Record, kUserName, kUserNameSize),
                            withPassword ? m_Record + kPassword : nullptr, length);
  scope.Trace(0x400000, "ini file of instance %s %s (password %s)", instanceText, ok ? "written" : "not written",
              withPassword ? "<hidden>" : "none");
  return ok;
}

namespace {

using G = CQuenfelTSPUIMsgGetInfo;

// How a field is decoded for comparing and which registry call stores it. A Word takes two bytes
// in the record but is stored as a DWORD.
enum class Kind { Dword, Word, Text, Wide };

// A setting the message stores: its registry value, under the provider key
// (root) or the instance key, and where it sits in both messages.
struct StoredField {
  const char* name;
  bool root;
  Kind kind;
  size_t setOffset;
  size_t getOffset;
  // Bytes copied between the two messages, so the field must be this wide in both.
  size_t size;
};

// A setting left out of this table is neither copied by FillFrom, checked for conflicts nor
// stored. "Num Wave Devices" stands here twice, once under each key, so the name alone does not
// identify an entry; the offset in this message does.
constexpr StoredField kStoredFields[] = {
    {"Num Wave Devices", true, Kind::Dword, M::kNumWaveDevicesAll, G::kNumWaveDevicesAll, 4},
    {"CheckSumValue", true, Kind::Text, M::kCheckSumValue, G::kCheckSumValue, M::kCheckSumSize},
    {"LocaleVersion", true, Kind::Text, M::kLocaleVersion, G::kLocaleVersion, M::kVersionSize},
    {"TFTPServerIP", true, Kind::Text, M::kTFTPServerIP, G::kTFTPServerIP, M::kTextSize},
    {"AutoUpdateSettings", true, Kind::Dword, M::kAutoUpdateSettings, G::kAutoUpdateSettings, 4},
    {"Num Wave Devices", false, Kind::Dword, M::kNumWaveDevices, G::kNumWaveDevices, 4},
    {"EnumAutomatedVoiceOnly", false, Kind::Dword, M::kEnumAutomatedVoiceOnly, G::kEnumAutomatedVoiceOnly, 4},
    {"PCMEnergyLevel", false, Kind::Dword, M::kPCMEnergyLevel, G::kPCMEnergyLevel, 4},
    {"AllDevicesDoSilenceSuppression", false, Kind::Dword, M::kAllDevicesDoSilenceSuppression,
     G::kAllDevicesDoSilenceSuppression, 4},
    {"UserName", false, Kind::Wide, M::kUserName, G::kUserName, M::kUserNameSize},
    {"PrimaryParlowAddressType", false, Kind::Dword, M::kPrimaryParlowAddressType, G::kPrimaryParlowAddressType, 4},
    {"PrimaryParlowAddress", false, Kind::Text, M::kPrimaryParlowAddress, G::kPrimaryParlowAddress, M::kTextSize},
    {"PrimaryParlowAddress_IPv6", false, Kind::Text, M::kPrimaryParlowAddress_IPv6, G::kPrimaryParlowAddress_IPv6,
     M::kTextSize},
    {"BackupParlowAddressType", false, Kind::Dword, M::kBackupParlowAddressType, G::kBackupParlowAddressType, 4},
    {"BackupParlowAddress", false, Kind::Text, M::kBackupParlowAddress, G::kBackupParlowAddress, M::kTextSize},
    {"BackupParlowAddress_IPv6", false, Kind::Text, M::kBackupParlowAddress_IPv6, G::kBackupParlowAddress_IPv6,
     M::kTextSize},
    {"PreferredIPAddressingmode", false, Kind::Dword, M::kPreferredIPAddressingmode, G::kPreferredIPAddressingmode, 4},
    {"SynchronousMsgTimeout", false, Kind::Dword, M::kSynchronousMsgTimeout, G::kSynchronousMsgTimeout, 4},
    {"ProviderOpenCompletedEventTimeout", false, Kind::Dword, M::kProviderOpenCompletedEventTimeout,
     G::kProviderOpenCompletedEventTimeout, 4},
    {"HeartBeatInterval", false, Kind::Dword, M::kHeartBeatInterval, G::kHeartBeatInterval, 4},
    {"ConnectRetryInterval", false, Kind::Dword, M::kConnectRetryInterval, G::kConnectRetryInterval, 4},
    {"TraceOn", false, Kind::Dword, M::kTraceOn, G::kTraceOn, 4},
    {"TraceMask", false, Kind::Dword, M::kTraceMask, G::kTraceMask, 4},
    {"TraceFileSize", false, Kind::Dword, M::kTraceFileSize, G::kTraceFileSize, 4},
    {"TraceNumFiles", false, Kind::Dword, M::kTraceNumFiles, G::kTraceNumFiles, 4},
    {"TraceFilePath", false, Kind::Text, M::kTraceFilePath, G::kTraceFilePath, M::kPathSize},
    {"HalvoTSPConfigLang", false, Kind::Word, M::kHalvoTSPConfigLang, G::kHalvoTSPConfigLang, 2},
    {"EnableSecureConnection", false, Kind::Dword, M::kEnableSecureConnection, G::kEnableSecureConnection, 4},
    {"FetchCertificate", false, Kind::Dword, M::kFetchCertificate, G::kFetchCertificate, 4},
    {"InstanceID", false, Kind::Text, M::kInstanceID, G::kInstanceID, M::kTextSize},
    {"AuthString", false, Kind::Text, M::kAuthString, G::kAuthString, M::kTextSize},
    {"NumRetriesForCertFetch", false, Kind::Dword, M::kNumRetriesForCertFetch, G::kNumRetriesForCertFetch, 4},
    {"RetryIntervalForCertFetch", false, Kind::Dword, M::kRetryIntervalForCertFetch, G::kRetryIntervalForCertFetch,
     4},
    {"TOLVIPAddress", false, Kind::Text, M::kTOLVIPAddress, G::kTOLVIPAddress, M::kTextSize},
    {"TOLVPort", false, Kind::Dword, M::kTOLVPort, G::kTOLVPort, 4},
    {"TFTPIPAddress", false, Kind::Text, M::kTFTPIPAddress, G::kTFTPIPAddress, M::kTextSize},
};

// Whether a field holds the same value in two records (offset into each).
bool SameValue(const StoredField& f, const uint8_t* a, size_t aOffset, const uint8_t* b, size_t bOffset) {
  // Texts are compared as decoded strings, so bytes left over behind a terminator do not make two
  // values differ.
  switch (f.kind) {
    case Kind::Dword: return halvo::settings::GetU32(a, aOffset) == halvo::settings::GetU32(b, bOffset);
    case Kind::Word: return GetU16(a, aOffset) == GetU16(b, bOffset);
    case Kind::Text: return GetText(a, aOffset, f.size) == GetText(b, bOffset, f.size);
    case Kind::Wide: return GetWide(a, aOffset, f.size) == GetWide(b, bOffset, f.size);
  }
  return false;
}

}  // namespace

// Takes over the stored settings and resets the password part, so a record filled this way brings
// no password until one is put in. The message type is left as it is.
void CQuenfelTSPUIMsgSetInfo::FillFrom(const CQuenfelTSPUIMsgGetInfo& info) {
  for (const StoredField& f : kStoredFields) std::memcpy(m_Record + f.setOffset, info.Bytes() + f.getOffset, f.size);
  m_Record[kPasswordChanged] = 0;
  halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
  PutU32(m_Record, kPasswordLength, 0);
}

// Prepares kOutcomeSize bytes for an answer. The flags stay 0, so GetOutcome returns false until
// PutOutcome has filled the record.
void CQuenfelTSPUIMsgSetInfo::MarkOutcome(uint8_t* record) {
  std::memset(record, 0, kOutcomeSize);
  PutU32(record, 0, kOutcomeMarker);
}

// Writes only into a record that MarkOutcome prepared; without the marker it returns false and
// changes nothing. The layout is the marker at 0, the flags at 4 and the field name at 8. The list
// of written settings is not carried.
bool CQuenfelTSPUIMsgSetInfo::PutOutcome(uint8_t* record, int result, const StoreOutcome& outcome) {
  if (GetU32(record, 0) != kOutcomeMarker) return false;
  uint32_t flags = kOutcomeFilled;
  if (outcome.conflict) flags |= kOutcomeConflict;
  if (outcome.busy) flags |= kOutcomeBusy;
  if (outcome.iniWritten) flags |= kOutcomeIniWritten;
  // Of the result code only the refusal of a bad field is passed on; other failures show through
  // the conflict and busy flags, if at all.
  if (result == LINEERR_INVALPARAM) flags |= kOutcomeRefused;
  PutU32(record, 4, flags);
  PutText(record, 8, kTextSize, outcome.field);
  return true;
}

// Needs both the marker and the filled flag; otherwise it returns false and leaves outcome and
// refused alone. On success the written list is empty, as the record has no place for it.
bool CQuenfelTSPUIMsgSetInfo::GetOutcome(const uint8_t* record, StoreOutcome* outcome, bool* refused) {
  const uint32_t flags = GetU32(record, 4);
  if (GetU32(record, 0) != kOutcomeMarker || (flags & kOutcomeFilled) == 0) return false;
  *outcome = StoreOutcome{};
  outcome->conflict = (flags & kOutcomeConflict) != 0;
  outcome->busy = (flags & kOutcomeBusy) != 0;
  outcome->iniWritten = (flags & kOutcomeIniWritten) != 0;
  outcome->field = GetText(record, 8, kTextSize);
  if (refused) *refused = (flags & kOutcomeRefused) != 0;
  return true;
}

// Brings fields the user did not touch up to the newer values in read. If shown and this record
// both have TOLVPort 3804 and read has 5000, the record gets 5000; had the user entered 4000, it
// would stay 4000. Raw bytes are compared here, unlike in SameValue. The password is not in the
// table and stays as it is.
void CQuenfelTSPUIMsgSetInfo::KeepUntouched(const CQuenfelTSPUIMsgSetInfo& shown, const CQuenfelTSPUIMsgGetInfo& read) {
  for (const StoredField& f : kStoredFields) {
    if (std::memcmp(m_Record + f.setOffset, shown.m_Record + f.setOffset, f.size) == 0) {
      std::memcpy(m_Record + f.setOffset, read.Bytes() + f.getOffset, f.size);
    }
  }
}

// Looks up by the offset in this message. Returns null for an offset outside the table, such as
// that of the password.
const char* CQuenfelTSPUIMsgSetInfo::FieldName(size_t setOffset) {
  for (const StoredField& f : kStoredFields) {
    if (f.setOffset == setOffset) return f.name;
  }
  return nullptr;
}

// Stores the record for one instance and returns 0, LINEERR_INVALPARAM for a bad field, or
// LINEERR_OPERATIONFAILED. The base is the message the writer started from: with it, only changed
// values are written and conflicts are detected; without it, every field in the table is written
// unchecked. The outcome may be null and is reset first. The record itself can change, as a
// password from the ini file is copied into it.
int CQuenfelTSPUIMsgSetInfo::ApplyToRegistry(int instance, const void* iniPassword, unsigned iniPasswordLength,
                                            bool iniPasswordFound, const CQuenfelTSPUIMsgGetInfo* base,
                                            StoreOutcome* outcome) {
  OVQScope scope("CQuenfelTSPUIMsgSetInfo::ApplyToRegistry()", 1);
  // Stands in when the caller passes no outcome, so the code below can write to out without
  // checking.
  StoreOutcome ignored;
  StoreOutcome& out = outcome ? *outcome : ignored;
  out = StoreOutcome{};
  std::string badField;
  if (!Validate(&badField)) {
    scope.TraceError(0x10000, "*ERROR* settings record refused: bad field %s", badField.c_str());
    out.field = badField;
    return LINEERR_INVALPARAM;
  }
  char instanceText[16];
  // Instance 1 gives "001" and 12 gives "012"; the same text names the registry key and the ini
  // file.
  std::snprintf(instanceText, sizeof(instanceText), "%03d", instance);
  const std::string instanceKey = std::string(TspInstanceKeyBase) + instanceText;

  // A password kept in the ini file is stored again when the message brings none.
  if (iniPasswordFound && m_Record[kPasswordChanged] == 0 && iniPassword) {
    // Done before the registry is opened, so that the ini file written on the fallback path still
    // contains this password instead of losing it.
    unsigned length =
        iniPasswordLength < kPasswordAreaSize ? iniPasswordLength : static_cast<unsigned>(kPasswordAreaSize);
    m_Record[kPasswordChanged] = 1;
    halvo::SecureWipe(m_Record + kPassword, kPasswordAreaSize);
    std::memcpy(m_Record + kPassword, iniPassword, length);
    PutU32(m_Record, kPasswordLength, length);
  }
  // Read after the step above, so it covers a password from the message as well as one from the
  // ini file.
  const bool passwordChanged = m_Record[kPasswordChanged] == 1;
  const uint32_t passwordLength = GetU32(m_Record, kPasswordLength);

  // Everything below is one registry transaction: another reader sees the
  // settings as they were or as stored, never half of them, and nobody
  // writes between the check against what is stored and the writes.
  halvo::registry::WriteTransaction transaction;
  CRegistry root(HalvoTSP_HKEY);
  // The key is opened only once the transaction has begun; r holds whichever of the two failed. A
  // timeout is handled first because a busy registry can be tried again and must not lead to the
  // ini file fallback.
  int r = transaction.Status() == ERROR_SUCCESS ? root.OpenSubkey(TspRootKey) : static_cast<int>(transaction.Status());
  if (r == static_cast<int>(ERROR_TIMEOUT)) {
    out.busy = true;
    scope.TraceError(0x10000, "*ERROR* the registry stayed busy: nothing stored");
    return LINEERR_OPERATIONFAILED;
  }
  if (r != 0) {
    // No write access to the registry: only the user name and password are
    // kept, in the ini file; the caller learns that the rest was not stored.
    out.iniWritten = WriteIniFile(instanceText, false);
    scope.TraceError(0x10000, "*ERROR* cannot open %s [0x%08X]; user name %s in the ini file, other settings not stored",
                     TspRootKey, static_cast<unsigned>(r), out.iniWritten ? "kept" : "not kept");
    return LINEERR_OPERATIONFAILED;
  }

  // The settings stored now, read in the transaction: a value this writer
  // changed that someone else changed since the writer read it refuses the
  // whole store; values the writer did not change are left as stored.
  auto stored = std::make_unique<CQuenfelTSPUIMsgGetInfo>();
  if (base) {
    // A failed read ends the store, as without the stored values a conflict could not be seen.
    const int read = stored->FillFromRegistry(instance);
    if (read != 0) {
      scope.TraceError(0x10000, "*ERROR* the stored settings could not be read [0x%08X]", static_cast<unsigned>(read));
      return LINEERR_OPERATIONFAILED;
    }
    // With 3804 in base and 4000 in this record, a stored 5000 is a conflict, while a stored 3804
    // or 4000 is not: either nobody else changed it, or both writers chose the same value.
    for (const StoredField& f : kStoredFields) {
      const bool changedHere = !SameValue(f, m_Record, f.setOffset, base->Bytes(), f.getOffset);
      const bool changedThere = !SameValue(f, stored->Bytes(), f.getOffset, base->Bytes(), f.getOffset);
      // The total of all instances is counted again by its writer.
      if (changedHere && changedThere && !SameValue(f, m_Record, f.setOffset, stored->Bytes(), f.getOffset) &&
          f.setOffset != kNumWaveDevicesAll) {
        out.field = f.name;
        out.conflict = true;
        scope.TraceError(0x10000, "*ERROR* %s was changed by another writer: nothing stored", f.name);
        return LINEERR_OPERATIONFAILED;
      }
    }
  }
  // A user name kept in the ini file moves into the registry, as the file is removed.
  IniContent ini;
  // Only userFound is used from this; the name written below is the one in the record.
  ReadIniContent(instanceText, &ini);

  CRegistry reg(HalvoTSP_HKEY);
  r = reg.OpenSubkey(instanceKey.c_str());
  if (r != 0) {
    scope.TraceError(0x10000, "*ERROR* cannot open %s [0x%08X]", instanceKey.c_str(), static_cast<unsigned>(r));
    return LINEERR_OPERATIONFAILED;
  }
  int firstError = 0;
  // Keeps and traces the first error only. Later writes are still tried, but any error prevents
  // the commit.
  auto check = [&firstError, &scope](int result, const char* name) {
    if (result != 0 && firstError == 0) {
      firstError = result;
      scope.TraceError(0x10000, "*ERROR* cannot write %s [0x%08X]", name, static_cast<unsigned>(result));
    }
  };
  for (const StoredField& f : kStoredFields) {
    CRegistry& key = f.root ? root : reg;
    // Only what the writer's user changed is stored: a value left as read
    // stays as it is stored (or missing, and the provider's default). The
    // user name kept in the ini file is the exception: it moves here.
    if (base && SameValue(f, m_Record, f.setOffset, base->Bytes(), f.getOffset) &&
        !(f.kind == Kind::Wide && ini.userFound)) {
      continue;
    }
    switch (f.kind) {
      case Kind::Dword: check(key.SetDWORD(GetU32(m_Record, f.setOffset), f.name), f.name); break;
      // The two bytes are widened, so neighbouring bytes of the record do not get into the stored
      // value.
      case Kind::Word: check(key.SetDWORD(GetU16(m_Record, f.setOffset), f.name), f.name); break;
      case Kind::Text: check(key.SetString(GetText(m_Record, f.setOffset, f.size).c_str(), f.name, false), f.name); break;
      case Kind::Wide: {
        // The bytes of its UTF-16 text with the terminator.
        std::u16string text = GetWide(m_Record, f.setOffset, f.size);
        check(key.SetString(reinterpret_cast<const char*>(text.c_str()), f.name, true), f.name);
        break;
      }
    }
    // Added even if the write failed; the list is cleared below in that case, so it counts only
    // after a successful commit.
    out.written.push_back(f.name);
  }
  if (passwordChanged) {
    // Replaced where it stands: no reader ever finds the password missing.
    check(reg.SetBinary("Password", m_Record + kPassword, passwordLength), "Password");
    check(reg.SetDWORD(1, "UsingBinaryPassword"), "UsingBinaryPassword");
    out.written.push_back("Password");
    scope.Trace(0x400000, "password stored (length %u)", static_cast<unsigned>(passwordLength));
  }
  reg.CloseSubkey();
  root.CloseSubkey();
  // Commits only if every write succeeded. A failed commit is handled like a failed write, and in
  // both cases the ini file stays, still holding whatever it held.
  if (firstError == 0) firstError = transaction.Commit();
  if (firstError != 0) {
    out.written.clear();
    return LINEERR_OPERATIONFAILED;
  }
  // The registry holds the user name and password now: the ini file goes.
  WriteIniFile(instanceText, true);
  // Reached only after the commit; whether the ini file could be removed does not affect the
  // result.
  return 0;
}
