#include "provider/devices/phone/PhoneLampModes.h"

#include "platform/tapi/PhoneModes.h"

namespace halvo::devices {

DWORD MapCtiLampModeToTapiLampMode(DWORD ctiMode) {
  switch (ctiMode) {
    case 1: return PHONELAMPMODE_OFF;
    case 2: return PHONELAMPMODE_STEADY;
    case 3: return PHONELAMPMODE_WINK;
    case 4: return PHONELAMPMODE_FLUTTER;
    case 5: return PHONELAMPMODE_FLASH;
    default: return PHONELAMPMODE_UNKNOWN;
  }
}

DWORD MapTapiLampModeToCtiLampMode(DWORD tapiMode) {
  switch (tapiMode) {
    case PHONELAMPMODE_STEADY: return 2;
    case PHONELAMPMODE_WINK: return 3;
    case PHONELAMPMODE_FLASH: return 5;
    case PHONELAMPMODE_FLUTTER: return 4;
    default: return 1;
  }
}

}  // namespace halvo::devices
