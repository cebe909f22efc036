#include "provider/cti/wire/messages/NewCallEvents.h"

std::span<const JyrMessageEntry> NewCallEventsEntries() { return {}; }
