#pragma once
// One of the provider's two consumer threads (the event thread and the worker
// thread): it waits on {stop event, queue wake-up event} with the stop event
// first, drains its queue completely on each wake-up with a catch-all around
// every item, and deletes each item after its dispatch. The thread keeps the
// provider library loaded while it runs; stopping it joins it without a
// time limit, so nothing it uses is freed while it still runs.
#include <atomic>
#include <functional>
#include <string>

#include "platform/base/PlatformThread.h"
#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiQueue.h"

class OVQScope;

struct ProviderQueueThreadTexts {
  const char* threadName;    // "event" or "worker"
  const char* entryScope;    // "QuenfelTSP::EventThreadEntry()"
  const char* loopScope;     // "QuenfelTSP::SignalingLoop()"
  const char* drainScope;    // "QuenfelTSP::ProcessEventQueueUntilEmpty()"
  const char* startScope;    // "CQuenfelTSP::StartEventThread()"
  const char* stopScope;     // "CQuenfelTSP::StopEventThread()"
  const char* exitingText;   // "Event thread exiting."
};

class ProviderQueueThread {
 public:
  using Dispatch = std::function<void(CTapiApiObject* item)>;
  // Runs on the thread before its loop (the event thread's set-up).
  using Hook = std::function<void()>;

  ProviderQueueThread(CTapiApiQueue& queue, const ProviderQueueThreadTexts& texts, Dispatch dispatch,
                      Hook onStart = {}, Hook onExit = {});
  // Stops the thread when it still runs.
  ~ProviderQueueThread();
  ProviderQueueThread(const ProviderQueueThread&) = delete;
  ProviderQueueThread& operator=(const ProviderQueueThread&) = delete;

  // Creates the stop event and the thread; false (traced) when either fails.
  bool Start();
  // Signals the stop event, joins the thread, closes the stop event and
  // deletes the items left in the queue, each handed to leftover first (when
  // given) on the calling thread. Returns 0; a second call traces that the
  // thread is already stopped and returns 0.
  DWORD Stop(const Dispatch& leftover = {});
  bool Running() const { return m_Thread.joinable(); }
  // Drains the queue on the calling thread (what the thread does on a wake-up).
  void Drain();

 private:
  void Body();
  void Loop();

  CTapiApiQueue& m_Queue;
  ProviderQueueThreadTexts m_Texts;
  Dispatch m_Dispatch;
  Hook m_OnStart;
  Hook m_OnExit;
  HANDLE m_StopEvent = nullptr;
  // Seen by the drain between items, so that a producer that never pauses
  // cannot keep the thread from stopping.
  std::atomic<bool> m_Stopping{false};
  halvo::PlatformThread m_Thread;
};
