#pragma once
// What a wait on the journal looks for.
#include <optional>

#include "platform/tapi/host/Journal.h"

namespace halvo::tapi {

struct EventMatch {
  std::optional<EntryKind> kind;
  std::optional<DWORD> message;
  std::optional<DRV_REQUESTID> requestId;

  bool Matches(const JournalEntry& entry) const {
    return (!kind || entry.kind == *kind) && (!message || entry.message == *message) &&
           (!requestId || entry.requestId == *requestId);
  }

  // A completion, of one request or of any.
  static EventMatch Completion(std::optional<DRV_REQUESTID> id = std::nullopt) {
    return {EntryKind::Completion, std::nullopt, id};
  }
  static EventMatch LineMessage(DWORD message) { return {EntryKind::LineEvent, message, std::nullopt}; }
  static EventMatch PhoneMessage(DWORD message) { return {EntryKind::PhoneEvent, message, std::nullopt}; }
  // A device announced by a create message, numbered and negotiated by the host.
  static EventMatch LineCreated();
  static EventMatch PhoneCreated();
  static EventMatch AnyBreach() { return {EntryKind::Breach, std::nullopt, std::nullopt}; }
};

}  // namespace halvo::tapi
