#include "platform/tapi/host/Journal.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "platform/tapi/Names.h"

namespace halvo::tapi {

const char* EntryKindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::Call: return "call";
    case EntryKind::Completion: return "completion";
    case EntryKind::LineEvent: return "line-event";
    case EntryKind::PhoneEvent: return "phone-event";
    case EntryKind::Device: return "device";
    case EntryKind::Note: return "note";
    case EntryKind::Breach: return "breach";
  }
  return "?";
}

const char* BreachKindName(BreachKind kind) {
  switch (kind) {
    case BreachKind::None: return "none";
    case BreachKind::UnknownRequest: return "unknown-request";
    case BreachKind::CompletedTwice: return "completed-twice";
    case BreachKind::CompletionAfterError: return "completion-after-error";
    case BreachKind::NeverCompleted: return "never-completed";
    case BreachKind::UnexpectedAsyncResult: return "unexpected-async-result";
    case BreachKind::CallbackAfterShutdown: return "callback-after-shutdown";
    case BreachKind::ThreadsLeft: return "threads-left";
    case BreachKind::ModuleStillLoaded: return "module-still-loaded";
    case BreachKind::ForeignProvider: return "foreign-provider";
    case BreachKind::VersionOutOfRange: return "version-out-of-range";
    case BreachKind::UnknownLine: return "unknown-line";
    case BreachKind::UnknownCall: return "unknown-call";
    case BreachKind::ClosedCall: return "closed-call";
    case BreachKind::StateAfterIdle: return "state-after-idle";
    case BreachKind::BadNewCall: return "bad-new-call";
    case BreachKind::NoCallHandle: return "no-call-handle";
    case BreachKind::StructureMisfilled: return "structure-misfilled";
    case BreachKind::UnknownPhone: return "unknown-phone";
    case BreachKind::PendingAtClose: return "pending-at-close";
    case BreachKind::LateCompletion: return "late-completion";
  }
  return "?";
}

namespace {

std::string MessageText(EntryKind kind, DWORD message) {
  const char* name = kind == EntryKind::PhoneEvent ? PhoneMessageName(message) : LineMessageName(message);
  if (name == nullptr && kind == EntryKind::Device) name = PhoneMessageName(message);
  return name ? name : std::to_string(message);
}

}  // namespace

std::string Describe(const JournalEntry& e) {
  char head[96];
  std::snprintf(head, sizeof head, "#%llu %s [thread %d %s] ", static_cast<unsigned long long>(e.seq),
                EntryKindName(e.kind), static_cast<int>(e.thread), e.threadName.c_str());
  std::string out = head;
  char body[256];
  switch (e.kind) {
    case EntryKind::Call:
      std::snprintf(body, sizeof body, "%s -> %s", e.exportName.c_str(), ResultText(e.result).c_str());
      out += body;
      if (e.requestId != 0) out += " (request " + std::to_string(e.requestId) + ")";
      break;
    case EntryKind::Completion:
      std::snprintf(body, sizeof body, "request %u -> %s", static_cast<unsigned>(e.requestId),
                    ResultText(e.result).c_str());
      out += body;
      break;
    case EntryKind::LineEvent:
    case EntryKind::PhoneEvent:
      std::snprintf(body, sizeof body, "%s handle=0x%llx call=0x%llx p1=0x%llx p2=0x%llx p3=0x%llx",
                    MessageText(e.kind, e.message).c_str(), static_cast<unsigned long long>(e.handle),
                    static_cast<unsigned long long>(e.call), static_cast<unsigned long long>(e.param1),
                    static_cast<unsigned long long>(e.param2), static_cast<unsigned long long>(e.param3));
      out += body;
      break;
    case EntryKind::Device:
      std::snprintf(body, sizeof body, "%s temp id 0x%llx -> device %u: %s", MessageText(e.kind, e.message).c_str(),
                    static_cast<unsigned long long>(e.param2), static_cast<unsigned>(e.deviceId),
                    ResultText(e.result).c_str());
      out += body;
      break;
    case EntryKind::Breach:
      out += BreachKindName(e.breach);
      out += ": ";
      out += e.text;
      break;
    case EntryKind::Note:
      out += e.text;
      break;
  }
  if (e.lineDevice != 0xFFFFFFFF) out += " [line " + std::to_string(e.lineDevice) + "]";
  if (e.callId != 0) out += " [call " + std::to_string(e.callId) + "]";
  if (e.phoneDevice != 0xFFFFFFFF) out += " [phone " + std::to_string(e.phoneDevice) + "]";
  if (!e.exportName.empty() && e.kind != EntryKind::Call) out += " (inside " + e.exportName + ")";
  return out;
}

