// The fake provider's lines and calls: a small switch in which line N has
// the number 100000 + 10 N ("100000", "100010", ...), as the first lines of
// the simulator's devices are numbered, so one script drives both. A call to
// the number of another open line is offered there (LINE_NEWCALL, then
// OFFERING) while the caller hears RINGBACK; an answer connects both; hold
// and unhold; a drop idles the dropping call and disconnects, then idles,
// the other. "busy" gives BUSY; any other number rings on.
// Every completion and event leaves from the worker thread. A LINE_NEWCALL
// that the service refuses is offered again at once, up to kNewCallTries times.
//
// Words of the behaviour for these parts:
//   make-no-handle   TSPI_lineMakeCall returns pending without writing the call handle
//   make-fail        TSPI_lineMakeCall completes with LINEERR_INVALLINESTATE (the call goes)
//   status-overrun   TSPI_lineGetCallStatus writes 8 bytes past the structure
//   dial-pending     TSPI_lineDial returns pending and never completes by itself
//   complete-at-close  TSPI_lineClose first completes the line's pending dials
//                    (LINEERR_INVALLINEHANDLE)
//   out-of-service   TSPI_lineOpen answers LINEERR_RESOURCEUNAVAIL, as a provider
//                    without its link to the server does (TSPI_phoneOpen too)
// FakeTsp_Raise(words) raises events on command (see there).
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/Messages.h"
#include "platform/tapi/TspiExports.h"
#include "platform/tapi/host/tests/fake/FakeInternal.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kNewCallTries = 20;
constexpr uintptr_t kLineHandleBase = 0x11AE0000;
constexpr uintptr_t kCallHandleBase = 0xCA110000;

struct Line {
  bool open = false;
  HTAPILINE htLine = nullptr;
  LINEEVENT events = nullptr;
};

struct Call {
  DWORD line = 0;  // index
  HTAPICALL htCall = nullptr;
  DWORD state = 0;
  DWORD mode = 0;
  uintptr_t peer = 0;
  std::u16string caller, called;
  bool inbound = false;
};

struct Switch {
  // A call's events leave under this lock, which TSPI_lineClose and
  // TSPI_lineCloseCall take before the switch's, so no event of the switch's
  // own reaches a line or call after its close returned (the worker could find the line open, then lose the
  // processor to the close before making the callback). Taken before mutex.
  std::mutex delivery;
  std::mutex mutex;
  std::map<DWORD, Line> lines;  // by index
  std::map<uintptr_t, Call> calls;
  uintptr_t nextCall = kCallHandleBase + 1;
  LINEEVENT lastProcedure = nullptr;
  std::multimap<DWORD, DRV_REQUESTID> pendingDials;  // line index -> request
};

Switch& S() {
  static Switch s;
  return s;
}

std::u16string LineNumber(DWORD index) {
  const std::string text = std::to_string(100000 + 10 * static_cast<uint64_t>(index));
  return std::u16string(text.begin(), text.end());
}

// One event of a call, sent with the line's procedure as it is when sent.
struct Event {
  LINEEVENT procedure = nullptr;
  HTAPILINE htLine = nullptr;
  HTAPICALL htCall = nullptr;
  DWORD message = 0;
  DWORD_PTR p1 = 0, p2 = 0, p3 = 0;
};

void Send(const Event& e) {
  if (e.procedure) e.procedure(e.htLine, e.htCall, e.message, e.p1, e.p2, e.p3);
}

// Sets a call's state under the switch's lock and says what to send.
Event StateLocked(Switch& s, uintptr_t hd, DWORD state, DWORD mode = 0) {
  auto it = s.calls.find(hd);
  if (it == s.calls.end()) return {};
  Call& c = it->second;
  c.state = state;
  c.mode = mode;
  const Line& line = s.lines[c.line];
  if (!line.open || c.htCall == nullptr) return {};
  return Event{line.events, line.htLine, c.htCall, LINE_CALLSTATE, state, mode, LINEMEDIAMODE_INTERACTIVEVOICE};
}

void SetState(uintptr_t hd, DWORD state, DWORD mode = 0) {
  std::lock_guard sending(S().delivery);
  Event e;
  {
    std::lock_guard lock(S().mutex);
    e = StateLocked(S(), hd, state, mode);
  }
  Send(e);
}

