#include "provider/cti/wire/messages/DeviceMediaMessages.h"

std::span<const JyrMessageEntry> DeviceMediaMessagesEntries() { return {}; }
