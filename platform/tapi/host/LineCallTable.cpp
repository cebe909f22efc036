/*
 * Follows each line from BeginOpen to EndClose and each call from BeginCall or NewCall to its end,
 * and judges the provider's events against those phases. Begin and End methods bracket a call into
 * the provider: the lock is free while it runs, and events arriving meanwhile find their line or
 * call already in the map. Finished entries stay, marked Closed or Gone, so a late event gets a
 * precise breach, until Trim drops the oldest under a limit. The handle counters only grow, which
 * lets Event tell a dropped handle from one never given.
 */
#include "platform/tapi/host/LineCallTable.h"

#include <cstdio>

#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/Names.h"

namespace halvo::tapi {

namespace {

std::string LineMessageText(DWORD message) {
  if (const char* name = LineMessageName(message)) return name;
  return "message " + std::to_string(message);
}

std::string StateText(DWORD state) {
  if (const char* name = CallStateName(state)) return name;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(state));
  return text;
}

std::string Hex(uintptr_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// Messages that only make sense about a call.
bool NeedsCall(DWORD message) {
  return message == LINE_CALLSTATE || message == LINE_CALLINFO || message == LINE_CALLDEVSPECIFIC ||
         message == LINE_CALLDEVSPECIFICFEATURE;
}

}  // namespace

const char* LinePhaseName(LinePhase phase) {
  switch (phase) {
    case LinePhase::Opening: return "opening";
    case LinePhase::Open: return "open";
    case LinePhase::Closing: return "closing";
    case LinePhase::Closed: return "closed";
  }
  return "?";
}

const char* CallPhaseName(CallPhase phase) {
  switch (phase) {
    case CallPhase::Creating: return "creating";
    case CallPhase::Live: return "live";
    case CallPhase::Closing: return "closing";
    case CallPhase::Closed: return "closed";
    case CallPhase::Gone: return "gone";
  }
  return "?";
}

const char* CallOriginName(CallOrigin origin) { return origin == CallOrigin::Made ? "made" : "offered"; }

// The line enters the map as Opening, with hdLine null until EndOpen. The first handle is
// 0x4C000001 and the next 0x4C000002, so reopening a device makes a new line and the old handle
// stays recognisable.
HTAPILINE LineCallTable::BeginOpen(DWORD deviceId, DWORD version) {
  std::lock_guard lock(mutex_);
  HostLine line;
  line.deviceId = deviceId;
  line.htLine = nextLine_++;
  line.version = version;
  lines_[line.htLine] = line;
  return reinterpret_cast<HTAPILINE>(line.htLine);
}

void LineCallTable::EndOpen(HTAPILINE htLine, LONG result, HDRVLINE hdLine) {
  std::lock_guard lock(mutex_);
  auto it = lines_.find(reinterpret_cast<uintptr_t>(htLine));
  if (it == lines_.end()) return;
  it->second.openResult = result;
  if (result == 0) {
    it->second.phase = LinePhase::Open;
    it->second.hdLine = hdLine;
  } else {
    // A failed open ends the line at once. LineFinished only marks and queues it, so the iterator
    // stays valid until Trim.
    LineFinished(it->first);
  }
  Trim();
}

std::optional<HostLine> LineCallTable::LineOfDevice(DWORD deviceId) const {
  std::lock_guard lock(mutex_);
  for (const auto& [handle, line] : lines_) {
    if (line.deviceId == deviceId && line.phase != LinePhase::Closed) return line;
  }
  return std::nullopt;
}

bool LineCallTable::BeginClose(DWORD deviceId, HostLine* out) {
  std::lock_guard lock(mutex_);
  for (auto& [handle, line] : lines_) {
    // Only an Open line qualifies, so a second close that starts while the first is running gets
    // false and *out is left alone.
    if (line.deviceId == deviceId && line.phase == LinePhase::Open) {
      line.phase = LinePhase::Closing;
      *out = line;
      return true;
    }
  }
  return false;
}

void LineCallTable::EndClose(uintptr_t htLine) {
  std::lock_guard lock(mutex_);
  if (lines_.count(htLine) != 0) LineFinished(htLine);
  Trim();
}

HostCall LineCallTable::BeginCall(DWORD deviceId, uintptr_t htLine) {
  std::lock_guard lock(mutex_);
  HostCall call;
  call.id = nextCall_++;
  call.deviceId = deviceId;
  call.htLine = htLine;
  call.origin = CallOrigin::Made;
  calls_[call.id] = call;
  return call;
}

// Has to run before the request's completion reaches Completed, which finds calls by this id, and
// before EndCall, which compares the export's result with it.
void LineCallTable::SetCreatingRequest(CallId id, DRV_REQUESTID request) {
  std::lock_guard lock(mutex_);
  if (auto it = calls_.find(id); it != calls_.end()) it->second.creatingRequest = request;
}

Finding LineCallTable::EndCall(CallId id, LONG result, HDRVCALL hdCall) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(id);
  // An error completion may have marked the call Gone, and Trim dropped it, before the export
  // returned; then nothing is left to judge.
  if (it == calls_.end()) return {};
  HostCall& call = it->second;
  // With creating request 7, only result 7 keeps the call: a negative result is an error, and 0 or
  // 8 is not the pending answer. With no request id set, any result from 0 up keeps it.
  if (result < 0 || (call.creatingRequest != 0 && result != static_cast<LONG>(call.creatingRequest))) {
    CallFinished(call, CallPhase::Gone);
    Trim();
    return {};
  }
  call.hdCall = hdCall;
  // A completion with an error may already have come and taken the call.
  if (call.phase == CallPhase::Creating) call.phase = CallPhase::Live;
  if (hdCall == nullptr) {
    char text[160];
    std::snprintf(text, sizeof text, "call %u: the request creating it returned pending but wrote no call handle",
                  static_cast<unsigned>(id));
    return Finding{BreachKind::NoCallHandle, text};
  }
  return {};
}

