// The session's trace with every category and level on (message dumps
// included): the provider-open password never reaches it, and received
// messages are dumped from bytes that are really theirs.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/memory/tests/WipeSpy.h"
#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/trace/tests/TraceTestUtil.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

namespace {

// Every category and level written to a capturing trace object.
struct FullTrace {
  // Outlives the root, which only detaches it.
  std::unique_ptr<trace_test::CaptureOVQ> owned = std::make_unique<trace_test::CaptureOVQ>();
  trace_test::CaptureOVQ* capture = owned.get();
  trace_test::FreshRoot fresh;
  FullTrace() {
    capture->SetMask(0x3FFFFFF);
    capture->Enable(true);
    fresh.root->Add(capture);
    fresh.Configure(0x3FFFFFF);
    fresh.root->Enable(true);
  }
};

// Opens a session as alice with the password "Pa55-w0rd-XYZ" against a server
// that checks it, and closes it again.
void OpenSessionCheckingThePassword() {
  parlowsim::ParlowSimServer sim;
  parlowsim::Scenario s;
  s.checkCredentials = true;
  s.expectedUser = u"alice";
  s.expectedPassword = "Pa55-w0rd-XYZ";
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
  halvo::test::FakeProvider provider;
  provider.password = "Pa55-w0rd-XYZ";
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(), 0u);
  ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  ASSERT_TRUE(sim.LastPasswordMatched());
}

// A session connected to a simulator of its own on loopback; the session
// goes first.
struct ConnectedSession {
  parlowsim::ParlowSimServer sim;
  halvo::test::FakeProvider provider;
  void Connect() {
    ASSERT_TRUE(sim.Start("127.0.0.1", 0, parlowsim::Scenario{}));
    provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
    ASSERT_EQ(provider.Create(), 0u);
    ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  }
};

}  // namespace

TEST(CtiSessionSecrets, PasswordNeverReachesTheTrace) {
  FullTrace trace;
  ASSERT_NO_FATAL_FAILURE(OpenSessionCheckingThePassword());
  auto lines = trace.capture->Lines();
  EXPECT_GT(lines.size(), 50u);  // the trace was really on
  bool sawOpen = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("Pa55-w0rd-XYZ"), std::string::npos) << line;
    // Nor as hex bytes of a raw dump ("50 61 35 35" is "Pa55").
    EXPECT_EQ(line.find("50 61 35 35"), std::string::npos) << line;
    if (line.find("ProviderOpenRequest") != std::string::npos || line.find("<hidden>") != std::string::npos) {
      sawOpen = true;
    }
  }
  EXPECT_TRUE(sawOpen);
}

// The encoded provider-open request holds the password: it leaves memory
// through the wipe the optimiser cannot drop (its range held the login and
// the password together, which only the encoded request does).
TEST(CtiSessionSecrets, EncodedOpenRequestIsWipedThroughTheSecureWipe) {
  halvo::test::WipeSpy spy;
  ASSERT_NO_FATAL_FAILURE(OpenSessionCheckingThePassword());
  const std::string login("a\0l\0i\0c\0e\0", 10);
  bool encodedRequestWiped = false;
  for (const auto& w : spy.Wipes()) {
    if (w.before.find("Pa55-w0rd-XYZ") != std::string::npos && w.before.find(login) != std::string::npos)
      encodedRequestWiped = true;
  }
  EXPECT_TRUE(encodedRequestWiped);
}

