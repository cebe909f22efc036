#include "provider/cti/wire/messages/LineOpenMessages.h"

std::span<const JyrMessageEntry> LineOpenMessagesEntries() { return {}; }