// LINE_NEWCALL for an offered call; offered again when refused.
void Offer(uintptr_t hd, int tries) {
  Switch& s = S();
  HTAPICALL given = nullptr;
  {
    std::lock_guard sending(s.delivery);
    LINEEVENT procedure;
    HTAPILINE htLine;
    {
      std::lock_guard lock(s.mutex);
      auto it = s.calls.find(hd);
      if (it == s.calls.end()) return;
      const Line& line = s.lines[it->second.line];
      if (!line.open) return;
      procedure = line.events;
      htLine = line.htLine;
    }
    // The service writes its handle inside the callback, on this thread.
    procedure(htLine, nullptr, LINE_NEWCALL, hd, reinterpret_cast<DWORD_PTR>(&given), 0);
    std::lock_guard lock(s.mutex);
    if (auto it = s.calls.find(hd); it != s.calls.end()) it->second.htCall = given;
  }
  if (given == nullptr) {
    if (tries + 1 < kNewCallTries) fake::Post([hd, tries] { Offer(hd, tries + 1); });
    return;
  }
  SetState(hd, LINECALLSTATE_OFFERING, LINEOFFERINGMODE_ACTIVE);
}

uintptr_t NewCall(Switch& s, DWORD line, HTAPICALL htCall, bool inbound, std::u16string caller, std::u16string called) {
  const uintptr_t hd = s.nextCall++;
  Call& c = s.calls[hd];
  c.line = line;
  c.htCall = htCall;
  c.inbound = inbound;
  c.caller = std::move(caller);
  c.called = std::move(called);
  return hd;
}

bool LineIndex(HDRVLINE hdLine, DWORD* index) {
  const auto v = reinterpret_cast<uintptr_t>(hdLine);
  if (v < kLineHandleBase || v >= kLineHandleBase + fake::LineCount()) return false;
  *index = static_cast<DWORD>(v - kLineHandleBase);
  auto it = S().lines.find(*index);
  return it != S().lines.end() && it->second.open;
}

bool FindCall(HDRVCALL hdCall, Call** call) {
  auto it = S().calls.find(reinterpret_cast<uintptr_t>(hdCall));
  if (it == S().calls.end()) return false;
  *call = &it->second;
  return true;
}

// A call request that completes with 0 on the worker, then runs then.
template <class Then>
LONG Request(DRV_REQUESTID id, HDRVCALL hdCall, Then then) {
  {
    std::lock_guard lock(S().mutex);
    Call* c;
    if (!FindCall(hdCall, &c)) return LINEERR_INVALCALLHANDLE;
  }
  const auto hd = reinterpret_cast<uintptr_t>(hdCall);
  fake::Post([id, hd, then] {
    fake::Complete(id, 0);
    then(hd);
  });
  return static_cast<LONG>(id);
}

DWORD FeaturesOf(DWORD state) {
  switch (state) {
    case LINECALLSTATE_OFFERING: return LINECALLFEATURE_ACCEPT | LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP;
    case LINECALLSTATE_ACCEPTED: return LINECALLFEATURE_ANSWER | LINECALLFEATURE_DROP;
    case LINECALLSTATE_CONNECTED: return LINECALLFEATURE_DROP | LINECALLFEATURE_HOLD | LINECALLFEATURE_DIAL;
    case LINECALLSTATE_ONHOLD: return LINECALLFEATURE_DROP | LINECALLFEATURE_UNHOLD;
    case LINECALLSTATE_IDLE: return 0;
    default: return LINECALLFEATURE_DROP;
  }
}

uintptr_t WordNumber(const std::string& word) {
  return static_cast<uintptr_t>(std::strtoull(word.c_str(), nullptr, 0));
}

}  // namespace

namespace fake {

void ResetSwitch() {
  std::lock_guard lock(S().mutex);
  S().lines.clear();
  S().calls.clear();
  S().lastProcedure = nullptr;
  S().pendingDials.clear();
}

}  // namespace fake