// The SRTP key events of a call, with a known key and salt, reach a session
// whose trace dumps every message: neither appears in any form.
TEST(CtiSessionSecrets, SrtpKeysNeverReachTheMessageTrace) {
  const std::vector<uint8_t> key = {0x4B, 0xE7, 0x19, 0xC3, 0x5A, 0x2D, 0x88, 0x71,
                                    0x0F, 0xB2, 0x6E, 0x93, 0xD4, 0x37, 0xA8, 0x51};
  const std::vector<uint8_t> salt = {0x73, 0x61, 0x6C, 0x74, 0x9E, 0x12, 0xF4, 0x36, 0xCB, 0x8D, 0x47, 0xE2, 0x05, 0xBA};
  FullTrace trace;
  {
    ConnectedSession session;
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    for (uint32_t pdu : {221u, 222u}) {
      // Line and call handles, the key record at 56, key at 96 and salt at 112.
      parlowsim::MessageBuilder m(pdu, 24);
      m.Word(32, 1).Word(36, 0x10).Word(40, 1).Word(44, 0x20).Word(48, 56).Filler(40 + 16 + 16, 0);
      const uint32_t record[] = {0x30001, 0, 0, 96, 16, 112, 14, 0xFFFFFFFF, 48, 2};
      for (size_t i = 0; i < std::size(record); ++i) m.Word(56 + 4 * i, record[i]);
      std::vector<uint8_t> secret = key;
      secret.insert(secret.end(), salt.begin(), salt.end());
      secret.resize(32, 0);
      for (size_t i = 0; i < secret.size(); i += 4) {
        m.Word(96 + i, uint32_t(secret[i]) | uint32_t(secret[i + 1]) << 8 | uint32_t(secret[i + 2]) << 16 |
                           uint32_t(secret[i + 3]) << 24);
      }
      session.sim.SendToAll(m.Finish());
    }
    // Both events were read, traced and queued once the queue names them both.
    const auto traced = [&] {
      std::string text;
      for (const auto& line : trace.capture->Lines()) text += line + "\n";
      return text;
    };
    EXPECT_TRUE(halvo::test::FakeProvider::WaitFor(
        [&] {
          const std::string text = traced();
          return text.find("AddTail()  ApiID=221,") != std::string::npos &&
                 text.find("AddTail()  ApiID=222,") != std::string::npos;
        },
        std::chrono::seconds(10)));
  }
  std::string all;
  for (const auto& line : trace.capture->Lines()) all += line + "\n";
  // The raw dumps were on: they give the key events' length only.
  EXPECT_NE(all.find("message 221, 128 bytes <hidden>"), std::string::npos);
  EXPECT_NE(all.find("message 222, 128 bytes <hidden>"), std::string::npos);
  for (const std::vector<uint8_t>* secret : {&key, &salt}) {
    for (size_t start : {size_t{0}, size_t{8}}) {
      EXPECT_EQ(all.find(std::string(secret->begin() + long(start), secret->begin() + long(start) + 4)),
                std::string::npos);
      for (const char* format : {"%02X", "%02x", "%02X ", "%02x ", "0x%02X ", "0x%02x "}) {
        std::string hex;
        for (size_t i = start; i < start + 4; ++i) {
          char b[8];
          std::snprintf(b, sizeof b, format, (*secret)[i]);
          hex += b;
        }
        EXPECT_EQ(all.find(hex), std::string::npos) << format << " from " << start;
      }
    }
  }
}

// A number without a decoder leaves the parsed copy holding the previous
// message past the header: such a message is traced from its received bytes.
TEST(CtiReceiverTrace, MessageWithoutDecoderIsTracedAsReceived) {
  FullTrace trace;
  {
    ConnectedSession session;
    ASSERT_NO_FATAL_FAILURE(session.Connect());
    parlowsim::ParlowSimServer& sim = session.sim;
    halvo::test::FakeProvider& provider = session.provider;
    // A decoded call-state event fills the parsed copy with its handles ...
    sim.SendToAll(parlowsim::MessageBuilder(85, 432)
                      .Word(32, 0xDEAD0001)
                      .Word(36, 0xDEAD0002)
                      .Word(40, 0xDEAD0003)
                      .Word(44, 0xDEAD0004)
                      .Finish());
    // ... then a whisper event (no decoder) with handles of its own.
    sim.SendToAll(parlowsim::MessageBuilder(230, 16).Word(32, 7).Word(36, 0x123).Word(40, 8).Word(44, 0x456).Finish());
    CtiGlobalCallHandle h;
    ASSERT_EQ(provider.GetCtiInterface()->SendAllocateGlobalCallHandleRequest(&h), 0u);  // both were read before
  }
  std::string all;
  for (const auto& line : trace.capture->Lines()) all += line + "\n";
  size_t from = all.find("-->DeviceStateWhisperEvent::jyrTraceIn");
  size_t to = all.find("<--DeviceStateWhisperEvent::jyrTraceIn");
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string dump = all.substr(from, to - from);
  EXPECT_NE(dump.find("CtiLineHandle.vormelId =7"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CtiLineHandle.lineId =0x00000123"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CtiCallHandle.vormelId =8"), std::string::npos) << dump;
  EXPECT_NE(dump.find("CtiCallHandle.callLegId =0x00000456"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("DEAD"), std::string::npos) << dump;
}
