#pragma once
// The category's registration in the registry, in the two places a
// monitoring tool looks: the application's performance key
// ("SYSTEM\CurrentControlSet\Services\RovIdoPerfMon\Performance": the
// library, its three entry points, the index range and the "Map" the media
// library's publisher needs) and the counter text tables (names and help
// texts by index for the system's language, with the last index used).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Types.h"

namespace halvo::rtpperf {

inline constexpr const char* kPerflibPath = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr const char* kLanguage = "009";  // the texts' language: English

std::string PerformanceKeyPath();

// Registers the category for the library at libraryPath, replacing an
// earlier registration of it. 0 or the Windows error of the step that failed.
DWORD RegisterCategory(const std::string& libraryPath);
// Removes the performance values and the counter texts; 0 also when nothing
// was registered.
DWORD UnregisterCategory();

// What is registered now (for the collector and the tests).
struct Registered {
  std::string library;
  std::string open, collect, close;
  DWORD firstCounter = 0, lastCounter = 0, firstHelp = 0, lastHelp = 0;
  std::vector<uint8_t> map;
  bool disabled = false;  // "Disable Performance Counters" set
};
// False when the category is not registered (no performance key or no "Map").
bool ReadRegistration(Registered* out);

// The text table of the language ("Counter" or "Help"): index and text pairs.
std::vector<std::pair<DWORD, std::string>> ReadTexts(const char* table);

}  // namespace halvo::rtpperf
