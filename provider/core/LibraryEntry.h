#pragma once
// Entries of the library that code outside the exports uses.
class CTapiApiObject;

// Builds the provider when there is none (creation is serialised); returns 1.
int InitGlobalTSP();
// Appends item to the provider's event queue: 0, the queue owns it; -1 when
// there is no provider, the item stays the caller's.
int QueueEventToGlobalTSP(CTapiApiObject* item);
