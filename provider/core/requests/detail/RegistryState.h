#pragma once
// The registry's shared state: the token and the registry both reach it, and
// a token that outlives the registry keeps it alive (settling nothing).
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Types.h"

class ITapiCompletionSink;

namespace tapireq {

struct Entry {
  DWORD id = 0;
  uint64_t serial = 0;
  LONG dropResult = 0;
  // The export returned the id to TAPI as pending.
  bool returned = false;
  // Its token was dropped unfired while the export still ran: the export
  // settles it (withdrawn on an error, failed when returned as pending).
  bool dropped = false;
};

struct RegistryState {
  // Takes the live (not dropped) entry of the id out; serial 0 matches any.
  std::optional<Entry> TakeLocked(DWORD id, uint64_t serial);
  Entry* FindLocked(DWORD id, uint64_t serial);
  // Calls the sink with no lock held; nothing when there is none.
  void Fire(DWORD id, LONG result);
  // A token let go of its id without settling it.
  void Drop(DWORD id, uint64_t serial);

  std::mutex lock;
  std::condition_variable idle;
  std::vector<Entry> entries;
  uint64_t nextSerial = 1;
  ITapiCompletionSink* sink = nullptr;
  int firing = 0;
};

}  // namespace tapireq
