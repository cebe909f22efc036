#include "provider/cti/wire/messages/TransferConferenceEvents.h"

std::span<const JyrMessageEntry> TransferConferenceEventsEntries() { return {}; }
