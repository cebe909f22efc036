#include "provider/cti/wire/messages/LineCallMessages.h"

std::span<const JyrMessageEntry> LineCallMessagesEntries() { return {}; }
