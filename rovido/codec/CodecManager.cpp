#include "rovido/codec/CodecManager.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/ModuleSingleton.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/locks/ThreadSync.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/codec/CodecDirectory.h"

namespace {

class _clRtpCodecMgr;
// The process-wide manager: the list head and the list's lock. It is not a
// static object, so that the library's unload (which unloads the plug-ins
// from its detach step) always finds it, whatever the order in which static
// objects are destroyed; that unload frees it last.
ModuleSingleton<_clRtpCodecMgr> gManager;

class _clRtpCodecMgr {
 public:
  virtual ~_clRtpCodecMgr() = default;

  static _clRtpCodecMgr& Instance() { return gManager.Get(); }

  _cl2CodecEntry& Head() { return head_; }
  clThreadSync& Lock() { return lock_; }

  _cl2CodecEntry* First() { return static_cast<_cl2CodecEntry*>(head_.GetAfter()); }
  static _cl2CodecEntry* Next(_cl2CodecEntry* e) { return static_cast<_cl2CodecEntry*>(e->GetAfter()); }

  bool Contains(const void* handle) {
    for (auto* e = First(); e != nullptr; e = Next(e))
      if (e == handle) return true;
    return false;
  }
  bool HoldsModule(HMODULE module) {
    for (auto* e = First(); e != nullptr; e = Next(e))
      if (e->module == module) return true;
    return false;
  }

  // Entries without a record (a plug-in without a usable "GetCodec") are
  // left out of every query: there is no format to report or convert with.
  template <typename F>
  void ForEachUsable(F f) {
    for (auto* e = First(); e != nullptr; e = Next(e))
      if (e->codec != nullptr && !f(*e)) return;
  }

  _cl2CodecEntry* UsableAt(DWORD index) {
    _cl2CodecEntry* found = nullptr;
    DWORD i = 0;
    ForEachUsable([&](_cl2CodecEntry& e) {
      if (i++ != index) return true;
      found = &e;
      return false;
    });
    return found;
  }

  // The first entry, in list order, whose plug-in reports tag.
  _cl2CodecEntry* ByTag(DWORD tag) {
    _cl2CodecEntry* found = nullptr;
    ForEachUsable([&](_cl2CodecEntry& e) {
      if (e.codec->GetFormatTag == nullptr || e.codec->GetFormatTag() != tag) return true;
      found = &e;
      return false;
    });
    return found;
  }

  // The entry whose plug-in's operations a lent copy carries and that has a
  // use to give back (the same library may be entered more than once).
  _cl2CodecEntry* Lender(const clRtpCodec& side) {
    _cl2CodecEntry* found = nullptr;
    ForEachUsable([&](_cl2CodecEntry& e) {
      if (e.codec->GetFormatTag != side.GetFormatTag || e.useCount.load() <= 0) return true;
      found = &e;
      return false;
    });
    return found;
  }

  // Loads path and puts a new entry at the front; null when it does not load.
  // With skipLoaded, a library already in the list is not entered twice.
  _cl2CodecEntry* Register(const char* name, bool skipLoaded, bool* alreadyLoaded = nullptr) {
    const std::string path = RtpCodecPathFor(name);
    HMODULE module = path.empty() ? nullptr : LoadLibraryA(path.c_str());
    if (module == nullptr) {
      cltrace(RTP_TRACE_WARNING, "RTP_ERR_PARAM_INVALID: cannot register codec name: %p %s",
              static_cast<const void*>(name), name != nullptr ? name : "???");
      RtpErrorSet(RTP_ERR_PARAM_INVALID);
      return nullptr;
    }
    std::lock_guard guard(lock_);
    if (skipLoaded && HoldsModule(module)) {
      FreeLibrary(module);  // the extra load count only
      if (alreadyLoaded != nullptr) *alreadyLoaded = true;
      return nullptr;
    }
    clRtpCodec* codec = nullptr;
    if (auto get = reinterpret_cast<GetCodecFunction>(GetProcAddress(module, "GetCodec"))) codec = get();
    auto* entry = new _cl2CodecEntry(codec, module);
    head_.SetFirst(entry);
    return entry;
  }

  static void Destroy(_cl2CodecEntry* entry) {
    HMODULE module = entry->module;
    delete entry;  // unlinks it
    if (module != nullptr) FreeLibrary(module);
  }