void LineCallTable::Completed(DRV_REQUESTID request, LONG result) {
  if (result == 0) return;
  std::lock_guard lock(mutex_);
  for (auto& [id, call] : calls_) {
    // The loop goes on after a match, because one request may have created several calls. Offered
    // calls came from no request, and a Closing call is left for EndCloseCall to finish.
    if (call.creatingRequest == request && call.origin == CallOrigin::Made &&
        (call.phase == CallPhase::Creating || call.phase == CallPhase::Live)) {
      CallFinished(call, CallPhase::Gone);
    }
  }
  // Trim erases from calls_, so it waits until the loop over that map has ended.
  Trim();
}

CallId LineCallTable::NewCall(uintptr_t htLine, DWORD_PTR hdCall, DWORD_PTR handleSlot, bool refuse,
                              Finding* finding, EventSubject* subject) {
  std::lock_guard lock(mutex_);
  auto line = lines_.find(htLine);
  if (line == lines_.end() || line->second.phase == LinePhase::Closed) {
    *finding = Finding{BreachKind::UnknownLine, "LINE_NEWCALL for htLine " + Hex(htLine) + ", which is not an open line"};
    return 0;
  }
  subject->deviceId = line->second.deviceId;
  if (hdCall == 0 || handleSlot == 0) {
    *finding = Finding{BreachKind::BadNewCall, "LINE_NEWCALL on line device " + std::to_string(subject->deviceId) +
                                                   " without " + (hdCall == 0 ? "a call handle" : "a handle slot")};
    return 0;
  }
  for (const auto& [id, call] : calls_) {
    // A handle counts as taken only while its call is Live or Closing; after that the provider may
    // use the value for a new call. A Creating call has no hdCall yet to compare.
    if (call.hdCall == reinterpret_cast<HDRVCALL>(hdCall) &&
        (call.phase == CallPhase::Live || call.phase == CallPhase::Closing)) {
      *finding = Finding{BreachKind::BadNewCall, "LINE_NEWCALL names call handle " + Hex(hdCall) +
                                                     ", which is call " + std::to_string(id) + " already"};
      return 0;
    }
  }
  // Refusal comes after the checks, so a malformed message is reported even when the host would
  // refuse the call. *finding stays untouched here, which tells a refusal from a breach.
  if (refuse) return 0;
  HostCall call;
  call.id = nextCall_++;
  call.hdCall = reinterpret_cast<HDRVCALL>(hdCall);
  call.deviceId = line->second.deviceId;
  call.htLine = htLine;
  call.origin = CallOrigin::Offered;
  call.phase = CallPhase::Live;
  calls_[call.id] = call;
  subject->call = call.id;
  return call.id;
}

