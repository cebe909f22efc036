#pragma once
// The per-instance ini file that holds the user name and the encrypted
// password where the registry cannot be written:
// <common application data>/HalvoTSP/HalvoTSP<instance>.ini, mode 0600.
//
//   USERID<instance>=<user name in UTF-8>\n
//   PASSWORDSIZE<instance>=<length in decimal>\n      (only with a password)
//   PASSWORD<instance>=<exactly length password bytes> (only with a password)
#include <cstddef>
#include <cstdint>
#include <string>

namespace halvo::settings {

// Largest password the file and the settings records carry: both password
// fields of a record (a stored password of 95 characters takes 112 bytes).
inline constexpr size_t kMaxPasswordBytes = 192;
// Longest user name in characters (without the NUL).
inline constexpr size_t kMaxUserNameChars = 128;

// The common application data folder ($HALVO_ROOT/var/lib/halvo).
std::string CommonAppDataFolder();
// False when the instance text could change the path (it must be 1 to 3
// letters or digits).
bool IniFilePath(const char* instanceText, std::string* folder, std::string* file);

struct IniContent {
  bool userFound = false;
  std::u16string userName;  // at most kMaxUserNameChars
  bool passwordFound = false;
  uint8_t password[kMaxPasswordBytes] = {};
  size_t passwordLength = 0;  // at most kMaxPasswordBytes
  ~IniContent();
};

// Reads the file of the instance; a missing or unreadable file finds nothing.
void ReadIniContent(const char* instanceText, IniContent* out);
// Parses the content of a file of the instance (instanceText as IniFilePath accepts it).
void ParseIniContent(const char* data, size_t size, const char* instanceText, IniContent* out);
// Deletes the file of the instance; true when it is gone afterwards.
bool DeleteIniFile(const char* instanceText);
// Writes the file anew (deleting it first); password may be null. True on success.
bool WriteIniContent(const char* instanceText, const std::u16string& userName, const uint8_t* password,
                     size_t passwordLength);

}  // namespace halvo::settings
