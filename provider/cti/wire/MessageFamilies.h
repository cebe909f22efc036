#pragma once
// The family files that together fill the message table. Each returns the
// entries of its messages; MessageTable.cpp calls them all once.
#include <span>

#include "provider/cti/wire/MessageTable.h"

std::span<const JyrMessageEntry> ProviderSessionMessagesEntries();
std::span<const JyrMessageEntry> EnumerationMessagesEntries();
std::span<const JyrMessageEntry> ProviderFeatureMessagesEntries();
std::span<const JyrMessageEntry> DeviceOpenMessagesEntries();
std::span<const JyrMessageEntry> DeviceControlMessagesEntries();
std::span<const JyrMessageEntry> DeviceMediaMessagesEntries();
std::span<const JyrMessageEntry> DeviceEventsEntries();
std::span<const JyrMessageEntry> LineOpenMessagesEntries();
std::span<const JyrMessageEntry> LineCallMessagesEntries();
std::span<const JyrMessageEntry> NewCallEventsEntries();
std::span<const JyrMessageEntry> TransferConferenceEventsEntries();
std::span<const JyrMessageEntry> CallStateEventsEntries();
std::span<const JyrMessageEntry> CallControlMessagesEntries();
std::span<const JyrMessageEntry> CallMediaEventsEntries();
std::span<const JyrMessageEntry> CallRecordingMessagesEntries();
