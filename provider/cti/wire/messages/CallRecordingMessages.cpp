#include "provider/cti/wire/messages/CallRecordingMessages.h"

std::span<const JyrMessageEntry> CallRecordingMessagesEntries() { return {}; }
