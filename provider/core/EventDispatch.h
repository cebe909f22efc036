#pragma once
// How the event thread and the worker thread treat a queued item, by ApiID.
#include <cstdint>

enum class EventDispatchKind {
  AsyncCompletion,  // 301: a completion decided on another thread
  SyncOnly,         // a response to a request the provider sends only synchronously
  Unsupported,      // an event the provider receives but does not act on
  Unknown,          // no worker
};

EventDispatchKind ClassifyEventApiId(int32_t apiId);

enum class WorkerDispatchKind {
  CloseCall,  // 311: close a call at the server
  Unknown,
};

WorkerDispatchKind ClassifyWorkerApiId(int32_t apiId);
