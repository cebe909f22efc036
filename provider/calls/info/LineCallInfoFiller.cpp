/*
 * Builds the LINECALLINFO an application receives: the fixed part is copied from a template, then
 * the party texts are appended one after another as UTF-16. dwUsedSize is the write position the
 * appends share, while dwNeededSize also grows for texts that did not fit. The fixed part must
 * therefore be complete, with both sizes set to its length, before the first append.
 */
#include "provider/calls/info/LineCallInfoFiller.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/Utf.h"
#include "platform/tapi/LineModes.h"

namespace halvo::calls {

void AppendCallInfoText(LINECALLINFO* info, DWORD* size, DWORD* offset, std::string_view text) {
  *size = 0;
  *offset = 0;
  if (text.empty()) return;
  // Party texts are nearly always ASCII: widened in place, no conversion buffer.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::u16string converted;
  // Units are counted after conversion because UTF-8 lengths differ: a two-byte "é" becomes one
  // unit.
  if (!ascii) converted = halvo::Utf8ToUtf16(text);
  const size_t units = ascii ? text.size() : converted.size();
  // The terminator is part of the size: "101" takes (3 + 1) * 2 = 8 bytes. The 64-bit sum keeps
  // the fit test below from wrapping.
  const uint64_t bytes = (uint64_t{units} + 1) * sizeof(char16_t);
  info->dwNeededSize = static_cast<DWORD>(std::min<uint64_t>(uint64_t{info->dwNeededSize} + bytes, 0xFFFFFFFFu));
  const uint64_t at = info->dwUsedSize;
  // With 6 bytes left, those 8 are counted but not written. dwUsedSize stays put, so a shorter
  // text appended later can still take the space.
  if (at + bytes > info->dwTotalSize) return;
  auto* out = reinterpret_cast<uint8_t*>(info) + at;
  if (ascii) {
    for (size_t i = 0; i < units; ++i) {
      out[2 * i] = static_cast<uint8_t>(text[i]);
      out[2 * i + 1] = 0;
    }
  } else {
    std::memcpy(out, converted.data(), units * sizeof(char16_t));
  }
  std::memset(out + units * sizeof(char16_t), 0, sizeof(char16_t));
  *offset = static_cast<DWORD>(at);
  *size = static_cast<DWORD>(bytes);
  info->dwUsedSize = static_cast<DWORD>(at + bytes);
}

void FillLineCallInfo(LINECALLINFO* info, const LINECALLINFO& fixedTemplate, const LineCallInfoLine& line,
                      const LineCallInfoTexts& texts) {
  // The template copy overwrites dwTotalSize, which is the bound for each append, so the
  // application's own value is saved and put back.
  const DWORD totalSize = info->dwTotalSize;
  *info = fixedTemplate;
  info->dwTotalSize = totalSize;
  // Only the application's copy gets UNKNOWN. The template keeps its 0, which UpdateTapiCallReason
  // takes as not yet mapped.
  if (info->dwReason == 0) info->dwReason = LINECALLREASON_UNKNOWN;
  info->dwLineDeviceID = line.tapiDeviceId;
  info->dwNeededSize = sizeof(LINECALLINFO);
  info->dwUsedSize = sizeof(LINECALLINFO);
  info->dwMediaMode = LINEMEDIAMODE_INTERACTIVEVOICE;
  if (!line.parkOrPickup && line.firstPartyWithMedia) {
    info->dwMediaMode |= LINEMEDIAMODE_AUTOMATEDVOICE;
    info->dwCallStates |= kFirstPartyMediaCallStates;
  }
  // The order of the calls fixes the layout and gives the earlier texts first claim on a short
  // buffer.
  AppendCallInfoText(info, &info->dwCallerIDSize, &info->dwCallerIDOffset, texts.callerId);
  AppendCallInfoText(info, &info->dwCallerIDNameSize, &info->dwCallerIDNameOffset, texts.callerIdName);
  AppendCallInfoText(info, &info->dwCalledIDSize, &info->dwCalledIDOffset, texts.calledId);
  AppendCallInfoText(info, &info->dwCalledIDNameSize, &info->dwCalledIDNameOffset, texts.calledIdName);
  AppendCallInfoText(info, &info->dwConnectedIDSize, &info->dwConnectedIDOffset, texts.connectedId);
  AppendCallInfoText(info, &info->dwConnectedIDNameSize, &info->dwConnectedIDNameOffset, texts.connectedIdName);
  AppendCallInfoText(info, &info->dwRedirectionIDSize, &info->dwRedirectionIDOffset, texts.redirectionId);
  AppendCallInfoText(info, &info->dwRedirectionIDNameSize, &info->dwRedirectionIDNameOffset,
                     texts.redirectionIdName);
  AppendCallInfoText(info, &info->dwRedirectingIDSize, &info->dwRedirectingIDOffset, texts.redirectingId);
  AppendCallInfoText(info, &info->dwRedirectingIDNameSize, &info->dwRedirectingIDNameOffset,
                     texts.redirectingIdName);
  if (line.calledPartyDisplay) {
    // Every separator stays, so an unknown called party still reads ":::".
    std::string display;
    display.reserve(texts.displayCalledParty.size() + texts.displayCalledPartyName.size() +
                    texts.displayCalledPartyNameUnicode.size() + texts.displayCalledPartyPartition.size() + 3);
    display.append(texts.displayCalledParty).append(":");
    display.append(texts.displayCalledPartyName).append(":");
    display.append(texts.displayCalledPartyNameUnicode).append(":");
    display.append(texts.displayCalledPartyPartition);
    AppendCallInfoText(info, &info->dwDisplayableAddressSize, &info->dwDisplayableAddressOffset, display);
  }
  // No device-specific part exists yet. WriteCallInfoDevSpecific places its part at dwUsedSize, so
  // it has to run after the texts.
  info->dwDevSpecificSize = 0;
  info->dwDevSpecificOffset = 0;
}

}  // namespace halvo::calls
