/*
 * Maps setting names to places in two binary records: the answer the provider gives (G) and the
 * message that sets values (S). One table drives the work: ReadSettings turns an answer into text,
 * CopySettings carries it over into a fresh set message, and ApplySetting then writes single
 * NAME=VALUE assignments into that message. CanonicalAssignment rewrites other spellings into the
 * table's names and numbers, and belongs before ApplySetting, which knows the table's names alone.
 * StoreMessage and ReadStoreFinding share the layout of the message sent for storing. Secrets come
 * from files, and ReadSettings masks them.
 */
#include "tools/halvo-tapi/SettingsFields.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "credseal/KYVEncryption.h"
#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsRecord.h"

namespace halvo::tapitool {

namespace {

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using namespace halvo::settings;

// A string that wipes what it held when it goes.
struct WipedString {
  std::string text;
  // Runs on every way out of the scope, so a refused secret is wiped just like one that was
  // stored.
  ~WipedString() { SecureWipe(text.data(), text.size()); }
};

bool HasControlCharacter(std::string_view text) {
  // Taken as unsigned, the bytes of a multi-byte UTF-8 character are 0x80 and above and pass; as
  // signed char they could be negative and count as below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

bool ParseNumber(std::string_view text, uint32_t max, uint32_t* value) {
  // Twelve characters are at most 999999999999 in decimal, which fits 64 bits, so the value is
  // compared with max before it is narrowed. "4294967296" is refused for a 32-bit field instead of
  // becoming 0.
  if (text.empty() || text.size() > 12) return false;
  const std::string copy(text);
  // A bare "0x" is too short to count as hexadecimal and then fails on its x. Without the prefix
  // the base is ten even after a leading zero: "010" is 10, not 8.
  const bool hex = copy.size() > 2 && copy[0] == '0' && (copy[1] == 'x' || copy[1] == 'X');
  for (size_t i = hex ? 2 : 0; i < copy.size(); ++i) {
    const char c = copy[i];
    const bool digit = c >= '0' && c <= '9';
    const bool hexDigit = hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    // Each character is checked here because strtoull itself would accept leading blanks and a
    // sign, and would stop silently at trailing text.
    if (!digit && !hexDigit) return false;
  }
  // strtoull sets errno on overflow but does not clear it on success, so an old value would look
  // like a failure.
  errno = 0;
  const unsigned long long v = std::strtoull(copy.c_str(), nullptr, hex ? 16 : 10);
  if (errno != 0 || v > max) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// Each row gives the name, the type, the offset in the answer, the offset in the set message and
// the size in bytes, which has to hold for both records because CopySettings copies that many
// bytes from one to the other. A set offset of 0 marks a setting that can only be read. The row
// order is the order in which ReadSettings lists the settings.
const std::vector<SettingsField>& AllSettingsFields() {
  static const std::vector<SettingsField> fields = {
      {"UserName", FieldType::WideText, G::kUserName, S::kUserName, G::kUserNameSize},
      {"Password", FieldType::Secret, G::kPassword, S::kPassword, G::kPasswordSize},
      {"PrimaryParlowAddressType", FieldType::Number, G::kPrimaryParlowAddressType, S::kPrimaryParlowAddressType, 4},
      {"PrimaryParlowAddress", FieldType::Text, G::kPrimaryParlowAddress, S::kPrimaryParlowAddress, G::kTextSize},
      {"PrimaryParlowAddress_IPv6", FieldType::Text, G::kPrimaryParlowAddress_IPv6, S::kPrimaryParlowAddress_IPv6,
       G::kTextSize},
      {"BackupParlowAddressType", FieldType::Number, G::kBackupParlowAddressType, S::kBackupParlowAddressType, 4},
      {"BackupParlowAddress", FieldType::Text, G::kBackupParlowAddress, S::kBackupParlowAddress, G::kTextSize},
      {"BackupParlowAddress_IPv6", FieldType::Text, G::kBackupParlowAddress_IPv6, S::kBackupParlowAddress_IPv6,
       G::kTextSize},
      {"PreferredIPAddressingmode", FieldType::Number, G::kPreferredIPAddressingmode, S::kPreferredIPAddressingmode,
       4},
      {"SynchronousMsgTimeout", FieldType::Number, G::kSynchronousMsgTimeout, S::kSynchronousMsgTimeout, 4},
      {"ProviderOpenCompletedEventTimeout", FieldType::Number, G::kProviderOpenCompletedEventTimeout,
       S::kProviderOpenCompletedEventTimeout, 4},
      {"HeartBeatInterval", FieldType::Number, G::kHeartBeatInterval, S::kHeartBeatInterval, 4},
      {"ConnectRetryInterval", FieldType::Number, G::kConnectRetryInterval, S::kConnectRetryInterval, 4},
      {"EnumAutomatedVoiceOnly", FieldType::Number, G::kEnumAutomatedVoiceOnly, S::kEnumAutomatedVoiceOnly, 4},
      {"NumWaveDevices", FieldType::Number, G::kNumWaveDevices, S::kNumWaveDevices, 4},
      {"NumWaveDevicesAll", FieldType::Number, G::kNumWaveDevicesAll, S::kNumWaveDevicesAll, 4},
      {"PCMEnergyLevel", FieldType::Number, G::kPCMEnergyLevel, S::kPCMEnergyLevel, 4},
      {"AllDevicesDoSilenceSuppression", FieldType::Number, G::kAllDevicesDoSilenceSuppression,
       S::kAllDevicesDoSilenceSuppression, 4},
      {"TraceOn", FieldType::Number, G::kTraceOn, S::kTraceOn, 4},
      {"TraceMask", FieldType::Number, G::kTraceMask, S::kTraceMask, 4},
      {"TraceFileSize", FieldType::Number, G::kTraceFileSize, S::kTraceFileSize, 4},
      {"TraceNumFiles", FieldType::Number, G::kTraceNumFiles, S::kTraceNumFiles, 4},
      {"TraceFilePath", FieldType::Text, G::kTraceFilePath, S::kTraceFilePath, G::kPathSize},
      {"HalvoTSPConfigLang", FieldType::Word, G::kHalvoTSPConfigLang, S::kHalvoTSPConfigLang, 2},
      {"AutoUpdateSettings", FieldType::Number, G::kAutoUpdateSettings, S::kAutoUpdateSettings, 4},
      {"AuthString", FieldType::Secret, G::kAuthString, S::kAuthString, G::kTextSize},
      {"InstanceID", FieldType::Text, G::kInstanceID, S::kInstanceID, G::kTextSize},
      {"TOLVIPAddress", FieldType::Text, G::kTOLVIPAddress, S::kTOLVIPAddress, G::kTextSize},
      {"TOLVPort", FieldType::Number, G::kTOLVPort, S::kTOLVPort, 4},
      {"TFTPIPAddress", FieldType::Text, G::kTFTPIPAddress, S::kTFTPIPAddress, G::kTextSize},
      {"EnableSecureConnection", FieldType::Number, G::kEnableSecureConnection, S::kEnableSecureConnection, 4},
      {"NumRetriesForCertFetch", FieldType::Number, G::kNumRetriesForCertFetch, S::kNumRetriesForCertFetch, 4},
      {"RetryIntervalForCertFetch", FieldType::Number, G::kRetryIntervalForCertFetch, S::kRetryIntervalForCertFetch,
       4},
      {"FetchCertificate", FieldType::Number, G::kFetchCertificate, S::kFetchCertificate, 4},
      {"CheckSumValue", FieldType::Text, G::kCheckSumValue, S::kCheckSumValue, G::kCheckSumSize},
      {"LocaleVersion", FieldType::Text, G::kLocaleVersion, S::kLocaleVersion, G::kVersionSize},
      {"TFTPServerIP", FieldType::Text, G::kTFTPServerIP, S::kTFTPServerIP, G::kTextSize},
      // Reported by the provider, not set through the message.
      {"TSPVersion", FieldType::Text, G::kTSPVersion, 0, G::kVersionSize},
      {"InstallDirectory", FieldType::Text, G::kInstallDirectory, 0, G::kPathSize},
      {"InstanceNumber", FieldType::Number, G::kInstanceNumber, 0, 4},
      {"DSCPForCti", FieldType::Number, G::kDSCPForCti, 0, 4},
      {"DSCPForMedia", FieldType::Number, G::kDSCPForMedia, 0, 4},
      {"CertificateStatus", FieldType::Number, G::kCertificateStatus, 0, 4},
  };
  return fields;
}

// Joins three parts: the record to store, the answer it was based on, and a zeroed area for the
// outcome. The pointers carry no sizes, so the caller must supply at least S::kSize and G::kSize
// bytes. ReadStoreFinding finds the outcome at the same offset, so the two functions must change
// together.
std::vector<uint8_t> StoreMessage(const uint8_t* set, const uint8_t* read) {
  std::vector<uint8_t> message(S::kSize + G::kSize + S::kOutcomeSize, 0);
  std::memcpy(message.data(), set, S::kSize);
  std::memcpy(message.data() + S::kSize, read, G::kSize);
  S::MarkOutcome(message.data() + S::kSize + G::kSize);
  return message;
}

StoreFinding ReadStoreFinding(const std::vector<uint8_t>& message) {
  StoreFinding finding;
  S::StoreOutcome outcome;
  // A message too short for the outcome area, or one whose outcome cannot be read, returns before
  // said is set; callers have to look at said before they rely on the other members.
  if (message.size() < S::kSize + G::kSize + S::kOutcomeSize ||
      !S::GetOutcome(message.data() + S::kSize + G::kSize, &outcome, &finding.refused)) {
    return finding;
  }
  finding.said = true;
  finding.conflict = outcome.conflict;
  finding.busy = outcome.busy;
  // The provider names the registry value; a setting keeps that name here
  // except where the value's name holds a blank. "Num Wave Devices" is the
  // instance's (first) or the total of all instances, which is counted
  // again by its writer and never conflicts.
  finding.setting = outcome.field;
  for (const SettingsField& f : AllSettingsFields()) {
    const char* stored = f.setOffset != 0 ? S::FieldName(f.setOffset) : nullptr;
    if (stored && outcome.field == stored) {
      finding.setting = f.name;
      break;
    }
  }
  return finding;
}

// The match is exact, including case. The pointer refers to the static table, so it stays valid
// after the call; an unknown name gives null.
const SettingsField* FindSettingsField(std::string_view name) {
  for (const SettingsField& f : AllSettingsFields()) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::vector<std::pair<std::string, std::string>> ReadSettings(const uint8_t* get, size_t getSize) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const SettingsField& f : AllSettingsFields()) {
    // A field that does not fit wholly within the answer is left out rather than read past the
    // end, so a shorter answer gives a shorter list.
    if (f.getOffset + f.size > getSize) continue;
    std::string value;
    switch (f.type) {
      case FieldType::Number: value = std::to_string(GetU32(get, f.getOffset)); break;
      case FieldType::Word: value = std::to_string(GetU16(get, f.getOffset)); break;
      case FieldType::Text: value = GetText(get, f.getOffset, f.size); break;
      case FieldType::WideText: value = Utf16ToUtf8(GetWide(get, f.getOffset, f.size)); break;
      // The bytes of a secret are not even read here; a fixed text stands in their place whether
      // or not one is stored.
      case FieldType::Secret: value = kHidden; break;
    }
    out.emplace_back(f.name, std::move(value));
  }
  return out;
}

bool CopySettings(const uint8_t* get, size_t getSize, uint8_t* set, size_t setSize) {
  // The answer must be complete, while the set message needs only its used part. Both sizes are
  // tested before the first write, so on false the target is unchanged.
  if (getSize < G::kSize || setSize < S::kUsedSize) return false;
  // Clearing everything also leaves the password's changed flag and length at zero; SealPassword
  // sets them when a new password is given.
  std::memset(set, 0, setSize);
  PutU32(set, S::kTypeOffset, static_cast<uint32_t>(S::kTypeSetInfo));
  for (const SettingsField& f : AllSettingsFields()) {
    // The password never travels in the answer; no change is asked for.
    if (f.setOffset == 0 || f.name == std::string_view("Password")) continue;
    // AuthString is a secret too, but it is copied, so that changing another setting does not
    // blank it.
    std::memcpy(set + f.setOffset, get + f.getOffset, f.size);
  }
  return true;
}

// Nothing is written to set until the encryption has succeeded and its result is known to fit, so
// a failure leaves the record as it was. The texts in *why are the second half of a sentence that
// ApplySetting begins with "Password ".
bool SealPassword(const std::string& password, uint8_t* set, std::string* why) {
  if (password.empty() || password.size() > kMaxPasswordBytes) {
    *why = "in the file must be 1 to " + std::to_string(kMaxPasswordBytes) + " bytes";
    return false;
  }
  unsigned char* sealed = nullptr;
  size_t length = 0;
  // The encryption decides the length of its result, so that length is compared with the password
  // area before the copy below.
  if (!KYVEncryption().EncryptText(password.data(), password.size(), &sealed, &length) ||
      length > S::kPasswordAreaSize) {
    KYVEncryption::FreeBuffer(sealed);
    *why = "could not be encrypted (check the password key setting)";
    return false;
  }
  // The whole area is cleared, not just the new length, so that a shorter result leaves no tail of
  // an earlier one behind.
  SecureWipe(set + S::kPassword, S::kPasswordAreaSize);
  std::memcpy(set + S::kPassword, sealed, length);
  // The wipe has to come before the buffer is released, as the memory may not be touched
  // afterwards.
  SecureWipe(sealed, length);
  KYVEncryption::FreeBuffer(sealed);
  set[S::kPasswordChanged] = 1;
  PutU32(set, S::kPasswordLength, static_cast<uint32_t>(length));
  return true;
}

namespace {

// halvo-config's spellings of the settings; those of numbers are in the
// pages' unit, which the settings' rules give.
struct SettingAlias {
  const char* alias;
  const char* name;
};
// The IPv4 and host name spellings share one field; which of the two the text is depends on the
// server's address type, which these aliases do not set.
constexpr SettingAlias kAliases[] = {
    {"SynchronousMsgTimeoutSeconds", "SynchronousMsgTimeout"},
    {"HeartBeatIntervalSeconds", "HeartBeatInterval"},
    {"ConnectRetryIntervalSeconds", "ConnectRetryInterval"},
    {"ProviderOpenCompletedTimeoutSeconds", "ProviderOpenCompletedEventTimeout"},
    {"PrimaryParlowIPv4", "PrimaryParlowAddress"},
    {"PrimaryParlowHostName", "PrimaryParlowAddress"},
    {"PrimaryParlowIPv6", "PrimaryParlowAddress_IPv6"},
    {"BackupParlowIPv4", "BackupParlowAddress"},
    {"BackupParlowHostName", "BackupParlowAddress"},
    {"BackupParlowIPv6", "BackupParlowAddress_IPv6"},
};

// The words halvo-config shows for numbered choices, by their number.
const std::vector<const char*>* ChoiceWords(std::string_view name) {
  // The position of a word is the number stored, so the order is fixed: "hostname" is at index 3,
  // the type CheckServer treats as a host name, and "ipv6" at 4.
  static const std::vector<const char*> addressTypes = {"none", "localhost", "ipv4", "hostname", "ipv6"};
  static const std::vector<const char*> families = {"ipv4", "ipv6", "both"};
  if (name == "PrimaryParlowAddressType" || name == "BackupParlowAddressType") return &addressTypes;
  if (name == "PreferredIPAddressingmode") return &families;
  return nullptr;
}

}  // namespace

std::string CanonicalAssignment(std::string_view assignment) {
  const size_t eq = assignment.find('=');
  // Text without an equals sign goes back unchanged, and ApplySetting then refuses it. Only the
  // first sign divides, so a value may itself contain one.
  if (eq == std::string_view::npos) return std::string(assignment);
  std::string name(assignment.substr(0, eq)), value(assignment.substr(eq + 1));
  for (const SettingAlias& a : kAliases) {
    if (name != a.alias) continue;
    name = a.name;
    const halvo::settings::SettingRule* rule = halvo::settings::FindSettingRule(name);
    uint32_t v = 0;
    // The scaling applies to alias spellings alone; under its own name a setting is taken in the
    // stored unit. A value that cannot be parsed is kept as typed, for ApplySetting to judge.
    if (rule && rule->pageScale > 1 && halvo::settings::ParsePageText(*rule, value, &v)) value = std::to_string(v);
    break;
  }
  if (const auto* words = ChoiceWords(name)) {
    for (size_t i = 0; i < words->size(); ++i) {
      // "PreferredIPAddressingmode=both" becomes "PreferredIPAddressingmode=2". A value that is
      // none of the words, such as a number, stays as it is.
      if (value == (*words)[i]) value = std::to_string(i);
    }
  }
  return name + "=" + value;
}

bool SameSetting(std::string_view name, const std::string& held, std::string_view asked) {
  const SettingsField* f = FindSettingsField(name);
  if (f == nullptr) return false;
  // Texts are compared exactly, numbers by value: a held "131071" equals an asked "0x0001FFFF". If
  // either side is not a number, the two count as different.
  if (f->type != FieldType::Number && f->type != FieldType::Word) return held == asked;
  uint32_t a = 0, h = 0;
  return ParseNumber(asked, 0xFFFFFFFF, &a) && ParseNumber(held, 0xFFFFFFFF, &h) && a == h;
}

bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  // Tested before the file is opened, because opening a named pipe could block until something
  // writes to it.
  if (!S_ISREG(st.st_mode)) {
    *error = path + " is not a file (a secret is read from the first line of a file)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::getline(in, *secret);
  // Only a real read error counts here. A last line without a newline is normal, and an empty file
  // leaves the secret empty, which is caught below.
  if (in.bad()) {
    *error = "cannot read " + path;
    return false;
  }
  // A file with CRLF line ends would otherwise add a carriage return to the secret. Blanks are
  // kept, as they may belong to it.
  if (!secret->empty() && secret->back() == '\r') secret->pop_back();
  if (secret->empty()) {
    *error = path + " holds no secret on its first line";
    return false;
  }
  return true;
}

// Writes one assignment into a set message that CopySettings has normally filled. The value is
// checked before its field is written, so a refusal leaves the record unchanged; *changed,
// however, is set before the value is checked and means something only when the result is true.
bool ApplySetting(std::string_view assignment, uint8_t* set, size_t setSize, const SecretReader& readSecret,
                  std::string* changed, std::string* error) {
  const size_t eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) {
    *error = "expected NAME=VALUE";
    return false;
  }
  std::string_view name = assignment.substr(0, eq);
  const std::string_view value = assignment.substr(eq + 1);
  // "PasswordFile" is looked up as "Password". No name in the table ends in "File", so the suffix
  // is unambiguous, and the length test keeps a bare "File" from becoming an empty name.
  const bool fromFile = name.size() > 4 && name.substr(name.size() - 4) == "File";
  if (fromFile) name.remove_suffix(4);
  const SettingsField* f = FindSettingsField(name);
  if (f == nullptr) {
    *error = "no setting named " + std::string(name);
    return false;
  }
  if (f->setOffset == 0) {
    *error = std::string(f->name) + " is reported by the provider and cannot be set";
    return false;
  }
  // Refuses both mismatches: "Password=..." would put the secret in the command itself, and
  // "UserNameFile=..." would ask for a file where a plain value is expected.
  if ((f->type == FieldType::Secret) != fromFile) {
    *error = f->type == FieldType::Secret ? std::string("a secret is read from a file: use ") + f->name + "File=PATH"
                                          : std::string(f->name) + " is set directly: use " + f->name + "=VALUE";
    return false;
  }
  if (setSize < S::kUsedSize || f->setOffset + f->size > setSize) {
    *error = "settings record too small";
    return false;
  }
  *changed = f->name;
  switch (f->type) {
    case FieldType::Number:
    case FieldType::Word: {
      uint32_t v = 0;
      if (!ParseNumber(value, f->type == FieldType::Word ? 0xFFFF : 0xFFFFFFFF, &v)) {
        *error = std::string(f->name) + " takes a number";
        return false;
      }
      if (f->type == FieldType::Word) {
        PutU16(set, f->setOffset, static_cast<uint16_t>(v));
      } else {
        PutU32(set, f->setOffset, v);
      }
      return true;
    }
    case FieldType::Text:
      // A text as long as the field is refused too, which keeps one byte for the terminating zero.
      if (value.size() >= f->size || HasControlCharacter(value)) {
        *error = std::string(f->name) + " takes a text of at most " + std::to_string(f->size - 1) +
                 " bytes without control characters";
        return false;
      }
      PutText(set, f->setOffset, f->size, value);
      return true;
    case FieldType::WideText: {
      const std::u16string wide = Utf8ToUtf16(value);
      // The size is counted in UTF-16 units of two bytes plus a two-byte terminator: a 40-byte
      // field would hold 19 units. A character outside the basic plane takes two of them.
      if (2 * wide.size() + 2 > f->size || HasControlCharacter(value)) {
        *error = std::string(f->name) + " takes a text of at most " + std::to_string(f->size / 2 - 1) +
                 " characters without control characters";
        return false;
      }
      PutWide(set, f->setOffset, f->size, wide);
      return true;
    }
    case FieldType::Secret: {
      WipedString secret;
      if (!readSecret(std::string(value), &secret.text, error)) return false;
      // The password travels as its bytes with a length; the authorisation
      // string as a terminated text.
      const bool password = f->setOffset == S::kPassword;
      // A password may fill its field because its length is sent along; the other secret needs a
      // byte for its terminator. SealPassword applies its own limit to the password afterwards.
      if (secret.text.size() > (password ? f->size : f->size - 1) || (!password && HasControlCharacter(secret.text))) {
        *error = std::string(f->name) + " in the file is too long or holds control characters";
        return false;
      }
      if (password) {
        // Stored as the configuration program stores it: encrypted.
        std::string why;
        if (!SealPassword(secret.text, set, &why)) {
          *error = "Password " + why;
          return false;
        }
        return true;
      }
      // Zeroing the whole field first both terminates the new text and removes the rest of a
      // longer one copied from the answer.
      std::memset(set + f->setOffset, 0, f->size);
      std::memcpy(set + f->setOffset, secret.text.data(), secret.text.size());
      return true;
    }
  }
  return false;
}

}  // namespace halvo::tapitool
