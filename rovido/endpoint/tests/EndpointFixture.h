#pragma once
// The media library opened on loopback with the test clock and this process's
// view of the channel records (standing in for the provider), and a journal
// of what the endpoint callback handed back.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/threadpool/ThreadPool.h"
#include "platform/timers/TestClock.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "rovido/stream/tests/FarEnd.h"
#include "rovido/stream/tests/StreamFixture.h"
#include "rovido/tsp/TspApi.h"
#include "rovido/tsp/TspLayer.h"

namespace eptest {

using streamtest::kAlaw;
using streamtest::kPcm;
using streamtest::kUlaw;
using streamtest::LastError;
using streamtest::Peer;

// One buffer handed back through an endpoint callback.
struct Returned {
  void* endpoint;
  void* stream;
  uint32_t status;
  std::vector<uint8_t> data;
  void* param;
  int32_t kind;
};

struct Journal {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Returned> seen;
  static inline Journal* current = nullptr;

  static void Callback(void* endpoint, void* stream, uint32_t status, void* buffer, uint32_t length, void* param,
                       bool, int32_t kind) {
    Journal* j = current;
    std::lock_guard<std::mutex> guard(j->lock);
    Returned r{endpoint, stream, status, {}, param, kind};
    if (buffer != nullptr && status == 0) {
      const auto* bytes = static_cast<const uint8_t*>(buffer);
      r.data.assign(bytes, bytes + length);
    }
    j->seen.push_back(std::move(r));
    j->changed.notify_all();
  }
  bool AwaitCount(size_t n, int guardMs = 10000) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(guardMs), [&] { return seen.size() >= n; });
  }
  // Waits until pred holds for what was seen (checked at each return).
  template <class Pred>
  bool Await(Pred pred, int guardMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(guardMs), [&] { return pred(seen); });
  }
  std::vector<Returned> Seen() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
};

// Lines of the library's trace.
struct Traces {
  static inline std::mutex lock;
  static inline std::vector<std::string> lines;
  static void Sink(int, const char* text) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(text);
  }
  static bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

// The stream tests' library (loopback, test clock) with the records layer of
// this process and channel 7 registered in it.
class EndpointTest : public streamtest::StreamTest {
 protected:
  static constexpr uint32_t kChannel = 7;
  static constexpr unsigned short kPairs = 16;  // as the stream tests open the library

  void SetUp() override {
    StreamTest::SetUp();
    if (HasFatalFailure()) return;
    Journal::current = &journal;
    {
      std::lock_guard<std::mutex> guard(Traces::lock);
      Traces::lines.clear();
    }
    _RovIdoTraceSet(&Traces::Sink);
    _RovIdoTraceLevelSet(4);
    ASSERT_TRUE(InitTspApiLayer(kPairs));
    ASSERT_EQ(_TspIdRegister(kChannel), kChannel);
  }
  void TearDown() override {
    for (void* endpoint : opened) EpClose(endpoint, 3);
    {
      TspIdLock lock;
      delete TspLayerIds();
      TspLayerSet(nullptr);
    }
    StreamTest::TearDown();
  }
  static RTP::clRtpStream* StreamObject(void* handle) { return Object(handle); }
  void* Keep(void* endpoint) {
    if (endpoint != nullptr) opened.push_back(endpoint);
    return endpoint;
  }
  static std::string Text(const sRTPAddrInfo* a) {
    char text[96] = "";
    return a != nullptr && RtpAddrToString(a, true, text, sizeof text) != nullptr ? text : "?";
  }
  static sRTPInfo2 Key(uint8_t seed) { return farend::TestKey(seed); }

  Journal journal;
  std::vector<void*> opened;
};

}  // namespace eptest
