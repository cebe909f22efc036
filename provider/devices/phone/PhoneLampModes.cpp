/*
 * Translates lamp modes between the CTI server's numbering and TAPI's mode bits, with one
 * stateless switch for each direction. The five modes named in both switches survive a round trip.
 */
#include "provider/devices/phone/PhoneLampModes.h"

#include "platform/tapi/PhoneModes.h"
#include "provider/cti/wire/JyrLampModes.h"

namespace halvo::devices {

DWORD MapCtiLampModeToTapiLampMode(DWORD ctiMode) {
  switch (ctiMode) {
    case JyrLampMode::Off: return PHONELAMPMODE_OFF;
    case JyrLampMode::Steady: return PHONELAMPMODE_STEADY;
    case JyrLampMode::Wink: return PHONELAMPMODE_WINK;
    case JyrLampMode::Flutter: return PHONELAMPMODE_FLUTTER;
    case JyrLampMode::Flash: return PHONELAMPMODE_FLASH;
    default: return PHONELAMPMODE_UNKNOWN;
  }
}

// Unlisted modes turn the lamp off, and that includes PHONELAMPMODE_UNKNOWN: a CTI mode the other
// function could not map comes back as Off.
DWORD MapTapiLampModeToCtiLampMode(DWORD tapiMode) {
  switch (tapiMode) {
    case PHONELAMPMODE_STEADY: return JyrLampMode::Steady;
    case PHONELAMPMODE_WINK: return JyrLampMode::Wink;
    case PHONELAMPMODE_FLASH: return JyrLampMode::Flash;
    case PHONELAMPMODE_FLUTTER: return JyrLampMode::Flutter;
    default: return JyrLampMode::Off;
  }
}

}  // namespace halvo::devices
