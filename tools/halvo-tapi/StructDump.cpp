/*
 * Turns the raw bytes of a TAPI structure into JSON: its fixed fields by name, the texts its size
 * and offset pairs point to, and its used bytes in hex. One table per structure maps member names
 * to offsets, and StructJson walks the table chosen by kind twice, first for field values and then
 * for neighbouring Size and Offset entries. The names themselves steer the output, deciding hex or
 * decimal and which pairs are texts. Nothing is cast to the structure type, so a short buffer
 * gives fewer fields instead of a read past its end.
 */
#include "tools/halvo-tapi/StructDump.h"

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineStructs.h"

namespace halvo::tapitool {

namespace {

// One 32-bit member of a structure: name is a string literal, so views of it stay valid for the
// whole run, and offset counts bytes from the structure's start. No width is kept because
// StructJson reads four bytes for every entry; a member of another width cannot go in these
// tables.
struct StructField {
  const char* name;
  size_t offset;
};

// Takes name and offset from the same token, so the two cannot drift apart. The spelling matters
// beyond display: IsMask looks at how it ends, and StructJson cuts the dw prefix and the Size
// suffix off it to find texts.
#define FIELD(S, m) StructField{#m, offsetof(S, m)}

// Order carries meaning here and in the tables below. Offsets must rise, since StructJson stops at
// the first field that does not fit, and a Size entry must stand directly before its own Offset
// entry to be paired. dwTerminalTextEntrySize is followed by another Size entry, so it stays a
// plain number, while dwTerminalTextSize and dwTerminalTextOffset after it form a pair.
constexpr StructField kLineDevCaps[] = {
    FIELD(LINEDEVCAPS, dwTotalSize),
    FIELD(LINEDEVCAPS, dwNeededSize),
    FIELD(LINEDEVCAPS, dwUsedSize),
    FIELD(LINEDEVCAPS, dwProviderInfoSize),
    FIELD(LINEDEVCAPS, dwProviderInfoOffset),
    FIELD(LINEDEVCAPS, dwSwitchInfoSize),
    FIELD(LINEDEVCAPS, dwSwitchInfoOffset),
    FIELD(LINEDEVCAPS, dwPermanentLineID),
    FIELD(LINEDEVCAPS, dwLineNameSize),
    FIELD(LINEDEVCAPS, dwLineNameOffset),
    FIELD(LINEDEVCAPS, dwStringFormat),
    FIELD(LINEDEVCAPS, dwAddressModes),
    FIELD(LINEDEVCAPS, dwNumAddresses),
    FIELD(LINEDEVCAPS, dwBearerModes),
    FIELD(LINEDEVCAPS, dwMaxRate),
    FIELD(LINEDEVCAPS, dwMediaModes),
    FIELD(LINEDEVCAPS, dwGenerateToneModes),
    FIELD(LINEDEVCAPS, dwGenerateToneMaxNumFreq),
    FIELD(LINEDEVCAPS, dwGenerateDigitModes),
    FIELD(LINEDEVCAPS, dwMonitorToneMaxNumFreq),
    FIELD(LINEDEVCAPS, dwMonitorToneMaxNumEntries),
    FIELD(LINEDEVCAPS, dwMonitorDigitModes),
    FIELD(LINEDEVCAPS, dwGatherDigitsMinTimeout),
    FIELD(LINEDEVCAPS, dwGatherDigitsMaxTimeout),
    FIELD(LINEDEVCAPS, dwMedCtlDigitMaxListSize),
    FIELD(LINEDEVCAPS, dwMedCtlMediaMaxListSize),
    FIELD(LINEDEVCAPS, dwMedCtlToneMaxListSize),
    FIELD(LINEDEVCAPS, dwMedCtlCallStateMaxListSize),
    FIELD(LINEDEVCAPS, dwDevCapFlags),
    FIELD(LINEDEVCAPS, dwMaxNumActiveCalls),
    FIELD(LINEDEVCAPS, dwAnswerMode),
    FIELD(LINEDEVCAPS, dwRingModes),
    FIELD(LINEDEVCAPS, dwLineStates),
    FIELD(LINEDEVCAPS, dwUUIAcceptSize),
    FIELD(LINEDEVCAPS, dwUUIAnswerSize),
    FIELD(LINEDEVCAPS, dwUUIMakeCallSize),
    FIELD(LINEDEVCAPS, dwUUIDropSize),
    FIELD(LINEDEVCAPS, dwUUISendUserUserInfoSize),
    FIELD(LINEDEVCAPS, dwUUICallInfoSize),
    FIELD(LINEDEVCAPS, dwNumTerminals),
    FIELD(LINEDEVCAPS, dwTerminalCapsSize),
    FIELD(LINEDEVCAPS, dwTerminalCapsOffset),
    FIELD(LINEDEVCAPS, dwTerminalTextEntrySize),
    FIELD(LINEDEVCAPS, dwTerminalTextSize),
    FIELD(LINEDEVCAPS, dwTerminalTextOffset),
    FIELD(LINEDEVCAPS, dwDevSpecificSize),
    FIELD(LINEDEVCAPS, dwDevSpecificOffset),
    FIELD(LINEDEVCAPS, dwLineFeatures),
    FIELD(LINEDEVCAPS, dwSettableDevStatus),
    FIELD(LINEDEVCAPS, dwDeviceClassesSize),
    FIELD(LINEDEVCAPS, dwDeviceClassesOffset),
};

// Of the size and offset pairs in this table only dwAddressSize with dwAddressOffset yields a
// text; the others, such as the call treatment list, show as numbers and, where they lie within
// the used size, in the hex bytes.
constexpr StructField kAddressCaps[] = {
    FIELD(LINEADDRESSCAPS, dwTotalSize),
    FIELD(LINEADDRESSCAPS, dwNeededSize),
    FIELD(LINEADDRESSCAPS, dwUsedSize),
    FIELD(LINEADDRESSCAPS, dwLineDeviceID),
    FIELD(LINEADDRESSCAPS, dwAddressSize),
    FIELD(LINEADDRESSCAPS, dwAddressOffset),
    FIELD(LINEADDRESSCAPS, dwDevSpecificSize),
    FIELD(LINEADDRESSCAPS, dwDevSpecificOffset),
    FIELD(LINEADDRESSCAPS, dwAddressSharing),
    FIELD(LINEADDRESSCAPS, dwAddressStates),
    FIELD(LINEADDRESSCAPS, dwCallInfoStates),
    FIELD(LINEADDRESSCAPS, dwCallerIDFlags),
    FIELD(LINEADDRESSCAPS, dwCalledIDFlags),
    FIELD(LINEADDRESSCAPS, dwConnectedIDFlags),
    FIELD(LINEADDRESSCAPS, dwRedirectionIDFlags),
    FIELD(LINEADDRESSCAPS, dwRedirectingIDFlags),
    FIELD(LINEADDRESSCAPS, dwCallStates),
    FIELD(LINEADDRESSCAPS, dwDialToneModes),
    FIELD(LINEADDRESSCAPS, dwBusyModes),
    FIELD(LINEADDRESSCAPS, dwSpecialInfo),
    FIELD(LINEADDRESSCAPS, dwDisconnectModes),
    FIELD(LINEADDRESSCAPS, dwMaxNumActiveCalls),
    FIELD(LINEADDRESSCAPS, dwMaxNumOnHoldCalls),
    FIELD(LINEADDRESSCAPS, dwMaxNumOnHoldPendingCalls),
    FIELD(LINEADDRESSCAPS, dwMaxNumConference),
    FIELD(LINEADDRESSCAPS, dwMaxNumTransConf),
    FIELD(LINEADDRESSCAPS, dwAddrCapFlags),
    FIELD(LINEADDRESSCAPS, dwCallFeatures),
    FIELD(LINEADDRESSCAPS, dwRemoveFromConfCaps),
    FIELD(LINEADDRESSCAPS, dwRemoveFromConfState),
    FIELD(LINEADDRESSCAPS, dwTransferModes),
    FIELD(LINEADDRESSCAPS, dwParkModes),
    FIELD(LINEADDRESSCAPS, dwForwardModes),
    FIELD(LINEADDRESSCAPS, dwMaxForwardEntries),
    FIELD(LINEADDRESSCAPS, dwMaxSpecificEntries),
    FIELD(LINEADDRESSCAPS, dwMinFwdNumRings),
    FIELD(LINEADDRESSCAPS, dwMaxFwdNumRings),
    FIELD(LINEADDRESSCAPS, dwMaxCallCompletions),
    FIELD(LINEADDRESSCAPS, dwCallCompletionConds),
    FIELD(LINEADDRESSCAPS, dwCallCompletionModes),
    FIELD(LINEADDRESSCAPS, dwNumCompletionMessages),
    FIELD(LINEADDRESSCAPS, dwCompletionMsgTextEntrySize),
    FIELD(LINEADDRESSCAPS, dwCompletionMsgTextSize),
    FIELD(LINEADDRESSCAPS, dwCompletionMsgTextOffset),
    FIELD(LINEADDRESSCAPS, dwAddressFeatures),
    FIELD(LINEADDRESSCAPS, dwPredictiveAutoTransferStates),
    FIELD(LINEADDRESSCAPS, dwNumCallTreatments),
    FIELD(LINEADDRESSCAPS, dwCallTreatmentListSize),
    FIELD(LINEADDRESSCAPS, dwCallTreatmentListOffset),
    FIELD(LINEADDRESSCAPS, dwDeviceClassesSize),
    FIELD(LINEADDRESSCAPS, dwDeviceClassesOffset),
    FIELD(LINEADDRESSCAPS, dwMaxCallDataSize),
    FIELD(LINEADDRESSCAPS, dwCallFeatures2),
    FIELD(LINEADDRESSCAPS, dwMaxNoAnswerTimeout),
    FIELD(LINEADDRESSCAPS, dwConnectedModes),
    FIELD(LINEADDRESSCAPS, dwOfferingModes),
    FIELD(LINEADDRESSCAPS, dwAvailableMediaModes),
};

// None of this table's pairs has a stem that IsText knows, so the texts object comes out empty for
// this kind.
constexpr StructField kLineDevStatus[] = {
    FIELD(LINEDEVSTATUS, dwTotalSize),
    FIELD(LINEDEVSTATUS, dwNeededSize),
    FIELD(LINEDEVSTATUS, dwUsedSize),
    FIELD(LINEDEVSTATUS, dwNumOpens),
    FIELD(LINEDEVSTATUS, dwOpenMediaModes),
    FIELD(LINEDEVSTATUS, dwNumActiveCalls),
    FIELD(LINEDEVSTATUS, dwNumOnHoldCalls),
    FIELD(LINEDEVSTATUS, dwNumOnHoldPendCalls),
    FIELD(LINEDEVSTATUS, dwLineFeatures),
    FIELD(LINEDEVSTATUS, dwNumCallCompletions),
    FIELD(LINEDEVSTATUS, dwRingMode),
    FIELD(LINEDEVSTATUS, dwSignalLevel),
    FIELD(LINEDEVSTATUS, dwBatteryLevel),
    FIELD(LINEDEVSTATUS, dwRoamMode),
    FIELD(LINEDEVSTATUS, dwDevStatusFlags),
    FIELD(LINEDEVSTATUS, dwTerminalModesSize),
    FIELD(LINEDEVSTATUS, dwTerminalModesOffset),
    FIELD(LINEDEVSTATUS, dwDevSpecificSize),
    FIELD(LINEDEVSTATUS, dwDevSpecificOffset),
    FIELD(LINEDEVSTATUS, dwAvailableMediaModes),
    FIELD(LINEDEVSTATUS, dwAppInfoSize),
    FIELD(LINEDEVSTATUS, dwAppInfoOffset),
};

// Here too no pair counts as text: the forwarding list, terminal modes and device-specific data
// appear as sizes and offsets only.
constexpr StructField kAddressStatus[] = {
    FIELD(LINEADDRESSSTATUS, dwTotalSize),
    FIELD(LINEADDRESSSTATUS, dwNeededSize),
    FIELD(LINEADDRESSSTATUS, dwUsedSize),
    FIELD(LINEADDRESSSTATUS, dwNumInUse),
    FIELD(LINEADDRESSSTATUS, dwNumActiveCalls),
    FIELD(LINEADDRESSSTATUS, dwNumOnHoldCalls),
    FIELD(LINEADDRESSSTATUS, dwNumOnHoldPendCalls),
    FIELD(LINEADDRESSSTATUS, dwAddressFeatures),
    FIELD(LINEADDRESSSTATUS, dwNumRingsNoAnswer),
    FIELD(LINEADDRESSSTATUS, dwForwardNumEntries),
    FIELD(LINEADDRESSSTATUS, dwForwardSize),
    FIELD(LINEADDRESSSTATUS, dwForwardOffset),
    FIELD(LINEADDRESSSTATUS, dwTerminalModesSize),
    FIELD(LINEADDRESSSTATUS, dwTerminalModesOffset),
    FIELD(LINEADDRESSSTATUS, dwDevSpecificSize),
    FIELD(LINEADDRESSSTATUS, dwDevSpecificOffset),
};

// Each of the five party IDs contributes a flags word, a pair for the number and a pair for the
// name, so CallerID and CallerIDName are separate stems. With the application name, displayable
// address, called party, comment and display, up to 15 texts can come from one record.
constexpr StructField kCallInfo[] = {
    FIELD(LINECALLINFO, dwTotalSize),
    FIELD(LINECALLINFO, dwNeededSize),
    FIELD(LINECALLINFO, dwUsedSize),
    FIELD(LINECALLINFO, hLine),
    FIELD(LINECALLINFO, dwLineDeviceID),
    FIELD(LINECALLINFO, dwAddressID),
    FIELD(LINECALLINFO, dwBearerMode),
    FIELD(LINECALLINFO, dwRate),
    FIELD(LINECALLINFO, dwMediaMode),
    FIELD(LINECALLINFO, dwAppSpecific),
    FIELD(LINECALLINFO, dwCallID),
    FIELD(LINECALLINFO, dwRelatedCallID),
    FIELD(LINECALLINFO, dwCallParamFlags),
    FIELD(LINECALLINFO, dwCallStates),
    FIELD(LINECALLINFO, dwMonitorDigitModes),
    FIELD(LINECALLINFO, dwMonitorMediaModes),
    FIELD(LINECALLINFO, dwOrigin),
    FIELD(LINECALLINFO, dwReason),
    FIELD(LINECALLINFO, dwCompletionID),
    FIELD(LINECALLINFO, dwNumOwners),
    FIELD(LINECALLINFO, dwNumMonitors),
    FIELD(LINECALLINFO, dwCountryCode),
    FIELD(LINECALLINFO, dwTrunk),
    FIELD(LINECALLINFO, dwCallerIDFlags),
    FIELD(LINECALLINFO, dwCallerIDSize),
    FIELD(LINECALLINFO, dwCallerIDOffset),
    FIELD(LINECALLINFO, dwCallerIDNameSize),
    FIELD(LINECALLINFO, dwCallerIDNameOffset),
    FIELD(LINECALLINFO, dwCalledIDFlags),
    FIELD(LINECALLINFO, dwCalledIDSize),
    FIELD(LINECALLINFO, dwCalledIDOffset),
    FIELD(LINECALLINFO, dwCalledIDNameSize),
    FIELD(LINECALLINFO, dwCalledIDNameOffset),
    FIELD(LINECALLINFO, dwConnectedIDFlags),
    FIELD(LINECALLINFO, dwConnectedIDSize),
    FIELD(LINECALLINFO, dwConnectedIDOffset),
    FIELD(LINECALLINFO, dwConnectedIDNameSize),
    FIELD(LINECALLINFO, dwConnectedIDNameOffset),
    FIELD(LINECALLINFO, dwRedirectionIDFlags),
    FIELD(LINECALLINFO, dwRedirectionIDSize),
    FIELD(LINECALLINFO, dwRedirectionIDOffset),
    FIELD(LINECALLINFO, dwRedirectionIDNameSize),
    FIELD(LINECALLINFO, dwRedirectionIDNameOffset),
    FIELD(LINECALLINFO, dwRedirectingIDFlags),
    FIELD(LINECALLINFO, dwRedirectingIDSize),
    FIELD(LINECALLINFO, dwRedirectingIDOffset),
    FIELD(LINECALLINFO, dwRedirectingIDNameSize),
    FIELD(LINECALLINFO, dwRedirectingIDNameOffset),
    FIELD(LINECALLINFO, dwAppNameSize),
    FIELD(LINECALLINFO, dwAppNameOffset),
    FIELD(LINECALLINFO, dwDisplayableAddressSize),
    FIELD(LINECALLINFO, dwDisplayableAddressOffset),
    FIELD(LINECALLINFO, dwCalledPartySize),
    FIELD(LINECALLINFO, dwCalledPartyOffset),
    FIELD(LINECALLINFO, dwCommentSize),
    FIELD(LINECALLINFO, dwCommentOffset),
    FIELD(LINECALLINFO, dwDisplaySize),
    FIELD(LINECALLINFO, dwDisplayOffset),
    FIELD(LINECALLINFO, dwUserUserInfoSize),
    FIELD(LINECALLINFO, dwUserUserInfoOffset),
    FIELD(LINECALLINFO, dwHighLevelCompSize),
    FIELD(LINECALLINFO, dwHighLevelCompOffset),
    FIELD(LINECALLINFO, dwLowLevelCompSize),
    FIELD(LINECALLINFO, dwLowLevelCompOffset),
    FIELD(LINECALLINFO, dwChargingInfoSize),
    FIELD(LINECALLINFO, dwChargingInfoOffset),
    FIELD(LINECALLINFO, dwTerminalModesSize),
    FIELD(LINECALLINFO, dwTerminalModesOffset),
    FIELD(LINECALLINFO, dwDevSpecificSize),
    FIELD(LINECALLINFO, dwDevSpecificOffset),
    FIELD(LINECALLINFO, dwCallTreatment),
    FIELD(LINECALLINFO, dwCallDataSize),
    FIELD(LINECALLINFO, dwCallDataOffset),
    FIELD(LINECALLINFO, dwSendingFlowspecSize),
    FIELD(LINECALLINFO, dwSendingFlowspecOffset),
    FIELD(LINECALLINFO, dwReceivingFlowspecSize),
    FIELD(LINECALLINFO, dwReceivingFlowspecOffset),
};

#undef FIELD

// The returned span refers to a table with static storage, so it may be kept freely. A new kind
// needs both a table and a case here.
std::span<const StructField> FieldsOf(TapiStruct kind) {
  switch (kind) {
    case TapiStruct::LineDevCaps:
      return kLineDevCaps;
    case TapiStruct::AddressCaps:
      return kAddressCaps;
    case TapiStruct::LineDevStatus:
      return kLineDevStatus;
    case TapiStruct::AddressStatus:
      return kAddressStatus;
    case TapiStruct::CallInfo:
      return kCallInfo;
  }
  // Reached only for a value outside the cases above; the empty span makes StructJson give empty
  // fields and texts, with the hex bytes still present.
  return {};
}

// Assembles a little-endian value byte by byte, so neither alignment nor the host's byte order
// matters: 78 56 34 12 gives 0x12345678. There is no bounds check; the caller must have made sure
// that offset + 4 is within bytes.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

// The length test has to come first: with a shorter text the subtraction would wrap round and
// substr would throw.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Bit masks read better in hex.
bool IsMask(std::string_view name) {
  // Only the end of the name is compared, with case. dwTerminalModes would be a mask, but
  // dwTerminalModesSize ends in Size and stays decimal. Rate is in the list as well, so a dwRate
  // of 64000 shows as 0x0000FA00.
  for (std::string_view part : {"Modes", "Features", "Flags", "States", "Caps", "Mode", "Privilege", "Options",
                                "Format", "Version", "Origin", "Reason", "Rate", "Feature2", "Features2"}) {
    if (EndsWith(name, part)) return true;
  }
  // dwPermanentLineID ends in none of the parts above, so it is matched separately to be shown in
  // hex.
  return name.find("PermanentLineID") != std::string_view::npos || name.find("Trigger") != std::string_view::npos;
}

// Texts these structures carry (the rest of their variable parts are records or data).
bool IsText(std::string_view stem) {
  // Stems are names without dw and Size, and must match whole. A stem not listed, such as
  // DevSpecific or UserUserInfo, is not decoded as characters. A new text member needs its stem
  // here as well as its two entries in the table.
  static constexpr std::string_view kTexts[] = {
      "ProviderInfo", "SwitchInfo",     "LineName",       "Address",       "CallerID",     "CallerIDName",
      "CalledID",     "CalledIDName",   "ConnectedID",    "ConnectedIDName", "RedirectionID", "RedirectionIDName",
      "RedirectingID", "RedirectingIDName", "AppName",   "DisplayableAddress", "CalledParty", "Comment",
      "Display",      "TerminalText"};
  for (std::string_view t : kTexts) {
    if (stem == t) return true;
  }
  return false;
}

}  // namespace

// Writes two lowercase digits per byte, high half first, so 0x3F becomes 3f, without separators.
// With size 0 data is not touched and the result is empty.
std::string HexText(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

// Reads little-endian 16-bit characters from a byte range; size and offset are both in bytes,
// offset from the start of the structure. The result is plain ASCII, so it is always valid UTF-8
// for the JSON it goes into.
std::string WideTextAt(const std::vector<uint8_t>& bytes, uint32_t size, uint32_t offset) {
  std::string out;
  // Comparing size with what remains after offset avoids a sum that could wrap. In 100 bytes,
  // offset 96 with size 8 is refused because only 4 remain; the first test keeps that subtraction
  // from going below zero.
  if (offset > bytes.size() || size > bytes.size() - offset) return out;
  // Needs both bytes of a character inside the range, so an odd last byte is dropped: size 5 gives
  // at most two characters.
  for (size_t i = offset; i + 1 < size_t(offset) + size; i += 2) {
    const unsigned c = bytes[i] | (bytes[i + 1] << 8);
    // Ends at the first zero character, so a terminator counted in size, and whatever follows it,
    // stays out of the text.
    if (c == 0) break;
    // Each 16-bit unit outside printable ASCII becomes one question mark, so a character stored as
    // a surrogate pair shows as two.
    out += c >= 0x20 && c < 0x7F ? char(c) : '?';
  }
  return out;
}

// The ordered JSON type keeps insertion order, so fields come out in the order of the structure.
nlohmann::ordered_json StructJson(TapiStruct kind, const std::vector<uint8_t>& bytes) {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object(), texts = nlohmann::ordered_json::object();
  const std::span<const StructField> list = FieldsOf(kind);
  for (const StructField& f : list) {
    // The limit is the length of the buffer, not the structure's own used size. A field at offset
    // 48 needs 52 bytes; with 50 the loop ends there, and later fields, lying further on, would
    // not fit either.
    if (f.offset + 4 > bytes.size()) break;
    const uint32_t v = Word(bytes, f.offset);
    if (IsMask(f.name)) {
      char text[16];
      // Ten characters and the terminator fit the 16-byte buffer for any 32-bit value.
      std::snprintf(text, sizeof text, "0x%08X", v);
      fields[f.name] = text;
    } else {
      fields[f.name] = v;
    }
  }
  // Each dwXSize followed by dwXOffset names a text or a record.
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    const std::string_view size = list[i].name, offset = list[i + 1].name;
    // Six is the length of dw plus Size, so this bound keeps the length computed for the stem from
    // wrapping round.
    if (!EndsWith(size, "Size") || !EndsWith(offset, "Offset") || size.size() < 6) continue;
    // dwLineNameSize has 14 characters: skipping 2 and taking 14 - 6 = 8 leaves LineName.
    const std::string_view stem = size.substr(2, size.size() - 6);
    if (offset != "dw" + std::string(stem) + "Offset" || !IsText(stem)) continue;
    // The Offset entry lies after its Size entry, so testing the end of the later one covers both
    // reads below.
    if (list[i + 1].offset + 4 > bytes.size()) break;
    const uint32_t n = Word(bytes, list[i].offset), at = Word(bytes, list[i + 1].offset);
    // Size 0 means the text is absent. Such a pair, or one pointing outside the buffer, gets no
    // key at all, whereas WideTextAt alone would give an empty string that looks like a real but
    // blank text.
    if (n == 0 || at > bytes.size() || n > bytes.size() - at) continue;
    texts[std::string(stem)] = WideTextAt(bytes, n, at);
  }
  // The word at byte 8 is dwUsedSize, the third member of each of these structures, so 12 bytes
  // are needed to read it; a shorter buffer gives no hex. The value is capped by the buffer: 320
  // used of 500 bytes gives 640 digits, and a claim of 4096 gives only the 500 bytes there are.
  const size_t used = bytes.size() >= 12 ? std::min<size_t>(Word(bytes, 8), bytes.size()) : 0;
  // Nested pairs that each begin with a string make the JSON library build an object, not an
  // array. All three keys are present even when their values are empty.
  return {{"fields", fields}, {"texts", texts}, {"bytes", HexText(bytes.data(), used)}};
}

}  // namespace halvo::tapitool
