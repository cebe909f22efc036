#pragma once
// The table by which the receive thread turns a received message into its
// message object: per message number, whether the object goes to the
// response routing or to the provider's event queue, whether its constructor
// reads the message as received (numbers without a decoder) or the parsed
// copy, and the function that builds it.
//
// Each family of message objects lists its entries in its own function;
// MessageObjectFactory.cpp assembles them.
#include <span>

#include "platform/base/Types.h"
#include "provider/cti/session/queue/ApiObject.h"
#include "provider/cti/wire/JyrMessageView.h"

enum class CtiRoute { Response, Event };

using CtiObjectMaker = CTapiApiObject* (*)(const JyrMessageView& msg);

struct CtiMessageObjectEntry {
  DWORD number;
  CtiRoute route;
  bool readsRaw;
  CtiObjectMaker make;
};

// The entry of a message number, or null when the receiver has no route for it.
const CtiMessageObjectEntry* FindMessageObjectEntry(DWORD number);

// Families.
std::span<const CtiMessageObjectEntry> ProviderSessionObjectEntries();
// Device, line, call and enumeration objects (TypedObjectRouting.cpp).
std::span<const CtiMessageObjectEntry> TypedObjectEntries();

// The numbers of events that are dropped when too large for the receive buffer.
bool IsOversizedEventNumber(DWORD number);
