#pragma once
// The provider's settings as named fields of the two settings messages: read
// from a type-1 record (the provider's answer), written into a type-2 record
// (what the configuration pages send). Secrets are never shown; they are set
// only from files, so that they stay out of scripts, terminals and histories.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::tapitool {

enum class FieldType { Number, Word, Text, WideText, Secret };

struct SettingsField {
  const char* name;
  FieldType type;
  size_t getOffset;  // in the type-1 record
  size_t setOffset;  // in the type-2 record; 0 when the field cannot be set
  size_t size;       // bytes of the field (4 for a number, 2 for a word)
};

const std::vector<SettingsField>& AllSettingsFields();
const SettingsField* FindSettingsField(std::string_view name);

inline constexpr const char* kHidden = "<hidden>";

// Name and value of every field of a type-1 record of getSize bytes, as text;
// secrets as kHidden. Fields beyond getSize are left out.
std::vector<std::pair<std::string, std::string>> ReadSettings(const uint8_t* get, size_t getSize);

// A type-2 record (setSize bytes, at least the provider's used size) holding
// every settable value of the type-1 record, and no password change.
bool CopySettings(const uint8_t* get, size_t getSize, uint8_t* set, size_t setSize);

// The longest password stored, in bytes (the configuration pages' limit).
inline constexpr size_t kMaxPasswordBytes = 95;
// Encrypts the password into the type-2 record's password area, marked as
// changed; false with *why when it cannot be.
bool SealPassword(const std::string& password, uint8_t* set, std::string* why);

// The message config-set sends: the type-2 record (its full size), the
// type-1 record it was made from (so that the provider stores only what
// changed and refuses a change overtaken by another writer), and an outcome
// record that the provider fills with what it found.
std::vector<uint8_t> StoreMessage(const uint8_t* set, const uint8_t* read);
// What the provider said of a store, from the message after it was sent.
struct StoreFinding {
  bool said = false;      // the provider filled the outcome record
  bool conflict = false;  // setting was changed by another writer since it was read: nothing stored
  bool busy = false;      // the registry stayed busy: nothing stored
  bool refused = false;   // setting was refused as malformed: nothing stored
  std::string setting;    // as config-get and config-set name it
};
StoreFinding ReadStoreFinding(const std::vector<uint8_t>& message);

// Whether the value held (as ReadSettings shows it) is the value asked for
// (as NAME=VALUE gave it; numbers in any form ApplySetting takes).
bool SameSetting(std::string_view name, const std::string& held, std::string_view asked);

// Reads the secret kept in the file at path into *secret; false and *error when it cannot.
using SecretReader = std::function<bool(const std::string& path, std::string* secret, std::string* error)>;
// The first line of the file, without its line end; a folder, an unreadable
// file or an empty first line is refused.
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error);

// NAME=VALUE with the setting's own name and unit: halvo-config's spellings
// are taken as aliases (SynchronousMsgTimeoutSeconds=15 is
// SynchronousMsgTimeout=15000, PrimaryParlowIPv4=... is PrimaryParlowAddress=...,
// PrimaryParlowAddressType=ipv4 is PrimaryParlowAddressType=2); anything else
// comes back as it was.
std::string CanonicalAssignment(std::string_view assignment);

// Applies NAME=VALUE to a type-2 record of setSize bytes and names the field
// changed. Secrets come as PasswordFile=PATH or AuthStringFile=PATH, read
// through readSecret. On failure returns false and says why, leaving the
// record as it was.
bool ApplySetting(std::string_view assignment, uint8_t* set, size_t setSize, const SecretReader& readSecret,
                  std::string* changed, std::string* error);

}  // namespace halvo::tapitool
