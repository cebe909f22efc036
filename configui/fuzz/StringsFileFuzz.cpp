// Strings files of any content: every line, however long or odd, lands
// within the live table.
#include <cstddef>
#include <cstdint>

#include "configui/strings/LocalizedStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ResetLocalizedStrings();
  halvo::configui::ApplyStringsFile(data, size);
  for (size_t i = 0; i < kStringSlots; ++i) {
    if (LocalizedStringTable[i][kStringSlotUnits - 1] != 0) __builtin_trap();
  }
  return 0;
}
