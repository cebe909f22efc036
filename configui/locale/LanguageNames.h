#pragma once
// English names of languages by their 16-bit language id, as the Language
// page lists them.
#include <cstdint>
#include <string>

namespace halvo::configui {

// The name shown for a language folder whose name starts with idText (its
// first four characters, the id in hex): Chinese becomes Chinese-Simplified
// for 0804 and Chinese-Traditional otherwise, every Norwegian is Norwegian.
// "" for an id this system does not name.
std::string LanguageDisplayName(uint16_t languageId, const std::string& idText);

}  // namespace halvo::configui
