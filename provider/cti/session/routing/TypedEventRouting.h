#pragma once
// The makers and routes of the typed message objects.
#include <new>
#include <span>

#include "provider/cti/session/routing/MessageObjectFactory.h"

// Builds one object; a failed allocation (also of a list inside the object)
// gives null and the message is dropped.
template <class T>
CTapiApiObject* MakeTypedObject(const JyrMessageView& msg) {
  try {
    return new T(msg);
  } catch (...) {
    return nullptr;
  }
}

struct TypedEventRoute {
  DWORD number;
  CtiRoute route;
  CtiObjectMaker make;
};

// The event objects of the provider, device, line and call scopes.
std::span<const TypedEventRoute> TypedEventRoutes();
// Every typed response and event entry (assembled once).
std::span<const CtiMessageObjectEntry> TypedObjectEntries();
