#include "tools/halvo-media/ChannelExchange.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "rovido/base/RtpError.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/library/StreamCounts.h"

namespace halvo::media {
namespace {

// What the endpoint callback sees, for the run in progress (one at a time).
struct Progress {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::vector<uint8_t>>* reads = nullptr;
  uint32_t writesBack = 0, readsBack = 0;
  ExchangeResult* result = nullptr;
};
Progress gProgress;

}  // namespace

// Params carry 1-based buffer numbers; a null param is a stream's socket failure.
void ExchangeCallback(void*, void*, uint32_t status, void* buffer, uint32_t length, void* param, bool, int32_t kind) {
  std::lock_guard<std::mutex> guard(gProgress.lock);
  if (gProgress.result == nullptr) return;  // no run in progress
  ExchangeResult& r = *gProgress.result;
  if (param == nullptr) {
    ++r.socketErrors;
    r.lastSocketError = status;
  } else if (kind == 2) {
    ++gProgress.writesBack;
    if (status == 0) r.playedBytes += length; else ++r.playAborted;
  } else {
    ++gProgress.readsBack;
    const size_t index = reinterpret_cast<uintptr_t>(param) - 1;
    if (status != 0) {
      ++r.recordAborted;
      if (index < gProgress.reads->size()) (*gProgress.reads)[index].clear();  // nothing recorded in it
    } else if (index < gProgress.reads->size() && buffer != nullptr) {
      (*gProgress.reads)[index].resize(length);
    }
  }
  gProgress.changed.notify_all();
}

ExchangeResult RunExchange(void* endpoint, int32_t direction, const ExchangePlan& plan, void (*onStarted)()) {
  ExchangeResult result;
  std::vector<std::vector<uint8_t>> reads(plan.recordBuffers, std::vector<uint8_t>(plan.recordChunk));
  {
    std::lock_guard<std::mutex> guard(gProgress.lock);
    gProgress.reads = &reads;
    gProgress.result = &result;
    gProgress.writesBack = gProgress.readsBack = 0;
  }
  uint32_t writes = 0;
  for (size_t at = 0; at < plan.play.size(); at += plan.playChunk) {
    const auto length = static_cast<uint32_t>(std::min<size_t>(plan.playChunk, plan.play.size() - at));
    if (!EpWrite(endpoint, const_cast<uint8_t*>(&plan.play[at]), length, reinterpret_cast<void*>(uintptr_t{writes} + 1),
                 &ExchangeCallback))
      break;
    ++writes;
  }
  uint32_t queuedReads = 0;
  for (auto& buffer : reads) {
    if (!EpRead(endpoint, buffer.data(), plan.recordChunk, reinterpret_cast<void*>(uintptr_t{queuedReads} + 1),
                &ExchangeCallback))
      break;
    ++queuedReads;
  }
  result.started = EpStart(endpoint, direction, nullptr);
  result.startError = static_cast<uint32_t>(EpApiGetLastError());
  if (result.started) {
    if (onStarted != nullptr) onStarted();
    // Each buffer comes back a packet time after the one before, on the
    // streams' own schedule: a machine that holds the process up delays them
    // all, by as long as it held it. So the run ends when every buffer is
    // back, and is given up only when none came back for a whole guard.
    std::unique_lock<std::mutex> guard(gProgress.lock);
    const auto allBack = [&] { return gProgress.writesBack >= writes && gProgress.readsBack >= queuedReads; };
    for (;;) {
      const uint32_t back = gProgress.writesBack + gProgress.readsBack;
      if (!gProgress.changed.wait_for(guard, std::chrono::milliseconds(plan.guardMs),
                                      [&] { return allBack() || gProgress.writesBack + gProgress.readsBack != back; }) ||
          allBack())
        break;
    }
  }
  if ((direction & 1) != 0) {
    void* const receiving = _EpGetStreamHandleByDir(endpoint, 1);
    _RtpStreamReceiveDropsGet(receiving, &result.receiveDrops);
    _RtpStreamReceiveMissedGet(receiving, &result.receiveMissed);
    for (uint32_t kind = 0; const char* name = _RtpStreamReceiveDropCauseName(kind); ++kind) {
      uint64_t count = 0;
      if (_RtpStreamReceiveDropCauseGet(receiving, kind, &count)) result.receiveDropKinds.emplace_back(name, count);
    }
  }
  EpClose(endpoint, 3);
  {
    // What was still queued comes back now (995); the buffers stay ours until then.
    std::unique_lock<std::mutex> guard(gProgress.lock);
    gProgress.changed.wait_for(guard, std::chrono::seconds(10), [&] {
      return gProgress.writesBack >= writes && gProgress.readsBack >= queuedReads;
    });
    gProgress.result = nullptr;
    gProgress.reads = nullptr;
  }
  for (const auto& buffer : reads) result.recorded.insert(result.recorded.end(), buffer.begin(), buffer.end());
  return result;
}

}  // namespace halvo::media
