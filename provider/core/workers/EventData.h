#pragma once
// The data a queued event item carries, read as the event type its ApiID names.
#include "provider/cti/session/queue/ApiObject.h"

template <class Event>
const auto& EventDataOf(const CTapiApiObject* item) {
  return static_cast<const Event*>(item)->m_Data;
}
