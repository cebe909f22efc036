#pragma once
// The configuration sheet and what its pages share: the sheet title, texts
// into fixed-width fields of the settings message, and the address checks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/PropertySheet.h"

class MainProperty : public halvo::ui::PropertySheet {
 public:
  // The caption from a string slot; the live texts stay as they are.
  MainProperty(int captionSlot, void* parent, int firstPage);
  // A caption text; the live texts return to the built-in US English ones first.
  MainProperty(const std::string& caption, void* parent, int firstPage);
  int FirstPage() const { return firstPage_; }

 private:
  int firstPage_;
};

namespace halvo::configui {

// Slot 0 followed by " : HalvoTSP%03d.tsp".
std::string SheetTitle(unsigned instance);
// The text into a field of width bytes: cut (at a character's start) to
// width - 1 bytes and ended with a zero byte, the rest of the field zeroed.
void CopyTextToField(const std::string& text, uint8_t* record, size_t offset, size_t width);

// The address checks of the pages: what the provider itself accepts.
bool ValidateIpAddressFormat(const std::string& text);
bool ValidateIpV6AddressFormat(const std::string& text);
bool ValidateHostNameFormat(const std::string& text);

}  // namespace halvo::configui
