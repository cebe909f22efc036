// The fake provider's line capabilities and status: every line is line
// (index % 2) of the device "FAKE<index / 2>" with the number 1000 + index,
// named as the real provider names its lines; one address each. Extension
// versions 0x00010000 to 0x000B0000 are offered.
//
// Words of the behaviour:
//   devcaps-overrun   TSPI_lineGetDevCaps writes 8 bytes past the structure
#include <cstring>
#include <string>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "platform/tapi/TspiExports.h"
#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/tests/fake/FakeInternal.h"

// Answers the host's questions about line devices and open lines by filling structures the caller
// allocated. Each query first turns a device id or an open line's handle into a line index, then
// has Begin check the size and reset the fixed part, and only then sets fields. The capability
// queries add their texts through Append, which must come after Begin because it continues from
// the sizes Begin stored. Nothing is kept here between calls; live call counts come from the
// fake's other parts.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kLowestExt = 0x00010000;
constexpr DWORD kHighestExt = 0x000B0000;
constexpr DWORD kPermanentLineBase = 0x800;

// Zeroes the fixed part (keeping dwTotalSize) and appends the texts that fit;
// each text goes with its size/offset pair.
template <class Fixed>
LONG Begin(Fixed* out) {
  // Checked before anything is written, so a structure that is too small is left as it was.
  if (out->dwTotalSize < sizeof(Fixed)) return LINEERR_STRUCTURETOOSMALL;
  const DWORD total = out->dwTotalSize;
  std::memset(out, 0, sizeof(Fixed));
  out->dwTotalSize = total;
  out->dwNeededSize = out->dwUsedSize = sizeof(Fixed);
  return 0;
}

template <class Fixed>
void Append(Fixed* out, const std::u16string& text, DWORD* sizeField, DWORD* offsetField) {
  // Counts the terminating zero too: "1003" takes 5 characters, 10 bytes.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  const DWORD at = out->dwNeededSize;
  // Grows even when the text doesn't fit, so the caller learns the size to allocate for a retry.
  out->dwNeededSize += bytes;
  // The text's size and offset stay 0 from Begin. As the needed size never shrinks, no later text
  // is stored either, even a shorter one.
  if (out->dwNeededSize > out->dwTotalSize) return;
  std::memcpy(reinterpret_cast<uint8_t*>(out) + at, text.c_str(), bytes);
  *sizeField = bytes;
  *offsetField = at;
  out->dwUsedSize = out->dwNeededSize;
}

// Widens char by char, which is enough for the ASCII texts built here.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string CapsAddressNumber(DWORD index) { return std::to_string(1000 + index); }

// An id below the base wraps round to a huge unsigned value, so one comparison rejects both ends:
// with base 4, id 3 gives 0xFFFFFFFF. The index is written even when the answer is false.
bool Enumerated(DWORD deviceId, DWORD* index) {
  *index = deviceId - fake::LineBase();
  return *index < fake::LineCount();
}

}  // namespace

FAKE_EXPORT LONG TSPI_lineNegotiateExtVersion(DWORD deviceId, DWORD, DWORD low, DWORD high, LPDWORD ext) {
  DWORD index;
  if (!Enumerated(deviceId, &index)) return LINEERR_BADDEVICEID;
  // Refuses a reversed range or one that misses the offered versions. Otherwise the highest common
  // version is chosen: 0x00080000 to 0x00200000 gives 0x000B0000.
  if (low > high || high < kLowestExt || low > kHighestExt) return LINEERR_INCOMPATIBLEEXTVERSION;
  *ext = high < kHighestExt ? high : kHighestExt;
  return 0;
}

FAKE_EXPORT LONG TSPI_lineGetDevCaps(DWORD deviceId, DWORD, DWORD ext, LPLINEDEVCAPS caps) {
  DWORD index;
  if (!Enumerated(deviceId, &index)) return LINEERR_BADDEVICEID;
  if (const LONG r = Begin(caps)) return r;
  const DWORD total = caps->dwTotalSize;
  caps->dwPermanentLineID = kPermanentLineBase + index;
  caps->dwStringFormat = STRINGFORMAT_UNICODE;
  caps->dwAddressModes = 1;
  caps->dwNumAddresses = 1;
  caps->dwBearerModes = LINEBEARERMODE_VOICE;
  caps->dwMediaModes = LINEMEDIAMODE_INTERACTIVEVOICE;
  caps->dwMaxNumActiveCalls = 2;
  // Where the extension version shows: the device-specific part's size.
  caps->dwDevSpecificSize = 0;
  // The negotiated version changes this mask: 0x8D from 0x00080000 upwards, 0x0D below it.
  caps->dwLineFeatures = ext >= 0x00080000 ? 0x8D : 0x0D;
  Append(caps, u"Fake provider", &caps->dwProviderInfoSize, &caps->dwProviderInfoOffset);
  // Index 3 becomes "Halvo Line: [FAKE1] (1003)"; indexes 2 and 3 share FAKE1.
  Append(caps, Wide("Halvo Line: [FAKE" + std::to_string(index / 2) + "] (" + CapsAddressNumber(index) + ")"),
         &caps->dwLineNameSize, &caps->dwLineNameOffset);
  // Starts at the caller's total size, not the used size, so the bytes fall outside the structure
  // even when the texts left room.
  if (fake::Misbehaves("devcaps-overrun")) std::memset(reinterpret_cast<uint8_t*>(caps) + total, 0, 8);
  return 0;
}

FAKE_EXPORT LONG TSPI_lineGetAddressCaps(DWORD deviceId, DWORD addressId, DWORD, DWORD, LPLINEADDRESSCAPS caps) {
  DWORD index;
  if (!Enumerated(deviceId, &index)) return LINEERR_BADDEVICEID;
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (const LONG r = Begin(caps)) return r;
  caps->dwLineDeviceID = deviceId;
  caps->dwAddressSharing = 1;
  caps->dwCallStates = 0x1FFF;
  caps->dwMaxNumActiveCalls = 2;
  // The same number that stands in the line's name, so the two agree for each index.
  Append(caps, Wide(CapsAddressNumber(index)), &caps->dwAddressSize, &caps->dwAddressOffset);
  return 0;
}

FAKE_EXPORT LONG TSPI_lineGetLineDevStatus(HDRVLINE hdLine, LPLINEDEVSTATUS status) {
  DWORD index;
  if (!fake::OpenLineIndex(hdLine, &index)) return LINEERR_INVALLINEHANDLE;
  if (const LONG r = Begin(status)) return r;
  status->dwNumOpens = 1;
  status->dwNumActiveCalls = fake::CallsOnLine(index);
  // Fixed at 0x8D whatever extension version was negotiated, unlike the mask in the capabilities.
  status->dwLineFeatures = 0x8D;
  status->dwDevStatusFlags = 5;  // connected, in service
  return 0;
}

FAKE_EXPORT LONG TSPI_lineGetAddressStatus(HDRVLINE hdLine, DWORD addressId, LPLINEADDRESSSTATUS status) {
  DWORD index;
  // The handle is checked before the address, so a bad handle wins when both are wrong.
  if (!fake::OpenLineIndex(hdLine, &index)) return LINEERR_INVALLINEHANDLE;
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (const LONG r = Begin(status)) return r;
  status->dwNumInUse = 1;
  status->dwNumActiveCalls = fake::CallsOnLine(index);
  return 0;
}
