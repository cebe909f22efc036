#pragma once
// What every configuration page shares: its title from the live text table
// and labels set from it when the page is shown.
#include <cstddef>
#include <string>

#include "configui/MainProperty.h"
#include "configui/strings/LocalizedStrings.h"
#include "platform/ui/PropertySheet.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"

class ConfigPage : public halvo::ui::PropertyPage {
 public:
  ConfigPage(int templateId, int titleSlot) : PropertyPage(templateId) { SetTitle(LocalizedStringTable[titleSlot]); }

 protected:
  using Kind = halvo::ui::ControlKind;
  // The longest dotted IPv4 address, in characters.
  static constexpr size_t kIpv4AddressChars = 15;
  void Label(int id, int slot) { SetText(id, halvo::configui::Text(slot)); }
  // Shows a rule's message from the text table and keeps the page.
  bool Refuse(int id, int slot) {
    FailOn(id, halvo::configui::Text(slot));
    return false;
  }
};
