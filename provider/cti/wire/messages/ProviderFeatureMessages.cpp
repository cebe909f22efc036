#include "provider/cti/wire/messages/ProviderFeatureMessages.h"

std::span<const JyrMessageEntry> ProviderFeatureMessagesEntries() { return {}; }