Finding LineCallTable::Event(uintptr_t htLine, uintptr_t htCall, DWORD message, DWORD_PTR p1, DWORD_PTR p2,
                             DWORD_PTR p3, EventSubject* subject) {
  std::lock_guard lock(mutex_);
  const std::string what = LineMessageText(message);
  auto line = lines_.find(htLine);
  // Handles between the base and nextLine_ were all given out, so one missing from the map was
  // dropped by Trim or Clear. With nextLine_ at 0x4C000004, a missing 0x4C000002 was once a line,
  // while 0x4C000009 was never given.
  if (line == lines_.end() && htLine > kLineHandleBase && htLine < nextLine_) {
    return Finding{BreachKind::UnknownLine,
                   what + " for htLine " + Hex(htLine) + ", a line closed long ago (no longer kept)"};
  }
  if (line == lines_.end()) {
    return Finding{BreachKind::UnknownLine, what + " for htLine " + Hex(htLine) + ", a handle the host never gave"};
  }
  subject->deviceId = line->second.deviceId;
  if (line->second.phase == LinePhase::Closed) {
    return Finding{BreachKind::UnknownLine, what + " for line device " + std::to_string(subject->deviceId) +
                                                ", which is not open (" +
                                                (line->second.openResult != 0 ? "its open failed" : "closed") + ")"};
  }
  if (htCall == 0) {
    if (NeedsCall(message)) {
      return Finding{BreachKind::UnknownCall, what + " on line device " + std::to_string(subject->deviceId) +
                                                  " with no call handle"};
    }
    return {};
  }
  // Call ids have 32 bits while htCall has pointer width. Without the range check, 0x100000002
  // would be cut to 2 and match call 2.
  auto it = htCall <= UINT32_MAX ? calls_.find(static_cast<CallId>(htCall)) : calls_.end();
  if (it == calls_.end() && htCall < nextCall_) {
    return Finding{BreachKind::ClosedCall,
                   what + " for call " + std::to_string(htCall) + ", which ended long ago (no longer kept)"};
  }
  if (it == calls_.end()) {
    return Finding{BreachKind::UnknownCall, what + " for htCall " + Hex(htCall) + ", a handle the host never gave"};
  }
  HostCall& call = it->second;
  subject->call = call.id;
  // A call belongs to the htLine it was created on, so after a device is reopened its old calls do
  // not match the new handle.
  if (call.htLine != htLine) {
    return Finding{BreachKind::UnknownCall, what + " for call " + std::to_string(call.id) + " of line device " +
                                                std::to_string(call.deviceId) + " sent on line device " +
                                                std::to_string(subject->deviceId)};
  }
  if (call.phase == CallPhase::Closed || call.phase == CallPhase::Gone) {
    return Finding{BreachKind::ClosedCall,
                   what + " for call " + std::to_string(call.id) + ", which is " +
                       (call.phase == CallPhase::Closed ? "closed (TSPI_lineCloseCall returned)"
                                                        : "gone (the request creating it failed)")};
  }
  ++call.events;
  if (message != LINE_CALLSTATE) return {};
  const DWORD state = static_cast<DWORD>(p1);
  Finding found;
  // A repeated IDLE is accepted. A CONNECTED after IDLE is a breach but is still recorded below as
  // the state; idleSeen stays true, so the next state other than IDLE is a breach again.
  if (call.idleSeen && state != LINECALLSTATE_IDLE) {
    found = Finding{BreachKind::StateAfterIdle,
                    "call " + std::to_string(call.id) + " reported " + StateText(state) + " after LINECALLSTATE_IDLE"};
  }
  call.state = state;
  call.stateParam = static_cast<DWORD>(p2);
  call.mediaMode = static_cast<DWORD>(p3);
  if (state == LINECALLSTATE_IDLE) call.idleSeen = true;
  return found;
}

