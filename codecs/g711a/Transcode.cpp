#include "codecs/g711a/Transcode.h"

namespace {

// mu-law magnitude (7 bits) for each A-law magnitude.
constexpr uint8_t kAlawToUlaw[128] = {
    1,  3,  5,  7,  9,  11, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23,    //
    24, 25, 26, 27, 28, 29, 30, 31, 32, 32, 33, 33, 34, 34, 35, 35,    //
    36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 48, 49, 49,    //
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 64,    //
    65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 79,    //
    80, 81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95,    //
    96, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111,
    112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127};

// A-law magnitude plus 1 for each mu-law magnitude.
constexpr uint8_t kUlawToAlaw[128] = {
    1,  1,  2,  2,  3,  3,  4,  4,  5,  5,  6,  6,  7,  7,  8,  8,      //
    9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,    //
    25, 27, 29, 31, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,    //
    46, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62,    //
    64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79,    //
    81, 82, 83, 84, 85, 86, 87, 88, 89, 90, 91, 92, 93, 94, 95, 96,    //
    97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112,
    113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128};

}  // namespace

extern "C" {

void alawToUlaw(uint8_t* destination, const uint8_t* source, DWORD count) {
  if (destination == nullptr || source == nullptr) return;
  for (DWORD i = 0; i < count; ++i) {
    const unsigned a = source[i];
    destination[i] = a >= 0x80 ? static_cast<uint8_t>(0xFF ^ kAlawToUlaw[a ^ 0xD5])
                               : static_cast<uint8_t>(0x7F ^ kAlawToUlaw[a ^ 0x55]);
  }
}

void ulawToAlaw(uint8_t* destination, const uint8_t* source, DWORD count) {
  if (destination == nullptr || source == nullptr) return;
  for (DWORD i = 0; i < count; ++i) {
    const unsigned u = source[i];
    destination[i] = u >= 0x80 ? static_cast<uint8_t>(0xD5 ^ (kUlawToAlaw[0xFF ^ u] - 1))
                               : static_cast<uint8_t>(0x55 ^ (kUlawToAlaw[0x7F ^ u] - 1));
  }
}

}  // extern "C"
