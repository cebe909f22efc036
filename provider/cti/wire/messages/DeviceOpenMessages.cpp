#include "provider/cti/wire/messages/DeviceOpenMessages.h"

std::span<const JyrMessageEntry> DeviceOpenMessagesEntries() { return {}; }
