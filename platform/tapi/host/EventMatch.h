#pragma once
// What a wait on the journal looks for.
#include <optional>

#include "platform/tapi/host/Journal.h"

namespace halvo::tapi {

struct EventMatch {
  std::optional<EntryKind> kind;
  std::optional<DWORD> message;
  std::optional<DRV_REQUESTID> requestId;
  std::optional<uint32_t> callId;       // the host's call the entry is about
  std::optional<DWORD> lineDevice;      // the line device the entry is about
  std::optional<uintptr_t> param1;      // events: dwParam1 (the state of LINE_CALLSTATE)

  static EventMatch Of(std::optional<EntryKind> kind, std::optional<DWORD> message,
                       std::optional<DRV_REQUESTID> requestId) {
    EventMatch m;
    m.kind = kind;
    m.message = message;
    m.requestId = requestId;
    return m;
  }

  bool Matches(const JournalEntry& entry) const {
    return (!kind || entry.kind == *kind) && (!message || entry.message == *message) &&
           (!requestId || entry.requestId == *requestId) && (!callId || entry.callId == *callId) &&
           (!lineDevice || entry.lineDevice == *lineDevice) && (!param1 || entry.param1 == *param1);
  }

  // A completion, of one request or of any.
  static EventMatch Completion(std::optional<DRV_REQUESTID> id = std::nullopt) {
    return Of(EntryKind::Completion, std::nullopt, id);
  }
  static EventMatch LineMessage(DWORD message) { return Of(EntryKind::LineEvent, message, std::nullopt); }
  static EventMatch PhoneMessage(DWORD message) { return Of(EntryKind::PhoneEvent, message, std::nullopt); }
  // A device announced by a create message, numbered and negotiated by the host.
  static EventMatch LineCreated();
  static EventMatch PhoneCreated();
  static EventMatch AnyBreach() { return Of(EntryKind::Breach, std::nullopt, std::nullopt); }
  // A message about one call; with a state, LINE_CALLSTATE of that state.
  static EventMatch CallMessage(uint32_t call, DWORD message) {
    EventMatch m = LineMessage(message);
    m.callId = call;
    return m;
  }
  static EventMatch CallState(uint32_t call, DWORD state);
  // A message about one line device.
  static EventMatch LineDeviceMessage(DWORD deviceId, DWORD message) {
    EventMatch m = LineMessage(message);
    m.lineDevice = deviceId;
    return m;
  }
};

}  // namespace halvo::tapi