// Events on command, from the worker thread:
//   newcall DEVICE [NUMBER]           a call from NUMBER (default "5550100") offered on the line of DEVICE
//   reoffer HDCALL                    LINE_NEWCALL once more for a call the service knows already
//   state HDCALL STATE [MODE]         LINE_CALLSTATE for the call with that driver handle
//   close-line DEVICE                 LINE_CLOSE for the open line of DEVICE
//   event HTLINE HTCALL MSG P1 P2 P3  any line event, through the last line event procedure handed over
// Numbers may be decimal or 0x hexadecimal.
FAKE_EXPORT void FakeTsp_Raise(const char* words) {
  std::istringstream in(words ? words : "");
  std::string verb;
  in >> verb;
  std::vector<std::string> args;
  for (std::string w; in >> w;) args.push_back(w);
  if (verb == "newcall" && !args.empty()) {
    const DWORD index = static_cast<DWORD>(WordNumber(args[0])) - fake::LineBase();
    const std::string from = args.size() > 1 ? args[1] : "5550100";
    uintptr_t hd;
    {
      std::lock_guard lock(S().mutex);
      hd = NewCall(S(), index, nullptr, true, std::u16string(from.begin(), from.end()), LineNumber(index));
    }
    fake::Post([hd] { Offer(hd, 0); });
  } else if (verb == "reoffer" && args.size() == 1) {
    const uintptr_t hd = WordNumber(args[0]);
    fake::Post([hd] { Offer(hd, kNewCallTries - 1); });
  } else if (verb == "close-line" && args.size() == 1) {
    const DWORD index = static_cast<DWORD>(WordNumber(args[0])) - fake::LineBase();
    Event e;
    {
      std::lock_guard lock(S().mutex);
      if (auto it = S().lines.find(index); it != S().lines.end() && it->second.open) {
        e = Event{it->second.events, it->second.htLine, nullptr, LINE_CLOSE, 0, 0, 0};
      }
    }
    fake::Post([e] { Send(e); });
  } else if (verb == "state" && args.size() >= 2) {
    const uintptr_t hd = WordNumber(args[0]);
    const DWORD state = static_cast<DWORD>(WordNumber(args[1]));
    const DWORD mode = args.size() > 2 ? static_cast<DWORD>(WordNumber(args[2])) : 0;
    fake::Post([hd, state, mode] { SetState(hd, state, mode); });
  } else if (verb == "event" && args.size() == 6) {
    Event e;
    {
      std::lock_guard lock(S().mutex);
      e.procedure = S().lastProcedure;
    }
    e.htLine = reinterpret_cast<HTAPILINE>(WordNumber(args[0]));
    e.htCall = reinterpret_cast<HTAPICALL>(WordNumber(args[1]));
    e.message = static_cast<DWORD>(WordNumber(args[2]));
    e.p1 = WordNumber(args[3]);
    e.p2 = WordNumber(args[4]);
    e.p3 = WordNumber(args[5]);
    fake::Post([e] { Send(e); });
  }
}

namespace fake {

bool OpenLineIndex(HDRVLINE hdLine, DWORD* index) {
  std::lock_guard lock(S().mutex);
  return LineIndex(hdLine, index);
}

DWORD CallsOnLine(DWORD index) {
  std::lock_guard lock(S().mutex);
  DWORD n = 0;
  for (const auto& [handle, call] : S().calls) n += call.line == index ? 1 : 0;
  return n;
}

}  // namespace fake

FAKE_EXPORT LONG TSPI_lineOpen(DWORD deviceId, HTAPILINE htLine, LPHDRVLINE hdLine, DWORD, LINEEVENT events) {
  const DWORD index = deviceId - fake::LineBase();
  if (index >= fake::LineCount()) return LINEERR_BADDEVICEID;
  if (fake::Misbehaves("out-of-service")) return LINEERR_RESOURCEUNAVAIL;
  std::lock_guard lock(S().mutex);
  Line& line = S().lines[index];
  if (line.open) return LINEERR_ALLOCATED;
  line = Line{true, htLine, events};
  S().lastProcedure = events;
  *hdLine = reinterpret_cast<HDRVLINE>(kLineHandleBase + index);
  return 0;
}

FAKE_EXPORT LONG TSPI_lineClose(HDRVLINE hdLine) {
  std::lock_guard sending(S().delivery);
  std::lock_guard lock(S().mutex);
  DWORD index;
  if (!LineIndex(hdLine, &index)) return LINEERR_INVALLINEHANDLE;
  S().lines[index].open = false;
  if (fake::Misbehaves("complete-at-close")) {
    const auto [first, last] = S().pendingDials.equal_range(index);
    for (auto it = first; it != last; ++it) fake::Complete(it->second, LINEERR_INVALLINEHANDLE);
    S().pendingDials.erase(first, last);
  }
  for (auto it = S().calls.begin(); it != S().calls.end();) {
    it = it->second.line == index ? S().calls.erase(it) : std::next(it);
  }
  return 0;
}

