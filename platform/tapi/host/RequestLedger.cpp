/*
 * Pairs the return of each asynchronous export with the completion the provider sends for it, and
 * reports where the two disagree. Begin issues an id before the export is called; End and Complete
 * may then come in either order, so each looks at what the other left in the Request. A request is
 * finished once its export failed, or once it is both pending and completed, and only finished
 * ones are dropped under a limit.
 */
#include "platform/tapi/host/RequestLedger.h"

#include <cstdio>

#include "platform/tapi/Names.h"

namespace halvo::tapi {

namespace {

Finding Found(BreachKind kind, const char* format, unsigned id, const std::string& exportName, LONG result) {
  char text[200];
  std::snprintf(text, sizeof text, format, id, exportName.c_str(), ResultText(result).c_str());
  return Finding{kind, text};
}

}  // namespace

DRV_REQUESTID RequestLedger::Begin(const std::string& exportName, DWORD lineDevice, DWORD phoneDevice) {
  std::lock_guard lock(mutex_);
  // Ids run from 1 to 0x7FFFFFFF and start over, so as a LONG an id is neither 0 nor negative like
  // an error. After a wrap, ids still kept are skipped, or a new request would take over an old
  // one's entry.
  do {
    if (last_ >= 0x7FFFFFFF) wrapped_ = true;
    last_ = last_ >= 0x7FFFFFFF ? 1 : last_ + 1;
  } while (requests_.count(last_) != 0);
  Request& r = requests_[last_];
  r.exportName = exportName;
  r.lineDevice = lineDevice;
  r.phoneDevice = phoneDevice;
  return last_;
}

Finding RequestLedger::End(DRV_REQUESTID id, LONG result) {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end()) return {};
  Request& r = it->second;
  r.exportResult = result;
  if (result == static_cast<LONG>(id)) {
    r.state = State::Pending;
    // The completion came before the export returned, and Complete left the finishing to this
    // point.
    if (r.completions > 0) Finished(id);
    return {};
  }
  r.state = State::Failed;
  // r stays valid after Finished: this id is the newest in the queue, and a nonzero limit keeps at
  // least one.
  Finished(id);
  // For request 12, a return of 12 was pending above, 0 or 13 is a breach here, and a negative
  // value is a plain error.
  if (result >= 0) {
    return Found(BreachKind::UnexpectedAsyncResult, "request %u: %s returned %s, neither its request id nor an error",
                 id, r.exportName, result);
  }
  if (r.completions > 0) {
    return Found(BreachKind::CompletionAfterError, "request %u: completed although %s returned %s", id, r.exportName,
                 result);
  }
  return {};
}

Finding RequestLedger::Complete(DRV_REQUESTID id, LONG result) {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(id);
  // With last_ at 7 and no wrap, a missing 5 was issued and dropped, while 9 was never issued.
  // After a wrap, ids above last_ were issued in the earlier round, so the comparison no longer
  // applies.
  if (it == requests_.end() && id >= 1 && (wrapped_ || id <= last_)) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "completion for request %u, which had already finished (completed, or refused by its export) "
                  "and is no longer kept (result %s)",
                  static_cast<unsigned>(id), ResultText(result).c_str());
    return Finding{BreachKind::LateCompletion, text};
  }
  if (it == requests_.end()) {
    char text[160];
    std::snprintf(text, sizeof text, "completion for request %u, which was never issued (result %s)",
                  static_cast<unsigned>(id), ResultText(result).c_str());
    return Finding{BreachKind::UnknownRequest, text};
  }
  Request& r = it->second;
  ++r.completions;
  if (r.completions == 1) r.completionResult = result;
  if (r.completions == 1 && r.state == State::Pending) Finished(id);
  if (r.state == State::Failed) {
    return Found(BreachKind::CompletionAfterError, "request %u: completed although %s returned %s", id, r.exportName,
                 r.exportResult);
  }
  if (r.completions > 1) {
    return Found(BreachKind::CompletedTwice, "request %u of %s completed again (result %s)", id, r.exportName, result);
  }
  return {};
}

std::vector<Finding> RequestLedger::Outstanding() const {
  std::lock_guard lock(mutex_);
  std::vector<Finding> out;
  for (const auto& [id, r] : requests_) {
    // Requests already reported by PendingAtClose are left out, so they do not count as a second
    // breach.
    if (r.state == State::Pending && r.completions == 0 && !r.reportedAtClose) {
      char text[160];
      std::snprintf(text, sizeof text, "request %u of %s was returned as pending and never completed",
                    static_cast<unsigned>(id), r.exportName.c_str());
      out.push_back(Finding{BreachKind::NeverCompleted, text});
    }
  }
  return out;
}

std::vector<Finding> RequestLedger::PendingAtClose(bool phone, DWORD device) {
  std::lock_guard lock(mutex_);
  std::vector<Finding> out;
  for (auto& [id, r] : requests_) {
    if ((phone ? r.phoneDevice : r.lineDevice) != device || r.state != State::Pending || r.completions != 0 ||
        r.reportedAtClose) {
      continue;
    }
    r.reportedAtClose = true;
    char text[200];
    std::snprintf(text, sizeof text, "request %u of %s still pending when the close of %s device %u returned",
                  static_cast<unsigned>(id), r.exportName.c_str(), phone ? "phone" : "line", static_cast<unsigned>(device));
    out.push_back(Finding{BreachKind::PendingAtClose, text});
  }
  return out;
}

bool RequestLedger::Completion(DRV_REQUESTID id, LONG* result) const {
  std::lock_guard lock(mutex_);
  auto it = requests_.find(id);
  if (it == requests_.end() || it->second.completions == 0) return false;
  if (result) *result = it->second.completionResult;
  return true;
}

// Takes effect when the next request finishes. Those that finished while the limit was 0 were not
// queued and stay.
void RequestLedger::SetFinishedLimit(size_t limit) {
  std::lock_guard lock(mutex_);
  finishedLimit_ = limit;
}

size_t RequestLedger::Size() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void RequestLedger::Finished(DRV_REQUESTID id) {
  finished_.push_back(id);
  if (finishedLimit_ == 0) {
    // Nothing is dropped, so nothing needs remembering in order either.
    finished_.clear();
    return;
  }
  while (finished_.size() > finishedLimit_) {
    requests_.erase(finished_.front());
    finished_.pop_front();
  }
}

}  // namespace halvo::tapi
