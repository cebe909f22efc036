#include "provider/cti/wire/messages/CallMediaEvents.h"

std::span<const JyrMessageEntry> CallMediaEventsEntries() { return {}; }
