#pragma once
// The wave-style interface: waveIn/waveOut-style calls over endpoints, for
// audio consumers written against those calls. The device id is the channel
// id of the media library's per-channel record; the wave handle is the
// endpoint's. Input uses the endpoint's receive stream, output its send
// stream, both with 20 ms packets and the caller's format on both sides.
// Finished buffers come back marked done, through the function callback,
// with WIM_DATA or WOM_DONE; buffers still queued at close come back to the
// callback the header carries, with no bytes. The library must be open.
#include <cstdint>

#include "platform/base/Types.h"
#include "platform/wave/WaveFormat.h"
#include "platform/wave/WaveHeader.h"
#include "platform/wave/WaveResults.h"
#include "rovido/base/Export.h"

// The function callback: (wave handle, message, instance, header, silence flag).
using WaveCallback = void (*)(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);

extern "C" {
ROVIDO_API MMRESULT _waveInOpen(void** handle, DWORD deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                                DWORD_PTR instance, DWORD flags);
ROVIDO_API MMRESULT _waveInClose(void* handle);
ROVIDO_API MMRESULT _waveInAddBuffer(void* handle, WAVEHDR* header);
ROVIDO_API MMRESULT _waveInStart(void* handle);
ROVIDO_API MMRESULT _waveInStop(void* handle);
ROVIDO_API MMRESULT _waveOutOpen(void** handle, DWORD deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                                 DWORD_PTR instance, DWORD flags);
ROVIDO_API MMRESULT _waveOutClose(void* handle);
ROVIDO_API MMRESULT _waveOutWrite(void* handle, WAVEHDR* header);
ROVIDO_API MMRESULT _waveOutRestart(void* handle);
ROVIDO_API MMRESULT _waveOutPause(void* handle);
// The port pairs of the shared pool; 0 when the library is not open.
ROVIDO_API UINT _waveInGetNumDevs();
ROVIDO_API UINT _waveOutGetNumDevs();
// A channel has no device capabilities to report: MMSYSERR_NOTSUPPORTED.
ROVIDO_API MMRESULT _waveInGetDevCaps(uintptr_t deviceId, void* caps, UINT size);
ROVIDO_API MMRESULT _waveOutGetDevCaps(uintptr_t deviceId, void* caps, UINT size);
}
