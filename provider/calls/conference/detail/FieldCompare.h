#pragma once
// Small comparisons and reads the conference handlers share: text fields that may lack their terminator,
// texts that may be absent, and call handles.
#include <cstddef>
#include <cstring>

#include "provider/cti/wire/CtiHandles.h"

namespace halvo::conference::detail {

// A participant's text field, or "" when it fills its room without a terminator.
template <size_t N>
const char* Text(const char (&field)[N]) {
  return strnlen(field, N) < N ? field : "";
}

// Equal texts, an absent text reading as "".
inline bool Same(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : "") == 0; }

inline bool SameHandle(const CtiCallHandle& a, const CtiCallHandle& b) {
  return a.vormelId == b.vormelId && a.callLegId == b.callLegId;
}

}  // namespace halvo::conference::detail
