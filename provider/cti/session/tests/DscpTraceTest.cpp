// The socket's mark with the trace on: the value read back from the socket
// is traced, and the server's value, equal to the one set at connect, is
// traced as already there instead of being set again.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/trace/tests/TraceTestUtil.h"
#include "tools/parlow-sim/ParlowSimServer.h"

namespace {

size_t CountLinesWith(const std::vector<std::string>& lines, const std::string& text) {
  return size_t(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

}  // namespace

TEST(CtiSessionDscpTrace, TheMarkReadBackIsTracedAndAnEqualServerValueIsNotSetAgain) {
  // Outlives the root, which only detaches it.
  auto capture = std::make_unique<trace_test::CaptureOVQ>();
  trace_test::FreshRoot fresh;
  capture->SetMask(0x3FFFFFF);
  capture->Enable(true);
  fresh.root->Add(capture.get());
  fresh.Configure(0x3FFFFFF);
  fresh.root->Enable(true);

  parlowsim::ParlowSimServer sim;
  parlowsim::Scenario s;
  s.dscp = 24;  // the value the session sets at connect
  ASSERT_TRUE(sim.Start("127.0.0.1", 0, s));
  halvo::test::FakeProvider provider;
  provider.servers = {{"127.0.0.1", sim.Port(), "", 0}};
  ASSERT_EQ(provider.Create(), 0u);
  ASSERT_EQ(provider.GetCtiInterface()->ctiConnect(), 1);
  EXPECT_EQ(provider.GetCtiInterface()->GetLink()->QuerySocketTos(), 24 << 2);

  const std::vector<std::string> lines = capture->Lines();
  EXPECT_EQ(CountLinesWith(lines, "Successfully set TOS for IPv4 to 0x00000060"), 1u);
  EXPECT_EQ(CountLinesWith(lines, "TOS for IPv4 already 0x00000060"), 1u);
}
