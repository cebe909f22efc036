#pragma once
// What the receive thread does with a frame it cannot read as it is: one
// too large for its buffer, or one that contradicts itself. Decided from
// the bytes alone, so that the rules are tested without a socket.
#include <cstddef>

#include "platform/base/Types.h"
#include "provider/cti/session/routing/MessageObjectFactory.h"

enum class CtiFrameAction {
  kDrop,               // nothing waits for it: dropped with a trace
  kFailRequest,        // fails the request of its sequence number
  kFailProviderOpen,   // fails the provider open waiting for its completion
};

struct CtiFrameDecision {
  CtiFrameAction action = CtiFrameAction::kDrop;
  DWORD sequenceNumber = 0;  // the request to fail
};

// A frame too large for the receive buffer, of which the header and the
// first words of the fixed part were kept (keptLength bytes at kept). A
// response fails its own request, the completion of a provider open fails
// that open, a known large event is dropped. Fewer kept bytes than the
// sequence number needs: dropped.
CtiFrameDecision DecideOversizedFrame(const BYTE* kept, size_t keptLength);

// A frame whose decoder refused it. A response still fails its own request,
// so that no sender waits for nothing; the completion of a provider open and
// every event are dropped.
CtiFrameDecision DecideMalformedFrame(const CtiMessageObjectEntry& entry, const BYTE* raw, size_t length);
