#pragma once
// The text form of registry keys used by halvo-reg export and import.
//
//   HALVO-REG 1
//   ; a comment
//   [HKEY_LOCAL_MACHINE\Software\Example]
//   "Count"=dword:0000001e
//   "Name"="text with \"quotes\" and \\ backslashes"
//   @="the unnamed value"
//   "Blob"=hex(3):01,02,ff
//
// A key line names the full path and is created on import. "text" stands for
// a REG_SZ holding that UTF-8 text and one terminating NUL; dword: for a
// 4-byte REG_DWORD; hex(T): for any type T (decimal) with its exact bytes.
// Names quote '"' and '\' with a backslash.
#include <istream>
#include <ostream>
#include <string>

#include "platform/registry/Registry.h"

namespace halvo::regtext {

// "HKLM\a\b" or "HKEY_LOCAL_MACHINE\a\b" (also HKU / HKEY_USERS).
bool ParseKeyName(const std::string& full, HKEY* root, std::string* subKey, std::string* rootName);

// One value in the text form (the part after '=').
std::string FormatData(DWORD type, const std::string& bytes);
bool ParseData(const std::string& text, DWORD* type, std::string* bytes);
std::string QuoteName(const std::string& name);
// A REG_SZ value's bytes as a person reads them: UTF-8 text, or UTF-16LE
// text (kept so through the 8-bit functions) converted, in any script.
std::string ShowText(const std::string& bytes);

// Writes the key and its subtree. Returns a registry error number.
LONG ExportKey(HKEY root, const std::string& rootName, const std::string& subKey, std::ostream& out);
// Reads the text and writes its keys and values; error gets a message.
LONG Import(std::istream& in, std::string* error);

}  // namespace halvo::regtext
