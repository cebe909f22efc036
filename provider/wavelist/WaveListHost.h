#pragma once
// What the legacy wave list needs of the provider: its event queue for the
// wave status event, and the calls that asked for silence detection, reached
// only while they still exist.
#include <cstdint>

#include "platform/base/Types.h"

// The key of a call as the provider's live-call registry knows it; 0 is none.
using WaveCallKey = uintptr_t;
// The device that holds a wave channel; null is none.
using WaveDeviceToken = const void*;

class WaveListHost {
 public:
  virtual ~WaveListHost() = default;
  // Queues the internal wave status event (304) on the provider's event queue.
  virtual void QueueWaveStatusEvent(DWORD deviceId, int32_t direction, int32_t status, WaveCallKey call,
                                    DWORD tickCount) = 0;
  // Runs the call's silence handling when the call is still alive (its
  // reference held across the call); false when it has gone.
  virtual bool SilenceDetectEvent(WaveCallKey call, DWORD tickCount) = 0;
};
