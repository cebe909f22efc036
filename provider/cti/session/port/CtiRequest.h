#pragma once
// One built CTI request, ready to go: the whole message, header first. The
// session that sends it writes its length and sequence number; nothing else
// in it changes after it was built.
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/base/Types.h"

struct CtiRequest {
  CtiRequest() = default;
  CtiRequest(DWORD number, std::vector<BYTE> bytes) : messageNumber(number), message(std::move(bytes)) {}

  // The request's message number (for traces and for failures that name it).
  DWORD messageNumber = 0;
  std::vector<BYTE> message;
};
