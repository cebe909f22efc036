#pragma once
// A request that carries a new global call handle leaves in two steps
// through the request port: the handle is asked for first, and the request
// that carries it is built and sent from that answer's completion, on the
// event thread. The export that started it returns once the first step has
// left; no lock is held across either send.
#include <functional>

#include "platform/base/Types.h"
#include "provider/cti/wire/CtiHandles.h"

class ICtiRequestPort;

// Runs once: with the new handle, or with null and why none came (the
// server's refusal, or the session's result for a request left unanswered).
using GlobalCallHandleNext = std::function<void(const CtiGlobalCallHandle* handle, DWORD ctiError)>;

// When next may run: after the events the server sent before the handle
// (next acts on a call or line those events may change), or ahead of them
// (next only sends a request for a call no event can know yet).
enum class GlobalCallHandleOrder { AfterQueuedEvents, AheadOfQueuedEvents };

// 0 when the request for the handle left (next then runs exactly once, on
// the event thread), else the port's result (next never runs).
DWORD SendForGlobalCallHandle(ICtiRequestPort& port, GlobalCallHandleNext next,
                              GlobalCallHandleOrder order = GlobalCallHandleOrder::AfterQueuedEvents);
