// The device on the legacy wave path: the wave channel it holds for a CTI
// port whose audio runs through the wave driver's units, and the silence
// detection its lines ask for a call.
#include "platform/tapi/LineErr.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

DWORD CQuenfelTSPDevice::ReserveWaveChannel() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReserveWaveChannel() [%s]", m_DeviceName);
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  return m_WaveChannel.Reserve(provider ? provider->GetWaveList() : nullptr, this) == 0 ? 0 : DWORD(-1);
}

LONG CQuenfelTSPDevice::SilenceDetectionOn(uintptr_t call, DWORD durationMs) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SilenceDetectionOn() [0x%08X]", GetCtiDeviceHandle().deviceId);
  // Taken before the media path is asked, so that two requests never both
  // start; given back when the path refuses, or every later request would
  // be refused until a switch-off.
  if (m_SilenceDetecting.exchange(true)) {
    scope.Trace(kLevelDetailed, "Already detecting silence.");
    return LINEERR_RESOURCEUNAVAIL;
  }
  const int32_t duration = int32_t(durationMs > 0x7FFFFFFF ? 0x7FFFFFFF : durationMs);
  LONG result = 0;
  if (GetWaveDriverType() == 1) {
    result = MediaSilenceOn(call, duration);
  } else if (!m_WaveChannel.IsAssociated()) {
    scope.Error("m_AssociatedWaveIndex is WAVELIST_NOT_ASSIGNED");
    result = LINEERR_OPERATIONUNAVAIL;
  } else {
    // The server's failure is a COM result, which TAPI would misread.
    result = m_WaveChannel.SilenceDetectionOn(call, duration) < 0 ? LINEERR_OPERATIONFAILED : 0;
  }
  if (result != 0) m_SilenceDetecting = false;
  return result;
}

LONG CQuenfelTSPDevice::SilenceDetectionOff() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::SilenceDetectionOff() [0x%08X]", GetCtiDeviceHandle().deviceId);
  m_SilenceDetecting = false;
  if (GetWaveDriverType() == 1) return MediaSilenceOff();
  if (!m_WaveChannel.IsAssociated()) return LINEERR_OPERATIONUNAVAIL;
  return m_WaveChannel.SilenceDetectionOff() < 0 ? LINEERR_OPERATIONFAILED : 0;
}
