#pragma once
// The asynchronous requests of one provider run and the service's rules for
// them: a request id handed to an export is completed exactly once when the
// export returned it (the completion may come before the export returns), and
// never when the export returned an error, and a request on a line, its calls
// or a phone before the close of that line or phone returns. Each operation
// reports the breach it saw, if any; the ledger has its own lock.
//
// A ledger can keep only the latest finished requests (completed once after
// returning pending, or refused by their export): a completion for one it
// no longer keeps is still a breach, told apart from an id never issued.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/host/Journal.h"

namespace halvo::tapi {

struct Finding {
  BreachKind kind = BreachKind::None;
  std::string text;
};

class RequestLedger {
 public:
  // A fresh id (1 up to 0x7FFFFFFF, then round again) for a call of
  // exportName about the line device or phone device given (0xFFFFFFFF: none).
  DRV_REQUESTID Begin(const std::string& exportName, DWORD lineDevice = 0xFFFFFFFF, DWORD phoneDevice = 0xFFFFFFFF);
  // The export returned result for the request.
  Finding End(DRV_REQUESTID id, LONG result);
  // The provider completed the request with result.
  Finding Complete(DRV_REQUESTID id, LONG result);
  // One NeverCompleted finding for each request still waiting for its
  // completion (except those reported at their close).
  std::vector<Finding> Outstanding() const;
  // The close of the line device (phone false) or phone device returned: one
  // PendingAtClose finding for each of its requests still waiting, each
  // reported once.
  std::vector<Finding> PendingAtClose(bool phone, DWORD device);
  // Whether the request has been completed, and with what result.
  bool Completion(DRV_REQUESTID id, LONG* result) const;

  // Keeps at most this many finished requests, dropping the oldest first
  // (0, the default, keeps them all).
  void SetFinishedLimit(size_t limit);
  // Requests kept now: in flight, pending, and the finished ones kept.
  size_t Size() const;

 private:
  enum class State { InFlight, Pending, Failed };
  struct Request {
    std::string exportName;
    State state = State::InFlight;
    int completions = 0;
    LONG completionResult = 0;
    LONG exportResult = 0;
    DWORD lineDevice = 0xFFFFFFFF;
    DWORD phoneDevice = 0xFFFFFFFF;
    bool reportedAtClose = false;
  };

  // A request that has just finished joins the finished ones; the oldest
  // beyond the limit go.
  void Finished(DRV_REQUESTID id);

  mutable std::mutex mutex_;
  DRV_REQUESTID last_ = 0;
  bool wrapped_ = false;  // every id has been issued once
  std::map<DRV_REQUESTID, Request> requests_;
  size_t finishedLimit_ = 0;
  std::deque<DRV_REQUESTID> finished_;  // oldest first
};

}  // namespace halvo::tapi