FAKE_EXPORT LONG TSPI_lineSetStatusMessages(HDRVLINE hdLine, DWORD, DWORD) {
  std::lock_guard lock(S().mutex);
  DWORD index;
  return LineIndex(hdLine, &index) ? 0 : LINEERR_INVALLINEHANDLE;
}

FAKE_EXPORT LONG TSPI_lineMakeCall(DRV_REQUESTID id, HDRVLINE hdLine, HTAPICALL htCall, LPHDRVCALL hdCall,
                                   LPCWSTR destination, DWORD, LPLINECALLPARAMS const) {
  std::u16string called = destination ? destination : u"";
  uintptr_t hd;
  {
    std::lock_guard lock(S().mutex);
    DWORD index;
    if (!LineIndex(hdLine, &index)) return LINEERR_INVALLINEHANDLE;
    hd = NewCall(S(), index, htCall, false, LineNumber(index), called);
  }
  if (!fake::Misbehaves("make-no-handle")) *hdCall = reinterpret_cast<HDRVCALL>(hd);
  if (fake::Misbehaves("make-fail")) {
    fake::Post([id, hd] {
      {
        std::lock_guard lock(S().mutex);
        S().calls.erase(hd);
      }
      fake::Complete(id, LINEERR_INVALLINESTATE);
    });
    return static_cast<LONG>(id);
  }
  fake::Post([id, hd, called] {
    fake::Complete(id, 0);
    SetState(hd, LINECALLSTATE_PROCEEDING);
    if (called == u"busy") return SetState(hd, LINECALLSTATE_BUSY, LINEBUSYMODE_STATION);
    uintptr_t offered = 0;
    {
      std::lock_guard lock(S().mutex);
      Switch& s = S();
      for (const auto& [index, line] : s.lines) {
        if (line.open && LineNumber(index) == called) {
          offered = NewCall(s, index, nullptr, true, LineNumber(s.calls[hd].line), called);
          s.calls[offered].peer = hd;
          s.calls[hd].peer = offered;
        }
      }
    }
    if (offered != 0) Offer(offered, 0);
    SetState(hd, LINECALLSTATE_RINGBACK);
  });
  return static_cast<LONG>(id);
}

