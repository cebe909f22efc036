/*
 * Builds the configuration sheet and the text helpers its pages share. The address checks only
 * return a verdict, so the calling page chooses the message. The live string table is shared
 * state: one constructor reads its caption from it, the other resets it.
 */
#include "configui/MainProperty.h"

#include <cstdio>
#include <cstring>

#include "configui/strings/LocalizedStrings.h"
#include "provider/foundation/AddressText.h"

MainProperty::MainProperty(int captionSlot, void*, int firstPage)
    : PropertySheet(halvo::configui::Text(captionSlot)), firstPage_(firstPage) {}

MainProperty::MainProperty(const std::string& caption, void*, int firstPage)
    : PropertySheet(caption), firstPage_(firstPage) {
  ResetLocalizedStrings();
}

namespace halvo::configui {

std::string SheetTitle(unsigned instance) {
  char suffix[40];
  std::snprintf(suffix, sizeof suffix, " : HalvoTSP%03u.tsp", instance);
  return Text(KEY_TITLE_CONFIG_TOOL) + suffix;
}

void CopyTextToField(const std::string& text, uint8_t* record, size_t offset, size_t width) {
  // width must be at least 1, since width - 1 wraps at 0. With width 4, "abé" is 4 bytes: n starts
  // at 3, lands on the second byte of é and steps back to 2, so "ab" is stored.
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  // A character is never cut in two.
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memset(record + offset, 0, width);
  std::memcpy(record + offset, text.data(), n);
}

bool ValidateIpAddressFormat(const std::string& text) {
  DWORD address = 0;
  return text.empty() || ParseIpv4(text.c_str(), &address);
}

// Requiring a colon makes an empty text fail here, though the IPv4 check accepts it.
bool ValidateIpV6AddressFormat(const std::string& text) {
  uint8_t address[16];
  return text.find(':') != std::string::npos && ParseIpv6(text.c_str(), address);
}

bool ValidateHostNameFormat(const std::string& text) { return text.empty() || text[0] != '.'; }

}  // namespace halvo::configui