 private:
  _cl2CodecEntry head_;
  clThreadSync lock_;
};

_clRtpCodecMgr& Manager() { return _clRtpCodecMgr::Instance(); }

bool ListsTag(const clRtpCodec& record, WORD tag) {
  if (record.GetFormats == nullptr) return false;
  DWORD count = 0;
  const WORD* tags = record.GetFormats(&count);
  if (tags == nullptr) return false;
  for (DWORD i = 0; i < count && tags[i] != 0; ++i)
    if (tags[i] == tag) return true;
  return false;
}

}  // namespace

int RtpCodecsLoadAll() {
  for (const char* base : kRtpCodecBaseNames) {
    char name[256];
    std::snprintf(name, sizeof name, "%s%s%s", base, kRtpCodecBuildSuffix, kRtpCodecExtension);
    Manager().Register(name, true);
  }
  std::lock_guard guard(Manager().Lock());
  return static_cast<int>(Manager().Head().GetCount());
}

void RtpCodecsRelease() {
  RtpCodecsUnloadAll();
  gManager.Release();
}

int RtpCodecsUnloadAll() {
  std::lock_guard guard(Manager().Lock());
  int removed = 0;
  while (auto* e = static_cast<_cl2CodecEntry*>(Manager().Head().GetFirst())) {
    _clRtpCodecMgr::Destroy(e);
    ++removed;
  }
  return removed;
}

bool RtpCodecsConvertible(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
  if (a == nullptr || b == nullptr) return false;
  std::lock_guard guard(Manager().Lock());
  const _cl2CodecEntry* ea = Manager().ByTag(a->wFormatTag);
  const _cl2CodecEntry* eb = ea != nullptr ? Manager().ByTag(b->wFormatTag) : nullptr;
  if (ea == nullptr || eb == nullptr) return false;
  const WORD ta = ea->codec->GetFormatTag();
  const WORD tb = eb->codec->GetFormatTag();
  if (ta == tb) return true;
  // Both plug-ins must list each other.
  return ListsTag(*eb->codec, ta) && ListsTag(*ea->codec, tb);
}

void RtpCodecSideRelease(clRtpCodec* side) {
  if (side == nullptr) return;
  if (side->GetFormatTag != nullptr) {
    std::lock_guard guard(Manager().Lock());
    if (_cl2CodecEntry* lender = Manager().Lender(*side)) {
      int32_t uses = lender->useCount.load();
      while (uses > 0 && !lender->useCount.compare_exchange_weak(uses, uses - 1)) {
      }
    }
  }
  std::memset(static_cast<void*>(side), 0, sizeof *side);
}

bool RtpCodecSideSet(clRtpCodec* side, const WAVEFORMATEX* f) {
  if (side == nullptr) return false;
  RtpCodecSideRelease(side);
  if (f == nullptr) return false;
  std::lock_guard guard(Manager().Lock());
  _cl2CodecEntry* entry = Manager().ByTag(f->wFormatTag);
  if (entry == nullptr) return false;
  entry->useCount.fetch_add(1);
  *side = *entry->codec;
  side->format = *f;
  return true;
}

void* RtpRegisterCodec(const char* fileName, const char* /*text*/) {
  RtpErrorSet(0);
  return Manager().Register(fileName, false);
}

bool RtpUnregisterCodec(void* handle) {
  RtpErrorSet(0);
  std::lock_guard guard(Manager().Lock());
  if (handle == nullptr || !Manager().Contains(handle)) {
    RtpErrorSet(RTP_ERR_NOT_FOUND);
    return false;
  }
  auto* entry = static_cast<_cl2CodecEntry*>(handle);
  if (entry->useCount.load() > 0) {
    RtpErrorSet(RTP_ERR_CODEC_IN_USE);
    return false;
  }
  _clRtpCodecMgr::Destroy(entry);
  return true;
}

WAVEFORMATEX* RtpGetCodecByIdx(DWORD index, WAVEFORMATEX* out) {
  RtpErrorSet(0);
  if (out == nullptr) {
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return nullptr;
  }
  std::lock_guard guard(Manager().Lock());
  const _cl2CodecEntry* entry = Manager().UsableAt(index);
  if (entry == nullptr) {
    cltrace(RTP_TRACE_WARNING, "RTP_ERR_PARAM_INVALID: RtpGetCodecByIdx idx: %d", static_cast<int>(index));
    RtpErrorSet(RTP_ERR_CODEC_NOT_FOUND);
    return nullptr;
  }
  *out = entry->codec->format;
  return out;
}

