#pragma once
// The multimedia wave buffer header, byte-exact to its documented layout on
// 64-bit systems (48 bytes), and its flag bits.
#include <cstddef>
#include <cstdint>

#include "platform/base/Types.h"

struct WAVEHDR {
  char* lpData;            // the buffer
  DWORD dwBufferLength;    // its size in bytes
  DWORD dwBytesRecorded;   // bytes of audio in it (input)
  DWORD_PTR dwUser;        // the application's
  DWORD dwFlags;           // WHDR_*
  DWORD dwLoops;           // output loop count
  WAVEHDR* lpNext;         // reserved for the driver
  DWORD_PTR reserved;      // reserved for the driver
};
static_assert(sizeof(WAVEHDR) == 48, "WAVEHDR is 48 bytes");
static_assert(offsetof(WAVEHDR, lpData) == 0 && offsetof(WAVEHDR, dwBufferLength) == 8 &&
                  offsetof(WAVEHDR, dwBytesRecorded) == 12 && offsetof(WAVEHDR, dwUser) == 16 &&
                  offsetof(WAVEHDR, dwFlags) == 24 && offsetof(WAVEHDR, dwLoops) == 28 &&
                  offsetof(WAVEHDR, lpNext) == 32 && offsetof(WAVEHDR, reserved) == 40,
              "WAVEHDR field offsets");

inline constexpr DWORD WHDR_DONE = 0x00000001;       // the driver has finished with the buffer
inline constexpr DWORD WHDR_PREPARED = 0x00000002;   // the buffer was prepared
inline constexpr DWORD WHDR_BEGINLOOP = 0x00000004;  // first buffer of a loop
inline constexpr DWORD WHDR_ENDLOOP = 0x00000008;    // last buffer of a loop
inline constexpr DWORD WHDR_INQUEUE = 0x00000010;    // the buffer is queued
