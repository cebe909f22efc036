#include "provider/core/Inventory.h"

#include "provider/devices/CQuenfelTSPDeviceList.h"

CQuenfelTSPInventory::CQuenfelTSPInventory(IDeviceProvider* provider, CJYRHelperBase* base)
    : m_Provider(provider), m_Base(base) {}

CQuenfelTSPInventory::~CQuenfelTSPInventory() = default;
