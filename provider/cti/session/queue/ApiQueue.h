#pragma once
// The locked queue of API objects with its auto-reset wake-up event. One
// consumer drains it completely after every wake-up; many producers append.
// The queue owns its items from AddTail until RemoveHead hands them out, and
// frees those it still holds when it is destroyed.
#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/session/queue/CriticalList.h"

class CTapiApiQueue : public CCriticalList<CTapiApiObject*> {
 public:
  CTapiApiQueue();
  ~CTapiApiQueue() override;

  // The producers' only way in: the queue owns the item from now on.
  void AddTail(CTapiApiObject* item);
  HANDLE GetWakeUpEvent() const { return m_WakeUpEvent; }

  // The trace name of an ApiID ("Unknown PDU Number" for numbers it does not name).
  static const char* GetApiIdName(DWORD apiId);

 private:
  HANDLE m_WakeUpEvent = nullptr;
};
