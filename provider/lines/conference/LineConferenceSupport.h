#pragma once
// What the line's conference, join and transfer requests share: the CTI
// message numbers their calls file them under and the destination of a
// consultation.
#include <cstdint>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/foundation/ExtVersions.h"

struct CtiCallAddressInfo;

namespace halvo::lines::conference {

inline constexpr DWORD kMsgSetupConference = JyrMsg::CallSetupConferenceRequest;
inline constexpr DWORD kMsgCompleteConference = JyrMsg::CallCompleteConferenceRequest;
inline constexpr DWORD kMsgSetupTransfer = JyrMsg::CallSetupTransferRequest;
inline constexpr DWORD kMsgJoin = JyrMsg::CallJoinRequest;
inline constexpr DWORD kMsgDirectTransfer = JyrMsg::CallDirectTransferRequest;
inline constexpr DWORD kOriginConferenceParent = 100;
inline constexpr DWORD kOriginConsult = 4;
inline constexpr DWORD kRemoveFromConferenceMinVersion = kExtVersion9_0;
inline constexpr DWORD kDevSpecificCalledPartyMinVersion = 0x50002;
// The device-specific area of the call parameters that names the called party.
inline constexpr DWORD kDevSpecificCalledPartySize = 49;

// The called party of a consultation into address->DestAddress (at most 48
// characters, cut, never overflowing): the parameters' called party when
// useCalledParty, then the 49-byte device-specific area when the extension
// version allows it. Every area is checked against dwTotalSize first.
void ConsultDestination(const LINECALLPARAMS* params, DWORD extVersion, bool useCalledParty,
                        CtiCallAddressInfo* address);

}  // namespace halvo::lines::conference