FAKE_EXPORT LONG TSPI_lineAnswer(DRV_REQUESTID id, HDRVCALL hdCall, LPCSTR, DWORD) {
  return Request(id, hdCall, [](uintptr_t hd) {
    uintptr_t peer;
    {
      std::lock_guard lock(S().mutex);
      peer = S().calls.count(hd) ? S().calls[hd].peer : 0;
    }
    SetState(hd, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
    if (peer) SetState(peer, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE);
  });
}

FAKE_EXPORT LONG TSPI_lineAccept(DRV_REQUESTID id, HDRVCALL hdCall, LPCSTR, DWORD) {
  return Request(id, hdCall, [](uintptr_t hd) { SetState(hd, LINECALLSTATE_ACCEPTED); });
}

FAKE_EXPORT LONG TSPI_lineDial(DRV_REQUESTID id, HDRVCALL hdCall, LPCWSTR digits, DWORD) {
  if (digits == nullptr) return LINEERR_INVALPOINTER;
  if (fake::Misbehaves("dial-pending")) {
    std::lock_guard lock(S().mutex);
    Call* c;
    if (!FindCall(hdCall, &c)) return LINEERR_INVALCALLHANDLE;
    S().pendingDials.emplace(c->line, id);
    return static_cast<LONG>(id);
  }
  return Request(id, hdCall, [](uintptr_t) {});
}

FAKE_EXPORT LONG TSPI_lineHold(DRV_REQUESTID id, HDRVCALL hdCall) {
  return Request(id, hdCall, [](uintptr_t hd) { SetState(hd, LINECALLSTATE_ONHOLD); });
}

FAKE_EXPORT LONG TSPI_lineUnhold(DRV_REQUESTID id, HDRVCALL hdCall) {
  return Request(id, hdCall, [](uintptr_t hd) { SetState(hd, LINECALLSTATE_CONNECTED, LINECONNECTEDMODE_ACTIVE); });
}

FAKE_EXPORT LONG TSPI_lineDrop(DRV_REQUESTID id, HDRVCALL hdCall, LPCSTR, DWORD) {
  return Request(id, hdCall, [](uintptr_t hd) {
    uintptr_t peer;
    {
      std::lock_guard lock(S().mutex);
      peer = S().calls.count(hd) ? S().calls[hd].peer : 0;
      if (peer && S().calls.count(peer)) S().calls[peer].peer = 0;
      if (S().calls.count(hd)) S().calls[hd].peer = 0;
    }
    SetState(hd, LINECALLSTATE_IDLE);
    if (peer) {
      SetState(peer, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL);
      SetState(peer, LINECALLSTATE_IDLE);
    }
  });
}

FAKE_EXPORT LONG TSPI_lineCloseCall(HDRVCALL hdCall) {
  const auto hd = reinterpret_cast<uintptr_t>(hdCall);
  uintptr_t peer = 0;
  {
    // As at a line's close: an event of the call that the worker has taken
    // from the switch leaves before the call goes, never after this returns.
    std::lock_guard sending(S().delivery);
    std::lock_guard lock(S().mutex);
    Call* c;
    if (!FindCall(hdCall, &c)) return LINEERR_INVALCALLHANDLE;
    if (c->state != LINECALLSTATE_IDLE) peer = c->peer;
    if (peer && S().calls.count(peer)) S().calls[peer].peer = 0;
    S().calls.erase(hd);
  }
  if (peer) fake::Post([peer] { SetState(peer, LINECALLSTATE_DISCONNECTED, LINEDISCONNECTMODE_NORMAL); });
  return 0;
}

namespace {

// The call a structure request names, with the structure's fixed part
// cleared (its total size kept); 0 or the error to answer.
template <class T>
LONG Prepare(HDRVCALL hdCall, T* out, Call** call) {
  if (!FindCall(hdCall, call)) return LINEERR_INVALCALLHANDLE;
  if (out->dwTotalSize < sizeof(T)) return LINEERR_STRUCTURETOOSMALL;
  const DWORD total = out->dwTotalSize;
  std::memset(out, 0, sizeof(T));
  out->dwTotalSize = total;
  return 0;
}

}  // namespace

FAKE_EXPORT LONG TSPI_lineGetCallStatus(HDRVCALL hdCall, LPLINECALLSTATUS status) {
  std::lock_guard lock(S().mutex);
  Call* c;
  if (const LONG r = Prepare(hdCall, status, &c)) return r;
  const DWORD total = status->dwTotalSize;
  status->dwNeededSize = status->dwUsedSize = sizeof(LINECALLSTATUS);
  status->dwCallState = c->state;
  status->dwCallStateMode = c->mode;
  status->dwCallPrivilege = LINECALLPRIVILEGE_OWNER;
  status->dwCallFeatures = FeaturesOf(c->state);
  if (fake::Misbehaves("status-overrun")) std::memset(reinterpret_cast<uint8_t*>(status) + total, 0, 8);
  return 0;
}

FAKE_EXPORT LONG TSPI_lineGetCallInfo(HDRVCALL hdCall, LPLINECALLINFO info) {
  std::lock_guard lock(S().mutex);
  Call* c;
  if (const LONG r = Prepare(hdCall, info, &c)) return r;
  const DWORD total = info->dwTotalSize;
  info->dwLineDeviceID = fake::LineBase() + c->line;
  info->dwBearerMode = LINEBEARERMODE_VOICE;
  info->dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  info->dwCallID = static_cast<DWORD>(reinterpret_cast<uintptr_t>(hdCall) - kCallHandleBase);
  info->dwCallStates = 0x1FFF;
  info->dwOrigin = c->inbound ? LINECALLORIGIN_INTERNAL : LINECALLORIGIN_OUTBOUND;
  info->dwReason = LINECALLREASON_DIRECT;
  // The caller's number as UTF-16 with its terminator, when it fits.
  const DWORD bytes = static_cast<DWORD>((c->caller.size() + 1) * sizeof(char16_t));
  info->dwNeededSize = sizeof(LINECALLINFO) + bytes;
  info->dwUsedSize = sizeof(LINECALLINFO);
  info->dwCallerIDFlags = LINECALLPARTYID_ADDRESS;
  if (total >= info->dwNeededSize) {
    info->dwCallerIDSize = bytes;
    info->dwCallerIDOffset = sizeof(LINECALLINFO);
    std::memcpy(reinterpret_cast<uint8_t*>(info) + sizeof(LINECALLINFO), c->caller.c_str(), bytes);
    info->dwUsedSize = info->dwNeededSize;
  }
  return 0;
}

// Transfer and conference set-ups: each new call lives on the line of the
// call (or line) the request names, with the handle the service gave.
namespace {

// A new call beside an existing one; 0 when the existing one is unknown.
uintptr_t CallBeside(HDRVCALL hdCall, HTAPICALL htNew) {
  Call* c;
  if (!FindCall(hdCall, &c)) return 0;
  return NewCall(S(), c->line, htNew, false, LineNumber(c->line), u"");
}

}  // namespace

FAKE_EXPORT LONG TSPI_lineSetupTransfer(DRV_REQUESTID id, HDRVCALL hdCall, HTAPICALL htConsult,
                                        LPHDRVCALL lphdConsult, LPLINECALLPARAMS const) {
  uintptr_t consult;
  {
    std::lock_guard lock(S().mutex);
    if ((consult = CallBeside(hdCall, htConsult)) == 0) return LINEERR_INVALCALLHANDLE;
  }
  *lphdConsult = reinterpret_cast<HDRVCALL>(consult);
  const auto hd = reinterpret_cast<uintptr_t>(hdCall);
  fake::Post([id, hd, consult] {
    fake::Complete(id, 0);
    SetState(hd, LINECALLSTATE_ONHOLDPENDTRANSFER);
    SetState(consult, LINECALLSTATE_DIALTONE);
  });
  return static_cast<LONG>(id);
}

FAKE_EXPORT LONG TSPI_lineCompleteTransfer(DRV_REQUESTID id, HDRVCALL hdCall, HDRVCALL hdConsult, HTAPICALL htConf,
                                           LPHDRVCALL lphdConf, DWORD mode) {
  uintptr_t conference = 0;
  {
    std::lock_guard lock(S().mutex);
    Call* c;
    if (!FindCall(hdConsult, &c)) return LINEERR_INVALCONSULTCALLHANDLE;
    if (mode == LINETRANSFERMODE_CONFERENCE && (conference = CallBeside(hdCall, htConf)) == 0) {
      return LINEERR_INVALCALLHANDLE;
    }
    if (mode != LINETRANSFERMODE_CONFERENCE && !FindCall(hdCall, &c)) return LINEERR_INVALCALLHANDLE;
  }
  if (conference != 0) *lphdConf = reinterpret_cast<HDRVCALL>(conference);
  const auto hd = reinterpret_cast<uintptr_t>(hdCall), consult = reinterpret_cast<uintptr_t>(hdConsult);
  fake::Post([id, hd, consult, conference] {
    fake::Complete(id, 0);
    const DWORD state = conference != 0 ? LINECALLSTATE_CONFERENCED : LINECALLSTATE_IDLE;
    if (conference != 0) SetState(conference, LINECALLSTATE_CONNECTED);
    SetState(hd, state);
    SetState(consult, state);
  });
  return static_cast<LONG>(id);
}

FAKE_EXPORT LONG TSPI_lineSetupConference(DRV_REQUESTID id, HDRVCALL hdCall, HDRVLINE hdLine, HTAPICALL htConf,
                                          LPHDRVCALL lphdConf, HTAPICALL htConsult, LPHDRVCALL lphdConsult, DWORD,
                                          LPLINECALLPARAMS const) {
  uintptr_t conference, consult;
  {
    std::lock_guard lock(S().mutex);
    DWORD index;
    Call* c;
    if (hdCall != nullptr) {
      if (!FindCall(hdCall, &c)) return LINEERR_INVALCALLHANDLE;
      index = c->line;
    } else if (!LineIndex(hdLine, &index)) {
      return LINEERR_INVALLINEHANDLE;
    }
    conference = NewCall(S(), index, htConf, false, LineNumber(index), u"");
    consult = NewCall(S(), index, htConsult, false, LineNumber(index), u"");
  }
  *lphdConf = reinterpret_cast<HDRVCALL>(conference);
  *lphdConsult = reinterpret_cast<HDRVCALL>(consult);
  const auto hd = reinterpret_cast<uintptr_t>(hdCall);
  fake::Post([id, hd, conference, consult] {
    fake::Complete(id, 0);
    SetState(conference, LINECALLSTATE_ONHOLDPENDCONF);
    if (hd != 0) SetState(hd, LINECALLSTATE_CONFERENCED);
    SetState(consult, LINECALLSTATE_DIALTONE);
  });
  return static_cast<LONG>(id);
}
