#pragma once
// The first parameter of a call's device-specific event (what the event
// tells the application), named once; and the CTI tones and feature ids a
// tone-changed event reports.
#include "platform/base/Types.h"

// Media of the call started or stopped, per direction (IPv4 forms).
inline constexpr DWORD kCallDevSpecificStartTransmission = 1;
inline constexpr DWORD kCallDevSpecificStopTransmission = 2;
inline constexpr DWORD kCallDevSpecificStartReception = 3;
inline constexpr DWORD kCallDevSpecificStopReception = 4;
inline constexpr DWORD kCallDevSpecificLogicalChannel = 6;
// A tone the call hears changed (the tone, then what it asks for).
inline constexpr DWORD kCallDevSpecificToneChanged = 7;
// The call's information changed (its change bits follow): security, media copies, ...
inline constexpr DWORD kCallDevSpecificInfoChanged = 8;
inline constexpr DWORD kCallDevSpecificHoldReversion = 9;
inline constexpr DWORD kCallDevSpecificMonitoringStarted = 11;
inline constexpr DWORD kCallDevSpecificMonitoringEnded = 12;
inline constexpr DWORD kCallDevSpecificRecordingStarted = 13;
inline constexpr DWORD kCallDevSpecificRecordingEnded = 14;
// Media started, IPv6 forms.
inline constexpr DWORD kCallDevSpecificStartTransmissionV6 = 17;
inline constexpr DWORD kCallDevSpecificStartReceptionV6 = 18;
// Media sent to the bridge started, and ended (with how it ended).
inline constexpr DWORD kCallDevSpecificMediaToBridgeStarted = 21;
inline constexpr DWORD kCallDevSpecificMediaToBridgeEnded = 22;
inline constexpr DWORD kCallDevSpecificOpenMediaPort = 24;

// The first parameter of a line's own device-specific events.
inline constexpr DWORD kLineDevSpecificExistingCall = 5;  // a call that was there before the open
inline constexpr DWORD kLineDevSpecificLineInfoChanged = 10;
inline constexpr DWORD kLineDevSpecificConfigurationChanged = 16;
inline constexpr DWORD kLineDevSpecificDeviceStateActive = 19;
inline constexpr DWORD kLineDevSpecificMonitorTerminated = 20;

// CTI tones a tone-changed event reports that the application hears of
// (the end of a generated beep is named with the call's states).
inline constexpr DWORD kCtiToneCodeWanted = 49;  // with the feature that wants the code
inline constexpr DWORD kCtiToneWithValue = 50;   // passed on with the event's fourth word
// Features that ask for a code with that tone.
inline constexpr DWORD kCtiFeatureFacCmc = 121;
inline constexpr DWORD kCtiFeatureIntercom = 23;
