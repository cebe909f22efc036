#pragma once
// The system's wave devices as a program finds them: the wave units the
// driver host offers (KvWaveOut<n> and KvWaveIn<n> under $HALVO_ROOT/run/halvo/dev,
// in card order), with the capability records their units report.
#include <cstddef>

#include "platform/base/Types.h"
#include "platform/timers/MmTimer.h"

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;

#pragma pack(push, 1)
struct WAVEOUTCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  WCHAR szPname[32];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
  DWORD dwSupport;
};
struct WAVEINCAPSW {
  WORD wMid;
  WORD wPid;
  UINT vDriverVersion;
  WCHAR szPname[32];
  DWORD dwFormats;
  WORD wChannels;
  WORD wReserved1;
};
#pragma pack(pop)
static_assert(sizeof(WAVEOUTCAPSW) == 84, "WAVEOUTCAPSW is 84 bytes");
static_assert(sizeof(WAVEINCAPSW) == 80, "WAVEINCAPSW is 80 bytes");

UINT waveOutGetNumDevs();
UINT waveInGetNumDevs();
// Fills at most size bytes of the record of device id (0 to count - 1).
MMRESULT waveOutGetDevCapsW(uintptr_t id, WAVEOUTCAPSW* caps, UINT size);
MMRESULT waveInGetDevCapsW(uintptr_t id, WAVEINCAPSW* caps, UINT size);