WAVEFORMATEX* RtpGetCodecByFormatTag(int32_t tag, WAVEFORMATEX* out) {
  RtpErrorSet(0);
  if (out == nullptr) {
    RtpErrorSet(RTP_ERR_PARAM_INVALID);
    return nullptr;
  }
  std::lock_guard guard(Manager().Lock());
  const _cl2CodecEntry* found = nullptr;
  if (tag >= 0 && tag <= 0xFFFF) {
    Manager().ForEachUsable([&](_cl2CodecEntry& e) {
      if (e.codec->format.wFormatTag != tag) return true;
      found = &e;
      return false;
    });
  }
  if (found == nullptr) {
    RtpErrorSet(RTP_ERR_CODEC_NOT_FOUND);
    return nullptr;
  }
  *out = found->codec->format;
  return out;
}

int32_t RtpGetAllCodecs(WAVEFORMATEX* formats, int32_t* byteCount) {
  RtpErrorSet(0);
  std::lock_guard guard(Manager().Lock());
  std::vector<const WAVEFORMATEX*> usable;
  Manager().ForEachUsable([&](_cl2CodecEntry& e) {
    usable.push_back(&e.codec->format);
    return true;
  });
  const auto count = static_cast<int32_t>(usable.size());
  if (byteCount == nullptr) return count;
  const int32_t needed = count * static_cast<int32_t>(sizeof(WAVEFORMATEX));
  const int32_t room = *byteCount;
  *byteCount = needed;
  if (formats == nullptr || room < needed) return count;
  for (std::size_t i = 0; i < usable.size(); ++i) formats[i] = *usable[i];
  return count;
}

void RtpTraceAllCodecs() {
  RtpErrorSet(0);
  // Sized to what is registered, and only what was copied is listed.
  int32_t bytes = 0;
  RtpGetAllCodecs(nullptr, &bytes);
  std::vector<WAVEFORMATEX> formats(static_cast<std::size_t>(bytes) / sizeof(WAVEFORMATEX));
  RtpGetAllCodecs(formats.data(), &bytes);
  formats.resize(static_cast<std::size_t>(bytes) / sizeof(WAVEFORMATEX));
  std::string text = "Registered CODEC's:\n\t-----------------\n";
  for (const WAVEFORMATEX& f : formats) {
    char block[512];
    std::snprintf(block, sizeof block,
                  "\twFormatTag      = 0x%x (%d)\n\tnChannels       = 0x%x (%d)\n\tnSamplesPerSec  = 0x%x (%d)\n"
                  "\tnAvgBytesPerSec = 0x%x (%d)\n\tnBlockAlign     = 0x%x (%d)\n\twBitsPerSample  = 0x%x (%d)\n"
                  "\tcbSize          = 0x%x (%d)\n\t-----------------\n",
                  f.wFormatTag, f.wFormatTag, f.nChannels, f.nChannels, f.nSamplesPerSec,
                  static_cast<int>(f.nSamplesPerSec), f.nAvgBytesPerSec, static_cast<int>(f.nAvgBytesPerSec),
                  f.nBlockAlign, f.nBlockAlign, f.wBitsPerSample, f.wBitsPerSample, f.cbSize, f.cbSize);
    text += block;
  }
  cltrace(_RovIdoTraceLevelGet(), "%s", text.c_str());
}

void* _RtpRegisterCodec(const char* fileName, const char* text) { return RtpRegisterCodec(fileName, text); }
bool _RtpUnregisterCodec(void* entry) { return RtpUnregisterCodec(entry); }
WAVEFORMATEX* _RtpGetCodecByIdx(DWORD index, WAVEFORMATEX* out) { return RtpGetCodecByIdx(index, out); }
WAVEFORMATEX* _RtpGetCodecByFormatTag(int32_t tag, WAVEFORMATEX* out) { return RtpGetCodecByFormatTag(tag, out); }
int32_t _RtpGetAllCodecs(WAVEFORMATEX* formats, int32_t* byteCount) { return RtpGetAllCodecs(formats, byteCount); }
void _RtpTraceAllCodecs() { RtpTraceAllCodecs(); }
