#include "provider/devices/CQuenfelTSPDeviceList.h"

CQuenfelTSPDeviceList::CQuenfelTSPDeviceList() = default;
CQuenfelTSPDeviceList::~CQuenfelTSPDeviceList() = default;
