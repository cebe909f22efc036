#pragma once
// A fixed-size text field of a received record, as a C string.
#include <cstddef>
#include <cstring>

namespace halvo::wire {

// The field when its text ends inside the field, else "": a record whose
// field is full to the last byte carries no terminated text to read.
template <std::size_t N>
const char* TerminatedText(const char (&field)[N]) {
  return ::strnlen(field, N) < N ? field : "";
}

}  // namespace halvo::wire
