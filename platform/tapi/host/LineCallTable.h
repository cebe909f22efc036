#pragma once
// The lines the host opened and the calls it learned, with the service's
// rules for the events a provider sends about them: a line event names a line
// that is open (from the moment TSPI_lineOpen is called until TSPI_lineClose
// returns), a call event names a call the host gave a handle to and has not
// closed, and a call that reported LINECALLSTATE_IDLE reports no other state.
//
// The host's handles are numbers that are never used twice in one host: a
// line's htLine is kLineHandleBase plus a count, a call's htCall is its call
// id. Each operation reports the breach it saw, if any; the table has its own lock.
//
// A table can keep only the latest finished lines and calls (closed, or
// whose open or creation failed); an event naming one it no longer keeps is
// still the breach it was, since handles are never used twice.
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "platform/tapi/host/RequestLedger.h"

namespace halvo::tapi {

using CallId = uint32_t;

inline constexpr DWORD kNoDevice = 0xFFFFFFFF;
inline constexpr uintptr_t kLineHandleBase = 0x4C000000;

enum class LinePhase {
  Opening,  // TSPI_lineOpen called, not returned
  Open,
  Closing,  // TSPI_lineClose called, not returned
  Closed,   // closed, or its open failed
};

struct HostLine {
  DWORD deviceId = 0;
  uintptr_t htLine = 0;
  HDRVLINE hdLine = nullptr;
  DWORD version = 0;
  LinePhase phase = LinePhase::Opening;
  LONG openResult = 0;
};

enum class CallOrigin {
  Made,     // created by a request of the host (TSPI_lineMakeCall, a consultation call, ...)
  Offered,  // announced by the provider with LINE_NEWCALL
};

enum class CallPhase {
  Creating,  // the request creating it has not returned
  Live,
  Closing,   // TSPI_lineCloseCall called, not returned
  Closed,    // closed by the host
  Gone,      // its creating request failed: the provider keeps nothing of it
};

struct HostCall {
  CallId id = 0;                      // also its htCall
  HDRVCALL hdCall = nullptr;
  DWORD deviceId = kNoDevice;
  uintptr_t htLine = 0;
  CallOrigin origin = CallOrigin::Made;
  CallPhase phase = CallPhase::Creating;
  DRV_REQUESTID creatingRequest = 0;  // Made calls: the request that created it
  DWORD state = 0;                    // the last LINE_CALLSTATE state; 0 before the first
  DWORD stateParam = 0;               // its dwParam2 (state detail)
  DWORD mediaMode = 0;                // its dwParam3
  bool idleSeen = false;
  unsigned events = 0;
};

const char* LinePhaseName(LinePhase phase);
const char* CallPhaseName(CallPhase phase);
const char* CallOriginName(CallOrigin origin);

// What an event was about, as far as the host knows it.
struct EventSubject {
  DWORD deviceId = kNoDevice;
  CallId call = 0;
  DWORD phoneDevice = kNoDevice;  // a phone request or event: its phone device
};

class LineCallTable {
 public:
  // A line open begins: the line gets its handle before the provider sees it,
  // since events may come before TSPI_lineOpen returns.
  HTAPILINE BeginOpen(DWORD deviceId, DWORD version);
  void EndOpen(HTAPILINE htLine, LONG result, HDRVLINE hdLine);
  // The open (or opening) line of a device.
  std::optional<HostLine> LineOfDevice(DWORD deviceId) const;
  // Marks the line closing; false when the device has no open line.
  bool BeginClose(DWORD deviceId, HostLine* line);
  void EndClose(uintptr_t htLine);

  // A call created by a request on a line: its handle, before the provider sees it.
  HostCall BeginCall(DWORD deviceId, uintptr_t htLine);
  void SetCreatingRequest(CallId id, DRV_REQUESTID request);
  // The creating request returned: pending keeps the call with the handle the
  // provider wrote (a missing handle is a breach); an error forgets it.
  Finding EndCall(CallId id, LONG result, HDRVCALL hdCall);
  // A completion: an error for a request that created calls forgets them.
  void Completed(DRV_REQUESTID request, LONG result);

  // LINE_NEWCALL. refuse: the host answers with no handle. The new call's id,
  // or 0 (refused, or a breach in *finding).
  CallId NewCall(uintptr_t htLine, DWORD_PTR hdCall, DWORD_PTR handleSlot, bool refuse, Finding* finding,
                 EventSubject* subject);

  // Any other line event: checks its line and call, and follows call states.
  Finding Event(uintptr_t htLine, uintptr_t htCall, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3,
                EventSubject* subject);

  // The line's live calls end without TSPI_lineCloseCall (the provider closed
  // the line); returns how many.
  size_t ForgetCalls(DWORD deviceId);

  // TSPI_lineCloseCall begins (false when the call is not live) and ends.
  bool BeginCloseCall(CallId id, HostCall* call);
  void EndCloseCall(CallId id);

  std::optional<HostCall> Call(CallId id) const;
  std::vector<HostLine> Lines() const;
  std::vector<HostCall> Calls() const;
  // Live calls of a device's line, in id order.
  std::vector<CallId> LiveCalls(DWORD deviceId) const;
  // Forgets every line and call (a new start of the provider).
  void Clear();

  // Keeps at most this many finished lines and as many finished calls,
  // dropping the oldest first (0, the default, keeps them all).
  void SetFinishedLimit(size_t limit);
  // Lines and calls kept now.
  size_t LineCount() const;
  size_t CallCount() const;

 private:
  // The line or call has just finished: it joins the finished ones, and the
  // oldest beyond the limit go.
  void LineFinished(uintptr_t htLine);
  void CallFinished(HostCall& call, CallPhase phase);
  // Drops the oldest finished lines and calls beyond the limit.
  void Trim();

  mutable std::mutex mutex_;
  size_t finishedLimit_ = 0;
  std::deque<uintptr_t> finishedLines_;  // oldest first
  std::deque<CallId> finishedCalls_;
  uintptr_t nextLine_ = kLineHandleBase + 1;
  CallId nextCall_ = 1;
  std::map<uintptr_t, HostLine> lines_;  // by htLine
  std::map<CallId, HostCall> calls_;
};

}  // namespace halvo::tapi