size_t LineCallTable::ForgetCalls(DWORD deviceId) {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (auto& [id, call] : calls_) {
    // Creating and Closing calls are skipped because EndCall and EndCloseCall, still to come,
    // settle them.
    if (call.deviceId == deviceId && call.phase == CallPhase::Live) {
      CallFinished(call, CallPhase::Closed);
      ++n;
    }
  }
  Trim();
  return n;
}

bool LineCallTable::BeginCloseCall(CallId id, HostCall* out) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(id);
  // Moving to Closing under the lock lets just one of two competing closes go ahead; the other
  // gets false.
  if (it == calls_.end() || it->second.phase != CallPhase::Live) return false;
  it->second.phase = CallPhase::Closing;
  *out = it->second;
  return true;
}

void LineCallTable::EndCloseCall(CallId id) {
  std::lock_guard lock(mutex_);
  if (auto it = calls_.find(id); it != calls_.end()) CallFinished(it->second, CallPhase::Closed);
  Trim();
}

std::optional<HostCall> LineCallTable::Call(CallId id) const {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(id);
  if (it == calls_.end()) return std::nullopt;
  return it->second;
}

std::vector<HostLine> LineCallTable::Lines() const {
  std::lock_guard lock(mutex_);
  std::vector<HostLine> out;
  for (const auto& [handle, line] : lines_) out.push_back(line);
  return out;
}

std::vector<HostCall> LineCallTable::Calls() const {
  std::lock_guard lock(mutex_);
  std::vector<HostCall> out;
  for (const auto& [id, call] : calls_) out.push_back(call);
  return out;
}

std::vector<CallId> LineCallTable::LiveCalls(DWORD deviceId) const {
  std::lock_guard lock(mutex_);
  std::vector<CallId> out;
  for (const auto& [id, call] : calls_) {
    if (call.deviceId == deviceId && call.phase == CallPhase::Live) out.push_back(id);
  }
  return out;
}

// The counters are kept, so handles from before the clear are not given again, and an event naming
// one is reported as about an ended line or call. The queues go with the maps, or stale handles
// would count toward the limit.
void LineCallTable::Clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
  calls_.clear();
  finishedLines_.clear();
  finishedCalls_.clear();
}

// Entries that finished while the limit was 0 were not queued, so a limit set later does not drop
// them.
void LineCallTable::SetFinishedLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  finishedLimit_ = limit;
  Trim();
}

size_t LineCallTable::LineCount() const {
  std::lock_guard lock(mutex_);
  return lines_.size();
}

size_t LineCallTable::CallCount() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

void LineCallTable::LineFinished(uintptr_t htLine) {
  HostLine& line = lines_.at(htLine);
  if (line.phase == LinePhase::Closed) return;
  line.phase = LinePhase::Closed;
  if (finishedLimit_ != 0) finishedLines_.push_back(htLine);
}

void LineCallTable::CallFinished(HostCall& call, CallPhase phase) {
  // A call finished a second time takes the new phase but is not queued again, so each queued id
  // stands for one entry in calls_.
  const bool finishedBefore = call.phase == CallPhase::Closed || call.phase == CallPhase::Gone;
  call.phase = phase;
  if (!finishedBefore && finishedLimit_ != 0) finishedCalls_.push_back(call.id);
}

// Runs with mutex_ held. With a limit of 2 and lines finished in the order A, B, C, A is erased.
// Lines and calls are counted separately, and those still in use are not in the queues.
void LineCallTable::Trim() {
  if (finishedLimit_ == 0) return;
  while (finishedLines_.size() > finishedLimit_) {
    lines_.erase(finishedLines_.front());
    finishedLines_.pop_front();
  }
  while (finishedCalls_.size() > finishedLimit_) {
    calls_.erase(finishedCalls_.front());
    finishedCalls_.pop_front();
  }
}

}  // namespace halvo::tapi
