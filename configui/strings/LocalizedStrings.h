#pragma once
// The live text table of the configuration pages and the language whose
// strings file filled it. One copy per process; the pages read it whenever
// they show a text, so a language loaded later changes what they show.
//
// A strings file holds UTF-16LE lines KEY=VALUE (CR LF or LF ends), found at
// <install path>/Resources/<language id as 4 lowercase hex digits>ResourceDir/strings.txt.
#include <cstddef>
#include <cstdint>
#include <string>

#include "configui/strings/StringTable.h"

extern char16_t LocalizedStringTable[kStringSlots][kStringSlotUnits];
extern uint16_t CurrentLanguageId;
extern std::u16string InstallPath;

// Copies every built-in text into its live slot.
void ResetLocalizedStrings();
// The slot of a key (whole, case-sensitive match), or -1.
int FindStringKey(const std::u16string& key);
// Resets the table, then reads the strings file of the language; when it is
// missing, reads US English's instead with a message saying so and makes 9
// the current language (the built-in texts stay when that is missing too).
void LoadStringsFile(uint16_t languageId);

namespace halvo::configui {

// The strings file of a language under the install path.
std::string StringsFilePath(uint16_t languageId);
// The language's resource folder under the install path.
std::string LanguageFolder(uint16_t languageId);
// Applies a strings file's bytes to the live table.
void ApplyStringsFile(const uint8_t* data, size_t size);
// A live slot's text as UTF-8.
std::string Text(int slot);

}  // namespace halvo::configui