namespace {

// The calling thread's id never changes; its name is read again every
// kNameRefresh entries, so a thread that renames itself is seen so soon
// after, without a system call for every entry of a busy thread.
constexpr unsigned kNameRefresh = 64;

struct ThisThread {
  pid_t id = static_cast<pid_t>(gettid());
  std::string name;
  unsigned untilRefresh = 0;

  const std::string& Name() {
    if (untilRefresh-- == 0) {
      untilRefresh = kNameRefresh - 1;
      char text[32] = {};
      name = pthread_getname_np(pthread_self(), text, sizeof text) == 0 ? text : "";
    }
    return name;
  }
};

thread_local ThisThread thisThread;

}  // namespace

uint64_t Journal::Append(JournalEntry&& entry) {
  entry.thread = thisThread.id;
  entry.threadName = thisThread.Name();
  uint64_t seq;
  bool waiting;
  {
    // Every append holds the listener's lock until its entry is in, so the
    // seq taken here is the one the entry gets; the listener hears of the
    // entry before any waiter can see it, so what it prints comes before
    // what a waiter prints next.
    std::lock_guard listenerLock(listenerMutex_);
    entry.seq = nextSeq_++;
    if (listener_) listener_(entry);
    seq = entry.seq;
    std::lock_guard lock(mutex_);
    if (entry.kind == EntryKind::Breach) {
      ++breachCount_;
      if (breaches_.size() < kMaxBreachesKept) breaches_.push_back(entry);
    }
    if (capacity_ == 0 || entries_.size() < capacity_) {
      entries_.push_back(std::move(entry));
    } else {
      entries_[oldest_] = std::move(entry);
      oldest_ = (oldest_ + 1) % entries_.size();
      ++firstSeq_;
    }
    waiting = waiters_ != 0;
  }
  // The entry is in before the wake-up, and no lock of the journal is held
  // across it: a woken waiter finds the entry and does not block at once on
  // an appender's lock.
  if (waiting) appended_.notify_all();
  return seq;
}

std::vector<JournalEntry> Journal::Entries() const {
  std::lock_guard lock(mutex_);
  std::vector<JournalEntry> entries;
  entries.reserve(entries_.size());
  entries.insert(entries.end(), entries_.begin() + ptrdiff_t(oldest_), entries_.end());
  entries.insert(entries.end(), entries_.begin(), entries_.begin() + ptrdiff_t(oldest_));
  return entries;
}

std::vector<JournalEntry> Journal::Breaches() const {
  std::lock_guard lock(mutex_);
  return breaches_;
}

uint64_t Journal::BreachCount() const {
  std::lock_guard lock(mutex_);
  return breachCount_;
}

void Journal::SetCapacity(size_t maxEntries) {
  std::lock_guard lock(mutex_);
  capacity_ = maxEntries;
  Straighten();
  if (capacity_ != 0 && entries_.size() > capacity_) {
    const size_t dropped = entries_.size() - capacity_;
    entries_.erase(entries_.begin(), entries_.begin() + ptrdiff_t(dropped));
    firstSeq_ += dropped;
  }
}

void Journal::Straighten() {
  std::rotate(entries_.begin(), entries_.begin() + ptrdiff_t(oldest_), entries_.end());
  oldest_ = 0;
}

uint64_t Journal::NextSeq() const {
  std::lock_guard lock(mutex_);
  return firstSeq_ + entries_.size();
}

std::optional<JournalEntry> Journal::WaitFor(const std::function<bool(const JournalEntry&)>& match, uint64_t fromSeq,
                                             std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(mutex_);
  uint64_t next = fromSeq;
  // Entries dropped under the capacity bound are skipped.
  const auto scan = [&]() -> std::optional<JournalEntry> {
    if (next < firstSeq_) next = firstSeq_;
    for (; next < firstSeq_ + entries_.size(); ++next) {
      const JournalEntry& e = At(next);
      if (match(e)) return e;
    }
    return std::nullopt;
  };
  for (;;) {
    if (auto found = scan()) return found;
    ++waiters_;
    const std::cv_status woke = appended_.wait_until(lock, deadline);
    --waiters_;
    if (woke == std::cv_status::timeout) return scan();
  }
}

void Journal::SetListener(Listener listener) {
  std::lock_guard listenerLock(listenerMutex_);
  listener_ = std::move(listener);
}

}  // namespace halvo::tapi
