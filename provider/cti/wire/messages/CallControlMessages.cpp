#include "provider/cti/wire/messages/CallControlMessages.h"

std::span<const JyrMessageEntry> CallControlMessagesEntries() { return {}; }
