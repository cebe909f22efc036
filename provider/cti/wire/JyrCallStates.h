#pragma once
// The CTI call states, named once: the server's call-state events carry the
// protocol's 0 to 18; 20 to 22 are states the provider gives its own calls
// (a hold pending a conference, a conferenced party, a disconnect it fakes).
#include "platform/base/Types.h"

namespace JyrCallState {

inline constexpr DWORD Unknown = 0;
inline constexpr DWORD Idle = 1;
inline constexpr DWORD Offering = 2;
inline constexpr DWORD Accepted = 3;
inline constexpr DWORD Dialtone = 4;
inline constexpr DWORD Dialing = 5;
inline constexpr DWORD Ringback = 6;
inline constexpr DWORD Busy = 7;
inline constexpr DWORD Connected = 8;
inline constexpr DWORD Proceeding = 9;
inline constexpr DWORD Onhold = 10;
inline constexpr DWORD OnholdPending = 11;
inline constexpr DWORD TransferOnhold = 12;
inline constexpr DWORD TransferOnholdPending = 13;
inline constexpr DWORD Disconnected = 14;
inline constexpr DWORD CallWaiting = 15;
inline constexpr DWORD RemoteInUse = 16;
inline constexpr DWORD Progressing = 17;
inline constexpr DWORD Whisper = 18;
inline constexpr DWORD OnHoldPendingConference = 20;
inline constexpr DWORD Conferenced = 21;
inline constexpr DWORD ProviderDisconnected = 22;

}  // namespace JyrCallState
