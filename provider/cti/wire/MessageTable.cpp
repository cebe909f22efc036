#include "provider/cti/wire/MessageTable.h"

#include <array>
#include <vector>

#include "provider/cti/wire/MessageFamilies.h"

namespace {
struct Table {
  std::array<const JyrMessageEntry*, JYR_TABLE_SLOTS> slots{};
  std::vector<DWORD> duplicates;

  Table() {
    using Family = std::span<const JyrMessageEntry> (*)();
    static constexpr Family kFamilies[] = {
        &ProviderSessionMessagesEntries, &EnumerationMessagesEntries,   &ProviderFeatureMessagesEntries,
        &DeviceOpenMessagesEntries,      &DeviceControlMessagesEntries, &DeviceMediaMessagesEntries,
        &DeviceEventsEntries,            &LineOpenMessagesEntries,      &LineCallMessagesEntries,
        &NewCallEventsEntries,           &TransferConferenceEventsEntries, &CallStateEventsEntries,
        &CallControlMessagesEntries,     &CallMediaEventsEntries,       &CallRecordingMessagesEntries,
    };
    for (Family family : kFamilies) {
      for (const JyrMessageEntry& entry : family()) {
        if (entry.number >= JYR_TABLE_SLOTS) {
          duplicates.push_back(entry.number);  // out of range counts as a table fault too
          continue;
        }
        if (slots[entry.number]) duplicates.push_back(entry.number);
        else slots[entry.number] = &entry;
      }
    }
  }
};

const Table& TheTable() {
  static const Table table;
  return table;
}
}  // namespace

const JyrMessageEntry* jyrFindMessageEntry(DWORD number) {
  if (number >= JYR_TABLE_SLOTS) return nullptr;
  return TheTable().slots[number];
}

std::span<const DWORD> jyrDuplicateMessageNumbers() { return TheTable().duplicates; }
