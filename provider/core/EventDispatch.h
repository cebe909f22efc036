#pragma once
// How the worker thread treats a queued item, by ApiID. The event thread's
// routes are in workers/EventRoutes.h.
#include <cstdint>

enum class WorkerDispatchKind {
  CloseCall,       // 311: close a call at the server
  RemoveDevice,    // 315: remove a device that left every group
  DeviceRegister,  // 313: fetch a registered device's lines again
  AddDevice,       // 314: add a device that registered
  RemoveParkDNs,   // 320: remove every park number line
  LineInfo,        // 312: ask the server for a line's own information
  Unknown,
};

WorkerDispatchKind ClassifyWorkerApiId(int32_t apiId);
