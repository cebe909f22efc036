#pragma once
// What the wave callback was handed, with the header's state at that moment.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "rovido/wave/WaveApi.h"

namespace wavetest {

struct WaveCall {
  void* handle;
  UINT message;
  DWORD_PTR instance;
  WAVEHDR* header;
  DWORD_PTR param2;
  DWORD bytes;  // dwBytesRecorded then
  DWORD flags;  // dwFlags then
  std::vector<uint8_t> data;
};

struct WaveJournal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WaveCall> calls;
  static inline WaveJournal* current = nullptr;

  static void Callback(void* handle, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
    WaveJournal* j = current;
    auto* header = reinterpret_cast<WAVEHDR*>(param1);
    WaveCall call{handle, message, instance, header, param2, header->dwBytesRecorded, header->dwFlags, {}};
    const auto* bytes = reinterpret_cast<const uint8_t*>(header->lpData);
    if (bytes != nullptr) call.data.assign(bytes, bytes + header->dwBytesRecorded);
    std::lock_guard<std::mutex> guard(j->lock);
    j->calls.push_back(std::move(call));
    j->changed.notify_all();
  }
  template <class Pred>
  bool Await(Pred pred, int guardMs = 10000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(guardMs), [&] { return pred(calls); });
  }
  bool AwaitCount(size_t n, int guardMs = 10000) {
    return Await([&](const std::vector<WaveCall>& c) { return c.size() >= n; }, guardMs);
  }
  std::vector<WaveCall> Calls() {
    std::lock_guard<std::mutex> guard(lock);
    return calls;
  }
};

inline DWORD_PTR Function() { return reinterpret_cast<DWORD_PTR>(&WaveJournal::Callback); }

}  // namespace wavetest
