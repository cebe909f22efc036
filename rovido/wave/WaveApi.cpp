#include "rovido/wave/WaveApi.h"

#include <mutex>
#include <new>

#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/handles/ObjMap.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/endpoint/EndpointLookup.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/stream/api/RtpStreamApi.h"

namespace {

using Guard = std::lock_guard<clThreadSync>;

// What an open keeps, under its wave handle.
struct WaveOpen {
  void* endpoint;
  DWORD channelId;
  DWORD_PTR callback;
  DWORD_PTR instance;
  DWORD flags;
};

_clRtpObjMap& Opens() {
  static _clRtpObjMap* map = new _clRtpObjMap;  // used by pool threads up to the process's end
  return *map;
}

bool Lookup(void* handle, WaveOpen* out) {
  if (handle == nullptr) return false;
  Guard guard(Opens().Lock());
  auto* open = static_cast<WaveOpen*>(Opens().Get(handle));
  if (open == nullptr) return false;
  *out = *open;
  return true;
}

// The header goes back to the application: out of the queue, done.
void Finish(WAVEHDR* header, DWORD bytes) {
  header->dwBytesRecorded = bytes;
  header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
}

// Hands a finished buffer to the open's callback, or, after the handle was
// closed, to the callback its header carries.
void Deliver(void* handle, UINT message, WAVEHDR* header, uint32_t length, bool silence, bool silenceWhileOpen,
             const char* noCallback, const char* noHeader) {
  WaveOpen open{};
  if (Lookup(handle, &open)) {
    if (header == nullptr) return;
    // Done even without a function to call: a caller may poll the flag.
    Finish(header, length);
    if ((open.flags & CALLBACK_TYPEMASK) != CALLBACK_FUNCTION || open.callback == 0) return;
    reinterpret_cast<WaveCallback>(open.callback)(handle, message, open.instance, reinterpret_cast<DWORD_PTR>(header),
                                                  silenceWhileOpen && silence ? 1 : 0);
    return;
  }
  if (header == nullptr) {
    cltrace(RTP_TRACE_DEBUG, "%s", noHeader);
    return;
  }
  if (header->lpNext == nullptr) {
    cltrace(RTP_TRACE_DEBUG, "%s", noCallback);
    return;
  }
  // Read before the header is marked done: from then on it is the application's.
  const auto callback = reinterpret_cast<WaveCallback>(header->lpNext);
  const DWORD_PTR instance = header->reserved;
  Finish(header, 0);
  callback(handle, message, instance, reinterpret_cast<DWORD_PTR>(header), silence ? 1 : 0);
}

void WaveInDone(void* endpoint, void*, uint32_t, void*, uint32_t length, void* param, bool silence, int32_t) {
  Deliver(endpoint, WIM_DATA, static_cast<WAVEHDR*>(param), length, silence, true, "WIN #1", "WIN #2");
}

void WaveOutDone(void* endpoint, void*, uint32_t, void*, uint32_t length, void* param, bool silence, int32_t) {
  Deliver(endpoint, WOM_DONE, static_cast<WAVEHDR*>(param), length, silence, false, "WOUT #1", "WOUT #2");
}

bool FormatTaken(void* stream, const WAVEFORMATEX* format) {
  if (!_RtpStreamCodecInSet(stream, format, 20) || !_RtpStreamCodecOutSet(stream, format, 20)) return false;
  WAVEFORMATEX in{}, out{};
  // A tag without a plug-in leaves the side empty.
  return EpStreamCodecInGet(stream, &in) && EpStreamCodecOutGet(stream, &out) &&
         in.wFormatTag == format->wFormatTag && out.wFormatTag == format->wFormatTag;
}

MMRESULT Open(int32_t direction, void** handle, DWORD channelId, const WAVEFORMATEX* format, DWORD_PTR callback,
              DWORD_PTR instance, DWORD flags) {
  // Nothing is opened without a place for the handle and a format to carry.
  if (handle == nullptr || format == nullptr) return WAVERR_BADFORMAT;
  void* endpoint = EpOpenById(channelId, direction, direction == 1 ? &WaveInDone : &WaveOutDone);
  if (endpoint == nullptr) return MMSYSERR_NOMEM;
  void* stream = EpStreamOfDirection(endpoint, direction);
  auto* open = new (std::nothrow) WaveOpen{endpoint, channelId, callback, instance, flags};
  if (stream == nullptr || !FormatTaken(stream, format) || open == nullptr) {
    // A failed open leaves no endpoint behind.
    EpClose(endpoint, 3);
    const bool noMemory = open == nullptr;
    delete open;
    return noMemory ? MMSYSERR_NOMEM : WAVERR_BADFORMAT;
  }
  {
    Guard guard(Opens().Lock());
    Opens().Set(endpoint, open);
  }
  *handle = endpoint;
  return MMSYSERR_NOERROR;
}

MMRESULT Close(void* handle) {
  WaveOpen* open = nullptr;
  if (handle != nullptr) {
    Guard guard(Opens().Lock());
    open = static_cast<WaveOpen*>(Opens().Remove(handle));
  }
  if (open == nullptr) return MMSYSERR_INVALHANDLE;
  EpClose(handle, 3);
  delete open;
  return MMSYSERR_NOERROR;
}

// Hands the header to the library: its callback and instance travel with it.
void Enqueue(WAVEHDR* header, const WaveOpen& open) {
  header->dwBytesRecorded = 0;
  header->lpNext = reinterpret_cast<WAVEHDR*>(open.callback);
  header->reserved = open.instance;
  header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
}

MMRESULT Queue(void* handle, WAVEHDR* header, int32_t direction) {
  WaveOpen open{};
  if (!Lookup(handle, &open) || header == nullptr) return MMSYSERR_INVALHANDLE;
  void* stream = EpStreamOfDirection(handle, direction);
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  const DWORD flags = header->dwFlags;
  Enqueue(header, open);
  const bool queued = direction == 1
                          ? EpRead(handle, header->lpData, header->dwBufferLength, header, &WaveInDone)
                          : _RtpStreamWriteEx2(stream, header->lpData, header->dwBufferLength, header, nullptr, nullptr);
  if (queued) return MMSYSERR_NOERROR;
  header->dwFlags = flags;
  return MMSYSERR_INVALHANDLE;
}

MMRESULT Start(void* handle, int32_t direction) {
  WaveOpen open{};
  if (!Lookup(handle, &open)) return MMSYSERR_INVALHANDLE;
  RtpErrorSet(0);
  void* stream = EpStreamOfDirection(handle, direction);
  if (stream == nullptr) return MMSYSERR_INVALHANDLE;
  if (!_RtpStreamStarted(stream)) _RtpStreamStart(stream);
  return _RtpStreamStarted(stream) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT Stop(void* handle, int32_t direction) {
  WaveOpen open{};
  if (!Lookup(handle, &open)) return MMSYSERR_INVALHANDLE;
  void* stream = EpStreamOfDirection(handle, direction);
  return stream != nullptr && _RtpStreamStop(stream) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

UINT NumDevs() { return RovIdoLibraryIsOpen() ? _RtpPortsAll() : 0; }

}  // namespace

extern "C" {

MMRESULT _waveInOpen(void** handle, DWORD deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) {
  return Open(1, handle, deviceId, format, callback, instance, flags);
}
MMRESULT _waveInClose(void* handle) { return Close(handle); }
MMRESULT _waveInAddBuffer(void* handle, WAVEHDR* header) { return Queue(handle, header, 1); }
MMRESULT _waveInStart(void* handle) { return Start(handle, 1); }
MMRESULT _waveInStop(void* handle) { return Stop(handle, 1); }

MMRESULT _waveOutOpen(void** handle, DWORD deviceId, const WAVEFORMATEX* format, DWORD_PTR callback,
                      DWORD_PTR instance, DWORD flags) {
  return Open(2, handle, deviceId, format, callback, instance, flags);
}
MMRESULT _waveOutClose(void* handle) { return Close(handle); }
MMRESULT _waveOutWrite(void* handle, WAVEHDR* header) { return Queue(handle, header, 2); }
MMRESULT _waveOutRestart(void* handle) { return Start(handle, 2); }
MMRESULT _waveOutPause(void* handle) { return Stop(handle, 2); }

UINT _waveInGetNumDevs() { return NumDevs(); }
UINT _waveOutGetNumDevs() { return NumDevs(); }
MMRESULT _waveInGetDevCaps(uintptr_t, void*, UINT) { return MMSYSERR_NOTSUPPORTED; }
MMRESULT _waveOutGetDevCaps(uintptr_t, void*, UINT) { return MMSYSERR_NOTSUPPORTED; }

}  // extern "C"
