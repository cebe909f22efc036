#pragma once
// What the media library's tests share: a fresh root per test, a capturing
// trace sink, a loopback address record, and the library closed at the end.
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/tests/FreeUdpPorts.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rovido/base/LibraryState.h"
#include "rovido/base/RtpError.h"
#include "rovido/base/trace/Trace.h"
#include "rovido/engine/RtpApi.h"
#include "rovido/records/RtpAddrInfo.h"

namespace halvo::testing {

class TraceCapture {
 public:
  static void Sink(int, const char* text) {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.emplace_back(text);
  }
  static std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  static void Clear() {
    std::lock_guard<std::mutex> guard(lock_);
    lines_.clear();
  }
  static bool Contains(const std::string& part) {
    for (const auto& line : Lines())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static inline std::mutex lock_;
  static inline std::vector<std::string> lines_;
};

class LibraryTest : public FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    TraceCapture::Clear();
    _RovIdoTraceSet(&TraceCapture::Sink);
    _RovIdoTraceLevelSet(4);
    ASSERT_NE(_StringToRtpAddr("127.0.0.1", &loopback), nullptr);
  }
  void TearDown() override {
    while (_RovIdoClose()) {
    }
    FreshRootTest::TearDown();
  }
  // A port range of its own for every test, below the usual pool: chosen
  // free at the first ask and kept, so that it stays the test's while the
  // library holds it.
  unsigned short FirstPort() {
    if (firstPort_ == 0) firstPort_ = FreePortBlock(40);
    return firstPort_;
  }
  unsigned short firstPort_ = 0;

  sRTPAddrInfo loopback{};
};

}  // namespace halvo::testing
