#pragma once
// Fillers of a line's TAPI capability and status structures. Every filler
// checks dwTotalSize before each write and leaves dwNeededSize at the exact
// size of the complete structure, so one retry with that size succeeds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/LineStructs.h"
#include "provider/lines/caps/DevCapsExtWriter.h"
#include "provider/lines/caps/ExtVersionNegotiation.h"
#include "provider/lines/caps/LineCapsSource.h"

namespace halvo::caps {

// A line's LINEDEVCAPS worked out ahead: the fixed part and the texts as the
// structure holds them, and the values of the device-specific area; filling
// a caller's structure from it allocates nothing.
struct PreparedDevCaps {
  struct Text {
    size_t sizeField;            // offset of the text's {size, offset} pair in LINEDEVCAPS
    std::vector<uint8_t> bytes;  // UTF-16 with its terminator; empty for no text
  };
  LINEDEVCAPS fixed;
  std::array<Text, 4> texts;     // in the order they follow the fixed part
  DevCapsExtSource ext;
  // The complete structure per tier of the device-specific area (empty when
  // it could not be built).
  std::array<std::vector<uint8_t>, kDevCapsTierVersions.size()> images;
};
PreparedDevCaps PrepareDevCaps(const LineCapsSource& line);
// The same without the prepared images: every field written in place.
LONG FillDevCaps(const PreparedDevCaps& line, DWORD extVersion, LINEDEVCAPS* caps);

// LINEDEVCAPS for the line's kind (ordinary, intercom, park/pickup), with the
// device-specific area of the extension version.
LONG GetDevCaps(const PreparedDevCaps& line, DWORD extVersion, LINEDEVCAPS* caps);
LONG GetDevCaps(const LineCapsSource& line, DWORD extVersion, LINEDEVCAPS* caps);
// LINEADDRESSCAPS of the line's only address (id 0).
LONG GetAddressCaps(const LineCapsSource& line, DWORD addressId, DWORD extVersion, LINEADDRESSCAPS* caps);
// The line's complete LINEADDRESSCAPS below extension version 5.0 and from
// it on (empty when it could not be built).
using PreparedAddressCaps = std::array<std::vector<uint8_t>, 2>;
PreparedAddressCaps PrepareAddressCaps(const LineCapsSource& line);
// Answers a caller's structure that holds the complete one from the
// prepared image (the rest of the caller's buffer zeroed, as the fill
// leaves it); false for any other, which the fill then answers.
bool CopyAddressCaps(const PreparedAddressCaps& line, DWORD extVersion, LINEADDRESSCAPS* caps);
// Maps a directory number (UTF-16, at most size bytes) to address id 0.
LONG GetAddressID(const LineCapsSource& line, DWORD* addressId, const WCHAR* address, DWORD size);

// The device-class list the line reports, as the characters handed to the
// text appender (every name NUL-terminated).
std::string DeviceClassList(const LineCapsSource& line);

}  // namespace halvo::caps
