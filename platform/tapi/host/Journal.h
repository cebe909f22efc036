#pragma once
// The host's record of a run: every export it called, every callback the
// provider made (with the thread it came on), the devices it numbered, and
// every breach of the telephony service's rules it saw. Thread-safe; readers
// can wait for an entry to appear.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"

namespace halvo::tapi {

enum class EntryKind {
  Call,        // the host called an export; result holds what it returned
  Completion,  // the provider called the completion procedure
  LineEvent,   // the provider called a line event procedure
  PhoneEvent,  // the provider called a phone event procedure
  Device,      // the host numbered a device announced by LINE_CREATE or PHONE_CREATE
  Note,        // something the host did or decided, in words
  Breach,      // the provider broke a rule of the telephony service
};

enum class BreachKind {
  None,
  UnknownRequest,         // a completion for a request id the host never issued
  CompletedTwice,         // a second completion for one request
  CompletionAfterError,   // a completion for a request whose export returned an error
  NeverCompleted,         // a request returned as pending and not completed by shutdown
  UnexpectedAsyncResult,  // an asynchronous export returned neither its request id nor an error
  CallbackAfterShutdown,  // a callback after TSPI_providerShutdown returned
  ThreadsLeft,            // threads the provider started still run after unload
  ModuleStillLoaded,      // the provider stays mapped after unload and its threads ended
  ForeignProvider,        // a create message names another provider handle
  VersionOutOfRange,      // a negotiated version outside the range the host offered
  UnknownLine,            // a line event for a handle the host never gave, or for a line not open
  UnknownCall,            // a call event for a handle the host never gave, or with none
  ClosedCall,             // a call event after TSPI_lineCloseCall returned, or after its creation failed
  StateAfterIdle,         // a call state other than idle after LINECALLSTATE_IDLE
  BadNewCall,             // LINE_NEWCALL without a call handle or slot, or naming a live call again
  NoCallHandle,           // a request creating a call returned pending without writing its handle
  StructureMisfilled,     // a structure filled beyond its size, or with sizes that contradict each other
  UnknownPhone,           // a phone event for a handle the host never gave, or for a phone not open
  PendingAtClose,         // a request on a line (or its calls) or a phone still pending when its close returned
  LateCompletion,         // a completion for a finished request the host no longer keeps
};

const char* EntryKindName(EntryKind kind);
const char* BreachKindName(BreachKind kind);

struct JournalEntry {
  uint64_t seq = 0;
  EntryKind kind = EntryKind::Note;
  BreachKind breach = BreachKind::None;
  pid_t thread = 0;         // kernel thread id of the thread that made the entry
  std::string threadName;   // its name, as the thread set it
  std::string exportName;   // Call: the export; callbacks: the export the thread was inside, if any
  DRV_REQUESTID requestId = 0;
  LONG result = 0;
  DWORD message = 0;        // LINE_ or PHONE_ message of events and Device entries
  DWORD deviceId = 0;       // Device entries: the id the host gave
  uintptr_t handle = 0;     // htLine or htPhone of events
  uintptr_t call = 0;       // htCall of line events
  DWORD lineDevice = 0xFFFFFFFF;  // the line device the entry is about, when the host knows it
  uint32_t callId = 0;      // the host's call the entry is about; 0 for none
  DWORD phoneDevice = 0xFFFFFFFF;  // the phone device the entry is about, when the host knows it
  uintptr_t param1 = 0, param2 = 0, param3 = 0;
  std::string text;         // Note and Breach: what happened
};

// One line for people and test failure messages.
std::string Describe(const JournalEntry& entry);

class Journal {
 public:
  using Listener = std::function<void(const JournalEntry&)>;

  // Fills in seq and the calling thread's id and name; returns seq.
  uint64_t Append(JournalEntry&& entry);
  uint64_t Append(const JournalEntry& entry) { return Append(JournalEntry(entry)); }
  std::vector<JournalEntry> Entries() const;
  std::vector<JournalEntry> Breaches() const;
  // The seq the next entry will get.
  uint64_t NextSeq() const;

  // Keeps at most maxEntries entries, dropping the oldest (0, the default,
  // keeps every entry). Breaches are kept apart from this bound, the first
  // kMaxBreachesKept of them, with a count of all; a long-running service
  // keeps its journal within memory this way.
  void SetCapacity(size_t maxEntries);
  static constexpr size_t kMaxBreachesKept = 1000;
  uint64_t BreachCount() const;

  // The first entry at or after fromSeq that matches, waiting up to timeout for it.
  std::optional<JournalEntry> WaitFor(const std::function<bool(const JournalEntry&)>& match, uint64_t fromSeq,
                                      std::chrono::milliseconds timeout) const;

  // Called once for every entry appended from now on, in seq order, on the
  // appending thread, before waiters can see the entry. The listener must not
  // append to this journal.
  void SetListener(Listener listener);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable appended_;
  mutable int waiters_ = 0;  // threads inside WaitFor, so an append without waiters wakes no one
  // The entries, oldest at oldest_. Once a bound is full, the oldest slot
  // takes the next entry, so a bounded journal allocates no slot per entry.
  std::vector<JournalEntry> entries_;
  size_t oldest_ = 0;
  uint64_t firstSeq_ = 0;  // seq of the oldest entry
  const JournalEntry& At(uint64_t seq) const { return entries_[(oldest_ + (seq - firstSeq_)) % entries_.size()]; }
  // Puts the oldest entry first again, so entries_ can grow or shrink at its end.
  void Straighten();
  size_t capacity_ = 0;
  std::vector<JournalEntry> breaches_;
  uint64_t breachCount_ = 0;
  std::mutex listenerMutex_;  // taken before mutex_: keeps the listener's calls in seq order
  // The seq of the next append, under listenerMutex_: every append holds
  // that lock, so the entry goes in at this seq (the bound drops entries
  // from the front only).
  uint64_t nextSeq_ = 0;
  Listener listener_;
};

}  // namespace halvo::tapi
