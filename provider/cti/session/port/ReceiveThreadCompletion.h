#pragma once
// A completion the receive thread may run itself, in the event thread's
// place, when that thread is idle and nothing waits in its queue: one fewer
// thread hand-off per answer. Only for a completion that never waits for a
// CTI answer (the receive thread would wait for itself) and takes no lock
// that anyone holds across a CTI exchange. It still never runs beside the
// event thread, nor ahead of anything queued before it.
#include "provider/cti/session/port/ICtiCompletion.h"

class ReceiveThreadCompletion : public ICtiCompletion {
 public:
  // False where this request's ending does not meet the terms above.
  virtual bool MayRunOnReceiveThread() const { return true; }
};
