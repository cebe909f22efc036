#pragma once
// Writes a call's LINECALLINFO for an application: the fixed part from the
// call's template, then the party texts as UTF-16 behind it. A text that does
// not fit is left out (size and offset 0) but still counted, so dwNeededSize
// is always the exact size of the complete structure.
#include <string_view>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"

namespace halvo::calls {

// What the filling needs of the call's line.
struct LineCallInfoLine {
  DWORD tapiDeviceId = 0;
  bool parkOrPickup = false;         // park DN or pickup-group pseudo line
  bool firstPartyWithMedia = false;  // the line's device is opened first-party with media
  bool calledPartyDisplay = false;   // the displayable address carries the called party
};

// The TAPI side texts (UTF-8); an empty text is not appended.
struct LineCallInfoTexts {
  std::string_view callerId, callerIdName, calledId, calledIdName, connectedId, connectedIdName;
  std::string_view redirectionId, redirectionIdName, redirectingId, redirectingIdName;
  // The four parts of the displayable address, joined with ':'.
  std::string_view displayCalledParty, displayCalledPartyName, displayCalledPartyNameUnicode,
      displayCalledPartyPartition;
};

// Call states added for a line whose device is opened first-party with media.
inline constexpr DWORD kFirstPartyMediaCallStates = 0x3238;

// The caller has checked that info holds dwTotalSize bytes and that
// dwTotalSize covers the fixed part.
void FillLineCallInfo(LINECALLINFO* info, const LINECALLINFO& fixedTemplate, const LineCallInfoLine& line,
                      const LineCallInfoTexts& texts);

// Appends one UTF-8 text as UTF-16 with its terminator at dwUsedSize: always
// counted in dwNeededSize (saturating), written only when it fits within
// dwTotalSize. An empty text is neither counted nor written.
void AppendCallInfoText(LINECALLINFO* info, DWORD* size, DWORD* offset, std::string_view text);

}  // namespace halvo::calls
