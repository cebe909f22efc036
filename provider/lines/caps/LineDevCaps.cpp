/*
 * Builds the LINEDEVCAPS and LINEADDRESSCAPS answers for a line out of plain LineCapsSource
 * values, and matches a directory number to address id 0. Device capabilities take two stages:
 * PrepareTexts works out the fixed part and the UTF-16 texts, then FillDevCaps lays them into a
 * buffer. PrepareDevCaps runs that fill in advance to keep one finished image per extension tier,
 * which GetDevCaps copies when the caller's buffer can hold it. Address capabilities work alike,
 * with GetAddressCaps as the fill and CopyAddressCaps as the copy, but there the caller has to
 * fall back to the fill itself.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/VarStruct.h"
#include "provider/cti/wire/CtiDeviceTypes.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/lines/caps/DevCapsExtWriter.h"
#include "provider/lines/caps/LineCapsWriters.h"

namespace halvo::caps {
namespace {

constexpr DWORD kDevCapsFixedSize = sizeof(LINEDEVCAPS);
constexpr DWORD kAddressCapsFixedSize = sizeof(LINEADDRESSCAPS);
constexpr DWORD kClosedrop = 0x20;

// Zeroes the caller's buffer, keeps dwTotalSize and starts dwNeededSize at
// the fixed size. False (nothing written) for a buffer too small to hold
// even the three size words.
bool StartStructure(void* structure, DWORD fixedSize) {
  auto* header = static_cast<VARSTRUCTHEADER*>(structure);
  const DWORD total = header->dwTotalSize;
  if (total < sizeof(VARSTRUCTHEADER)) return false;
  // The memset also covers dwTotalSize, which is why it is saved first and put back.
  std::memset(structure, 0, total);
  header->dwTotalSize = total;
  header->dwNeededSize = fixedSize;
  header->dwUsedSize = 0;
  return true;
}

// Appends one text as UTF-16 (with a terminating NUL character) behind the
// write position; counts only when position is null. dwNeededSize grows by
// the text's size, saturating; nothing is written past dwTotalSize.
void AppendText(void* structure, DWORD* offset, DWORD* size, std::string_view text, uint8_t** position) {
  auto* header = static_cast<VARSTRUCTHEADER*>(structure);
  // Counting only: the pair may lie past dwTotalSize, so it is not touched.
  if (position != nullptr && offset != nullptr && size != nullptr) *offset = *size = 0;
  if (text.empty()) return;
  // Each byte of the text is counted as one UTF-16 unit, plus two bytes for the terminator: "1001"
  // takes 4 * 2 + 2 = 10 bytes. Multi-byte UTF-8 is counted high, but equally in the counting and
  // the writing pass, so both reach the same dwNeededSize.
  const uint64_t itemSize = uint64_t{text.size()} * 2 + 2;
  const uint64_t needed = uint64_t{header->dwNeededSize} + itemSize;
  header->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
  // dwNeededSize already includes the texts left out before, so once one text misses the buffer
  // every later one misses it too, even a shorter one. The texts present are therefore an unbroken
  // run from the first.
  if (position == nullptr || offset == nullptr || size == nullptr || needed > header->dwTotalSize) return;
  const uint64_t at = static_cast<uint64_t>(*position - static_cast<uint8_t*>(structure));
  if (at + itemSize > header->dwTotalSize) return;
  uint8_t* out = *position;
  // The zeroing supplies the high byte of each ASCII unit, the terminator and the slack behind
  // multi-byte text: a lone two-byte character reserves 6 bytes, uses one unit and leaves two NUL
  // units.
  std::memset(out, 0, itemSize);
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (size_t i = 0; i < text.size(); ++i) out[2 * i] = static_cast<uint8_t>(text[i]);
  } else {
    // UTF-8 never gives more UTF-16 units than bytes, so the text fits the item.
    const std::u16string wide = halvo::Utf8ToUtf16(text);
    std::memcpy(out, wide.data(), std::min(wide.size(), text.size()) * sizeof(char16_t));
  }
  *offset = static_cast<DWORD>(at);
  *size = static_cast<DWORD>(itemSize);
  *position += itemSize;
}

// A text as the UTF-16 bytes the structure holds, with its terminating NUL
// character; nothing for an empty text.
std::vector<uint8_t> Wide(std::string_view text) {
  std::vector<uint8_t> bytes;
  if (text.empty()) return bytes;
  const std::u16string wide = halvo::Utf8ToUtf16(text);
  // Sized by the converted units and not by the UTF-8 bytes as in AppendText: a lone two-byte
  // character gives (1 + 1) * 2 = 4 bytes here.
  bytes.resize((wide.size() + 1) * 2, 0);
  std::memcpy(bytes.data(), wide.data(), wide.size() * 2);
  return bytes;
}

// Derives dwUsedSize from where the write position ended; a text that did not fit never moved the
// position and so is not counted.
void FinishUsed(void* structure, const uint8_t* position) {
  auto* header = static_cast<VARSTRUCTHEADER*>(structure);
  header->dwUsedSize = static_cast<DWORD>(position - static_cast<const uint8_t*>(structure));
}

// FillOrdinaryFixed stops early for such a line, so its answer mode, tone and digit modes and
// active-call maximum stay zero.
bool IsUnregisteredRoutePoint(const LineCapsSource& line) {
  return line.deviceType == kDeviceTypeRoutePoint && !line.mediaRegisteredPerCall;
}

// The fields every line that is not an unregistered route point shares.
void FillCallHandlingFields(const LineCapsSource& line, LINEDEVCAPS* caps) {
  // Adds to dwMediaModes, so the base value must be set before the call: a CTI port ends with 0x4
  // | 0x8 = 0xC.
  if (line.openMode == kOpenModeFirstParty || line.deviceType == kDeviceTypeCtiPort ||
      line.deviceType == kDeviceTypeRoutePoint) {
    caps->dwMediaModes |= 0x8;  // automated voice
  }
  caps->dwGenerateToneModes = 0x8;  // beep
  caps->dwGenerateDigitModes = 0x2;  // DTMF
  caps->dwMonitorDigitModes = 0x2;
  // CTI ports and route points report close-drop, except that a CTI port opened in third-party
  // mode goes back to 0. Other device types keep the zero of the cleared structure.
  if (line.deviceType == kDeviceTypeCtiPort || line.deviceType == kDeviceTypeRoutePoint) {
    caps->dwDevCapFlags = kClosedrop;
    if (line.deviceType == kDeviceTypeCtiPort && line.openMode == kOpenModeThirdParty) caps->dwDevCapFlags = 0;
  }
}

// Works in layers: base values for both kinds, an exit for unregistered route points, the shared
// call handling, then the values in which intercom and ordinary lines differ. It expects a zeroed
// structure, because an early return leaves the remaining fields untouched.
void FillOrdinaryFixed(const LineCapsSource& line, LINEDEVCAPS* caps, bool intercom) {
  caps->dwPermanentLineID = line.permanentLineId;
  caps->dwStringFormat = 1;
  caps->dwAddressModes = 1;
  caps->dwNumAddresses = 1;
  caps->dwBearerModes = 3;
  caps->dwMediaModes = 0x4;
  caps->dwRingModes = intercom ? 0 : 1;
  caps->dwLineStates = intercom ? 0x20EC0 : 0x6F2;
  caps->dwLineFeatures = intercom ? 0 : 0x84;
  if (IsUnregisteredRoutePoint(line)) {
    caps->dwDevCapFlags = kClosedrop;
    return;
  }
  FillCallHandlingFields(line, caps);
  if (intercom) {
    caps->dwAnswerMode = 0x1;
    caps->dwMaxNumActiveCalls = 1;
    caps->dwLineFeatures = 0x9;
    return;
  }
  caps->dwAnswerMode = HasNoAnswerKey(line.deviceType) ? 0x1 : 0x4;
  // A route point that gets this far registers its media per call and reports the line's own call
  // maximum; other devices report one active call.
  caps->dwMaxNumActiveCalls = line.deviceType == kDeviceTypeRoutePoint ? line.maxCalls : 1;
  // With these additions an ordinary line reports states 0x6F2 | 0x20800 = 0x20EF2 and features
  // 0x84 | 0x9 = 0x8D, while an unregistered route point has already left with 0x6F2 and 0x84.
  caps->dwLineStates |= 0x20800;  // NUMCALLS, DEVSPECIFIC
  caps->dwLineFeatures |= 0x9;    // DEVSPECIFIC, MAKECALL
}

// Takes no account of device type or open mode. Line features, answer mode and the tone and digit
// modes stay at the zero the caller put there.
void FillParkPickupFixed(const LineCapsSource& line, LINEDEVCAPS* caps) {
  caps->dwPermanentLineID = line.permanentLineId;
  caps->dwStringFormat = 1;
  caps->dwAddressModes = 1;
  caps->dwNumAddresses = 1;
  caps->dwBearerModes = 3;
  caps->dwMediaModes = 0x4;
  caps->dwMaxNumActiveCalls = line.maxCalls;
  caps->dwLineStates = 0x20EC0;
}

}  // namespace

// The s suffix keeps the NULs inside the literals; a plain char pointer would end at the first
// one. The text writers add one more terminator, so the list ends in two: "tapi/line" is 10
// characters here and 11 in the structure, 22 bytes. The kind is tested before the device type, so
// park and pickup lines list no phone or wave class whatever their device.
std::string DeviceClassList(const LineCapsSource& line) {
  using namespace std::string_literals;
  if (IsParkOrPickup(line.kind)) return "tapi/line\0"s;
  if (line.deviceType == kDeviceTypeCtiPort) {
    return line.rtpMediaPath ? "tapi/line\0tapi/phone\0halvowave/in\0halvowave/out\0"s
                             : "tapi/line\0tapi/phone\0wave/in\0wave/out\0"s;
  }
  return "tapi/line\0tapi/phone\0"s;
}

namespace {

// The fixed part and the texts, without the images.
PreparedDevCaps PrepareTexts(const LineCapsSource& line) {
  PreparedDevCaps prepared;
  LINEDEVCAPS& fixed = prepared.fixed;
  std::memset(&fixed, 0, sizeof(fixed));
  const bool parkOrPickup = IsParkOrPickup(line.kind);
  if (parkOrPickup) {
    FillParkPickupFixed(line, &fixed);
  } else {
    FillOrdinaryFixed(line, &fixed, line.kind == LineKind::Intercom);
  }
  // The instance suffix is right-aligned in three columns.
  std::string providerInfo = "HalvoTSP";
  // A suffix "1" gets two spaces in front and "12" gets one; three or more characters go in whole.
  // The test also keeps the unsigned subtraction from wrapping.
  if (line.instanceSuffix.size() < 3) providerInfo.append(3 - line.instanceSuffix.size(), ' ');
  providerInfo += line.instanceSuffix;
  providerInfo += ".TSP: Halvo IP PBX Service Provider Ver. ";
  providerInfo += line.productVersion;
  // Park and pickup lines show a fixed device name, and the source's own deviceName is ignored for
  // them.
  const std::string deviceName =
      line.kind == LineKind::ParkDn ? "CtiParkDevice"
      : line.kind == LineKind::PickupGroup ? "CtiCallPickupDevice"
                                           : line.deviceName;
  const std::string lineName = "Halvo Line: [" + deviceName + "] (" + line.dn + ")";
  const std::string classes = DeviceClassList(line);
  using Pair = PreparedDevCaps::Text;
  const Pair provider{offsetof(LINEDEVCAPS, dwProviderInfoSize), Wide(providerInfo)};
  const Pair sw{offsetof(LINEDEVCAPS, dwSwitchInfoSize), Wide(line.serverVersion)};
  const Pair name{offsetof(LINEDEVCAPS, dwLineNameSize), Wide(lineName)};
  const Pair cls{offsetof(LINEDEVCAPS, dwDeviceClassesSize), Wide(classes)};
  // The order decides which text is lost first in a short buffer, since FillDevCaps stops at the
  // first one that does not fit: park and pickup lines lose the device classes first, other lines
  // the server version.
  if (parkOrPickup) {
    prepared.texts = {provider, sw, name, cls};
  } else {
    prepared.texts = {provider, cls, name, sw};
  }
  prepared.ext = line.ext;
  return prepared;
}

}  // namespace

PreparedDevCaps PrepareDevCaps(const LineCapsSource& line) {
  // FillDevCaps does not read the images, so it can run on this object while they are still being
  // built.
  PreparedDevCaps prepared = PrepareTexts(line);
  // The whole structure as each tier of the device-specific area gives it;
  // a caller's buffer that holds it all gets a copy.
  for (size_t tier = 0; tier < kDevCapsTierVersions.size(); ++tier) {
    // A total of just the three size words makes the first fill report dwNeededSize and nothing
    // else; the second fill then gets a buffer of exactly that size.
    LINEDEVCAPS probe{};
    probe.dwTotalSize = sizeof(VARSTRUCTHEADER);
    FillDevCaps(prepared, kDevCapsTierVersions[tier], &probe);
    std::vector<uint8_t>& image = prepared.images[tier];
    image.assign(probe.dwNeededSize, 0);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(image.data());
    caps->dwTotalSize = probe.dwNeededSize;
    // An image is kept only if the fill succeeded and used every byte. An empty one sends
    // GetDevCaps to the field-by-field fill on each call.
    if (FillDevCaps(prepared, kDevCapsTierVersions[tier], caps) != 0 || caps->dwUsedSize != image.size()) {
      image.clear();
    }
  }
  return prepared;
}

LONG GetDevCaps(const PreparedDevCaps& line, DWORD extVersion, LINEDEVCAPS* caps) {
  if (caps == nullptr) return LINEERR_OPERATIONFAILED;
  const std::vector<uint8_t>& image = line.images[DevCapsTierOf(extVersion)];
  if (!image.empty() && caps->dwTotalSize >= image.size()) {
    // The image holds its own size in dwTotalSize, so the caller's value is put back after the
    // copy. Bytes behind the image are left alone, unlike in CopyAddressCaps.
    const DWORD total = caps->dwTotalSize;
    std::memcpy(caps, image.data(), image.size());
    caps->dwTotalSize = total;
    return 0;
  }
  return FillDevCaps(line, extVersion, caps);
}

LONG FillDevCaps(const PreparedDevCaps& line, DWORD extVersion, LINEDEVCAPS* caps) {
  if (caps == nullptr) return LINEERR_OPERATIONFAILED;
  const DWORD total = caps->dwTotalSize;
  if (total < sizeof(VARSTRUCTHEADER)) return LINEERR_STRUCTURETOOSMALL;
  uint64_t needed = kDevCapsFixedSize;
  for (const PreparedDevCaps::Text& text : line.texts) needed += text.bytes.size();
  if (total < kDevCapsFixedSize) {
    // Nothing but the sizes: the whole size at once, so one retry is enough.
    std::memset(caps, 0, total);
    caps->dwTotalSize = total;
    caps->dwUsedSize = 0;
    caps->dwNeededSize = kDevCapsFixedSize;
    for (const PreparedDevCaps::Text& text : line.texts) {
      caps->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{caps->dwNeededSize} + text.bytes.size(),
                                                                 0xFFFFFFFFu));
    }
    // Passing true asks for counting alone, as the buffer ends before the fixed part does.
    FillInLINEDEVCAPS_Ext(line.ext, extVersion, caps, true);
    return LINEERR_STRUCTURETOOSMALL;
  }
  // Only what the structure holds is written: the fixed part, then the texts
  // while they fit; the caller's bytes behind them stay as they were.
  std::memcpy(caps, &line.fixed, kDevCapsFixedSize);
  caps->dwTotalSize = total;
  auto* base = reinterpret_cast<uint8_t*>(caps);
  uint64_t at = kDevCapsFixedSize;
  bool fits = true;
  for (const PreparedDevCaps::Text& text : line.texts) {
    if (text.bytes.empty()) continue;
    // Once false, fits stays false, so the used bytes form one block without gaps: with 30 bytes
    // left and texts of 20, 40 and 8 bytes, only the first is written although the last would
    // still fit.
    fits = fits && at + text.bytes.size() <= total;
    if (!fits) continue;
    std::memcpy(base + at, text.bytes.data(), text.bytes.size());
    // One copy sets both fields, because each offset field directly follows its size field in
    // LINEDEVCAPS.
    const DWORD pair[2] = {static_cast<DWORD>(text.bytes.size()), static_cast<DWORD>(at)};
    std::memcpy(base + text.sizeField, pair, sizeof(pair));
    at += text.bytes.size();
  }
  caps->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(needed, 0xFFFFFFFFu));
  caps->dwUsedSize = static_cast<DWORD>(at);
  // Texts that did not fit are reported through dwNeededSize, as for every
  // variable-size structure whose fixed part fits; the device-specific area
  // then only counts.
  return FillInLINEDEVCAPS_Ext(line.ext, extVersion, caps, !fits);
}

LONG GetDevCaps(const LineCapsSource& line, DWORD extVersion, LINEDEVCAPS* caps) {
  // A single answer needs one fill, so the images for all tiers are not built here.
  return FillDevCaps(PrepareTexts(line), extVersion, caps);
}

LONG GetAddressCaps(const LineCapsSource& line, DWORD addressId, DWORD extVersion, LINEADDRESSCAPS* caps) {
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (caps == nullptr) return LINEERR_OPERATIONFAILED;
  if (caps->dwTotalSize < sizeof(VARSTRUCTHEADER)) return LINEERR_STRUCTURETOOSMALL;
  const std::string classes = DeviceClassList(line);
  if (caps->dwTotalSize < kAddressCapsFixedSize) {
    // The retry size covers the texts too, so one retry is enough.
    caps->dwUsedSize = 0;
    caps->dwNeededSize = kAddressCapsFixedSize;
    // Without a position AppendText only counts. For number "1001" and the classes "tapi/line" and
    // "tapi/phone" this adds 10 and 21 * 2 + 2 = 44 bytes, so the retry size is the fixed size
    // plus 54.
    AppendText(caps, nullptr, nullptr, line.dn, nullptr);
    AppendText(caps, nullptr, nullptr, classes, nullptr);
    return LINEERR_STRUCTURETOOSMALL;
  }
  // The result needs no check, as the size was tested above. The branches below depend on the
  // zeroing: each sets only the fields of its own kind and some only add bits.
  StartStructure(caps, kAddressCapsFixedSize);
  caps->dwUsedSize = kAddressCapsFixedSize;
  caps->dwLineDeviceID = line.tapiDeviceId;
  const bool routePoint = line.deviceType == kDeviceTypeRoutePoint;
  const bool registered = line.mediaRegisteredPerCall;

  if (IsParkOrPickup(line.kind)) {
    caps->dwCallInfoStates = 0x000F8340;
    caps->dwCallerIDFlags = caps->dwCalledIDFlags = caps->dwConnectedIDFlags = 0x2C;
    caps->dwRedirectionIDFlags = caps->dwRedirectingIDFlags = 0x2C;
    caps->dwCallStates = 0xCD07;
    caps->dwDisconnectModes = 0x3F5;
    caps->dwMaxNumActiveCalls = caps->dwMaxNumOnHoldCalls = line.maxCalls;
    caps->dwMaxNumConference = 16;
    caps->dwAddrCapFlags = 0x18000000;
    caps->dwConnectedModes = caps->dwOfferingModes = 1;
  } else {
    const bool intercom = line.kind == LineKind::Intercom;
    caps->dwCallInfoStates = 0x080F8350;
    caps->dwCallerIDFlags = caps->dwRedirectionIDFlags = 0x2D;
    caps->dwCalledIDFlags = caps->dwRedirectingIDFlags = 0x2C;
    caps->dwOfferingModes = 1;
    if (intercom) {
      caps->dwDisconnectModes = 0x83A5;
    } else {
      caps->dwDisconnectModes = 0x83F5;
      // The one place where extVersion changes the answer, which is why two prepared images cover
      // all versions: 0x83F5 becomes 0x1083F5 from 5.0 on.
      if (ExtVersionOf(extVersion) >= kExtVersion5_0) caps->dwDisconnectModes |= 0x00100000;
      caps->dwMaxForwardEntries = 1;
    }
    if (routePoint) {
      caps->dwAddrCapFlags = 0x02120000;
      caps->dwCallFeatures = intercom ? 0x81 : 0x00020081;
      caps->dwCallStates = 0xC007;
      if (!intercom) {
        caps->dwAddressStates = 0x40;
        caps->dwAddressFeatures = 0x1001;
        caps->dwForwardModes = 1;
      }
      // Per-call media registration widens the base values set just above, so this must follow
      // them: on an ordinary line the call states go from 0xC007 to 0xC73F and the address
      // features from 0x1001 to 0x1003.
      if (registered) {
        caps->dwCallFeatures |= intercom ? 0x44 : 0x08005F4C;
        caps->dwCallStates |= intercom ? 0x338 : 0x738;
        caps->dwDialToneModes = 0x20;
        caps->dwMaxNumActiveCalls = caps->dwMaxNumOnHoldCalls = intercom ? 1 : line.maxCalls;
        caps->dwAddrCapFlags |= 0x10020;
        caps->dwAddressFeatures |= 0x2;
        caps->dwMaxNoAnswerTimeout = 0xFFFFFFFF;
        caps->dwConnectedIDFlags = 0x2D;
        caps->dwConnectedModes = 1;
      }
    } else if (intercom) {
      caps->dwConnectedIDFlags = 0x2D;
      caps->dwAddressStates = 0x40;
      caps->dwCallStates = 0xCB3F;
      caps->dwDialToneModes = 0x20;
      caps->dwMaxNumActiveCalls = 1;
      caps->dwAddrCapFlags = 0x10020;
      if (line.deviceType == kDeviceTypeCtiPort) caps->dwAddrCapFlags |= 0x00100000;
      caps->dwAddressFeatures = 0x2;
      caps->dwCallFeatures = 0xC1;
      caps->dwMaxNoAnswerTimeout = 0xFFFFFFFF;
      caps->dwConnectedModes = 3;
    } else {
      caps->dwConnectedIDFlags = 0x2D;
      caps->dwAddressStates = 0x40;
      caps->dwCallStates = 0xFF3F;
      caps->dwDialToneModes = 0x20;
      caps->dwMaxNumActiveCalls = 1;
      caps->dwMaxNumOnHoldCalls = line.maxCalls;
      caps->dwMaxNumOnHoldPendingCalls = 1;
      caps->dwMaxNumConference = 16;
      caps->dwAddrCapFlags = 0x00035020;
      if (line.deviceType == kDeviceTypeCtiPort) caps->dwAddrCapFlags |= 0x00100000;
      caps->dwAddressFeatures = 0x1083;
      caps->dwCallFeatures = 0x0B03DFEB;
      // The same test picks dwAnswerMode in FillOrdinaryFixed, so the two structures agree on
      // whether the device can answer by key.
      if (!HasNoAnswerKey(line.deviceType)) caps->dwCallFeatures |= 0x4;
      caps->dwTransferModes = 3;
      caps->dwParkModes = 2;
      caps->dwForwardModes = 1;
      caps->dwCallFeatures2 = 0xC0;
      caps->dwMaxNoAnswerTimeout = 0xFFFFFFFF;
      caps->dwConnectedModes = 3;
    }
  }
  uint8_t* position = reinterpret_cast<uint8_t*>(caps) + kAddressCapsFixedSize;
  // A text that does not fit leaves its pair zero and the result is still 0; the caller sees it
  // from dwNeededSize being above dwTotalSize.
  AppendText(caps, &caps->dwAddressOffset, &caps->dwAddressSize, line.dn, &position);
  AppendText(caps, &caps->dwDeviceClassesOffset, &caps->dwDeviceClassesSize, classes, &position);
  FinishUsed(caps, position);
  return 0;
}

namespace {
// Both the storing and the looking up of an image go through this index, so they agree on which
// version belongs to which slot.
size_t AddressCapsTier(DWORD extVersion) { return ExtVersionOf(extVersion) >= kExtVersion5_0 ? 1 : 0; }
}  // namespace

PreparedAddressCaps PrepareAddressCaps(const LineCapsSource& line) {
  PreparedAddressCaps prepared;
  for (const DWORD version : {0x0u, 0x50000u}) {
    LINEADDRESSCAPS probe{};
    probe.dwTotalSize = sizeof(VARSTRUCTHEADER);
    GetAddressCaps(line, 0, version, &probe);
    std::vector<uint8_t>& image = prepared[AddressCapsTier(version)];
    image.assign(probe.dwNeededSize, 0);
    auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(image.data());
    caps->dwTotalSize = probe.dwNeededSize;
    // An image that is not filled to its last byte is dropped, and CopyAddressCaps then returns
    // false for that tier.
    if (probe.dwNeededSize < sizeof(LINEADDRESSCAPS) || GetAddressCaps(line, 0, version, caps) != 0 ||
        caps->dwUsedSize != image.size()) {
      image.clear();
    }
  }
  return prepared;
}

bool CopyAddressCaps(const PreparedAddressCaps& line, DWORD extVersion, LINEADDRESSCAPS* caps) {
  const std::vector<uint8_t>& image = line[AddressCapsTier(extVersion)];
  if (caps == nullptr || image.empty() || caps->dwTotalSize < image.size()) return false;
  const DWORD total = caps->dwTotalSize;
  std::memcpy(caps, image.data(), image.size());
  // The size check above keeps this subtraction from wrapping; an exact fit clears nothing.
  std::memset(reinterpret_cast<uint8_t*>(caps) + image.size(), 0, total - image.size());
  caps->dwTotalSize = total;
  return true;
}

// The id is set to 0 before the number is compared, so it is written even when the number does not
// match, and only the return value tells the outcome.
LONG GetAddressID(const LineCapsSource& line, DWORD* addressId, const WCHAR* address, DWORD size) {
  if (addressId == nullptr || address == nullptr) return LINEERR_INVALADDRESS;
  *addressId = 0;
  // The text ends at its terminator or at the size the caller gave, whichever comes first.
  const std::string text = Utf16ToUtf8(std::u16string_view(address, Utf16Length(address, size / sizeof(WCHAR))));
  // The limit counts UTF-8 bytes, which for plain digits equals the number of characters.
  if (text.size() > 48) return LINEERR_INVALADDRESS;
  return text == line.dn ? 0 : LINEERR_INVALADDRESS;
}

}  // namespace halvo::caps
