#pragma once
// What a provider that lets another thread run an event in its event
// thread's place offers the session (see CTapiApiQueue::RunNowIfIdle).
class CTapiApiObject;

class IEventRunNow {
 public:
  // Processes the item at once on the calling thread when the event thread
  // is idle and nothing waits in its queue; false when it did not. The
  // caller owns the item either way (it frees one that ran, and queues one
  // that did not).
  virtual bool ProcessEventNowIfIdle(CTapiApiObject* item) = 0;

 protected:
  ~IEventRunNow() = default;
};
