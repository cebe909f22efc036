#include "provider/devices/CQuenfelTSPDevice.h"

CQuenfelTSPDevice::CQuenfelTSPDevice() = default;

CQuenfelTSPDevice::~CQuenfelTSPDevice() {
  m_Signature = 0;
  m_Self = nullptr;
}

bool CQuenfelTSPDevice::checkSignature(const CQuenfelTSPDevice* device) {
  return device && device->m_Signature.load() == halvo::devices::kDeviceSignature && device->m_Self == device;
}
