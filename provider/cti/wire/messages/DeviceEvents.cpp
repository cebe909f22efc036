#include "provider/cti/wire/messages/DeviceEvents.h"

std::span<const JyrMessageEntry> DeviceEventsEntries() { return {}; }
