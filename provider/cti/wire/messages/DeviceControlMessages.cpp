#include "provider/cti/wire/messages/DeviceControlMessages.h"

std::span<const JyrMessageEntry> DeviceControlMessagesEntries() { return {}; }
