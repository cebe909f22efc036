#pragma once
// The locked queue of API objects with its auto-reset wake-up event. One
// consumer drains it completely after every wake-up; many producers append.
// The queue owns its items from AddTail until RemoveHead hands them out, and
// frees those it still holds when it is destroyed.
#include <mutex>

#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/queue/CriticalList.h"

class OVQScope;

class CTapiApiQueue : public CCriticalList<CTapiApiObject*> {
 public:
  CTapiApiQueue();
  ~CTapiApiQueue() override;

  // The producers' only way in: the queue owns the item from now on.
  void AddTail(CTapiApiObject* item);
  // For an item that depends on nothing queued before it (a completion that
  // only sends its next request): the consumer takes it before the items
  // appended with AddTail that it has not yet removed.
  void AddAhead(CTapiApiObject* item);
  HANDLE GetWakeUpEvent() const { return m_WakeUpEvent; }

  // The consumer's, over both ways in: items added ahead come first. Where
  // RunNowIfIdle is used, only under the consumer role.
  CTapiApiObject* RemoveHead();
  bool IsEmpty();

  // The consumer role: whoever holds it removes and runs items. The
  // queue's thread holds it while it drains; while that thread is idle,
  // another thread may take it for one item (RunNowIfIdle), so items never
  // run side by side and never pass one queued before them.
  std::unique_lock<std::mutex> TakeConsumerRole() { return std::unique_lock<std::mutex>(m_ConsumerRole); }
  // Under the role: whether RunNowIfIdle may run items; only while the
  // queue's thread runs (an item run after it stopped would outlive it).
  void AllowRunNow(bool allowed) { m_RunNowAllowed = allowed; }
  // Runs run() on the calling thread in the consumer role, when no one
  // holds the role, running is allowed and nothing is queued; false
  // otherwise (nothing ran: queue the item as usual). Never blocks on the
  // consumer.
  template <class Run>
  bool RunNowIfIdle(Run&& run) {
    std::unique_lock<std::mutex> role(m_ConsumerRole, std::try_to_lock);
    if (!role.owns_lock() || !m_RunNowAllowed || !IsEmpty()) return false;
    run();
    return true;
  }
  int32_t GetCount() const { return CCriticalList::GetCount() + m_Ahead.GetCount(); }

  // The trace name of an ApiID ("Unknown PDU Number" for numbers it does not name).
  static const char* GetApiIdName(DWORD apiId);

  // While one lives on a thread, the wake-ups that thread's appends would
  // give are held back and given by Flush or at its end: a thread that
  // appends a run of items wakes each consumer once for the run, not once
  // for every item the consumer has already emptied the queue of. The
  // thread must flush before it waits for anything.
  class WakeDeferral {
   public:
    WakeDeferral();
    ~WakeDeferral();
    WakeDeferral(const WakeDeferral&) = delete;
    WakeDeferral& operator=(const WakeDeferral&) = delete;
    void Flush();
    // Flushes the deferral in force on this thread, if any.
    static void FlushCurrent();

   private:
    friend class CTapiApiQueue;
    // False when the event could not be held (it is then set at once).
    bool Hold(HANDLE event);

    static constexpr size_t kHeld = 4;
    WakeDeferral* m_Outer;
    HANDLE m_Held[kHeld] = {};
    size_t m_Count = 0;
  };

 private:
  // Wakes the consumer for an item that found its lane empty.
  void Wake(OVQScope& scope, int32_t apiId);

  HANDLE m_WakeUpEvent = nullptr;
  CCriticalList<CTapiApiObject*> m_Ahead;
  std::mutex m_ConsumerRole;
  bool m_RunNowAllowed = false;  // under m_ConsumerRole
};
