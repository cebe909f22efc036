#include "provider/cti/wire/messages/CallStateEvents.h"

std::span<const JyrMessageEntry> CallStateEventsEntries() { return {}; }
