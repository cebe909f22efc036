#pragma once
// Process-wide state of one loaded copy of the provider library: its own
// file name, the instance suffix taken from it, and the names derived from
// the suffix. Several instances are copies of the library under different
// names, each with its own set.
#include <cstddef>
#include <string>

inline constexpr size_t kTspPathSize = 260;

// The library's file name without its directory ("HalvoTSP001.tsp").
extern char TspModuleFileName[kTspPathSize];
// The instance suffix ("001"), or "" when the file name does not follow the rule.
extern char TspInstanceNumber[4];
// Path of the configuration library of this instance.
extern char TUISPDllPath[kTspPathSize];

// The suffix rule: the part of fileName before its last dot must be exactly
// 11 characters long; its last three characters are the suffix. Only the
// length counts. A name without a dot gives "".
std::string InstanceSuffixFromFileName(const char* fileName);
// The directory that stands in for the system directory.
std::string TspSystemDirectory();
// Sets every global above (and the registry paths with the instance key)
// from the module's full path.
void InitTspGlobals(const char* modulePath);
// The instance number of the suffix read as a decimal number (0 when empty).
int TspInstanceAsNumber();
