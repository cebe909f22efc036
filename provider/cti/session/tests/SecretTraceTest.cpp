// With every trace category and level on (message dumps included), the
// provider-open password never reaches the trace.
#include <gtest/gtest.h>

#include <memory>

#include "provider/cti/session/tests/FakeProvider.h"
#include "provider/trace/tests/TraceTestUtil.h"
#include "tools/parlow-sim/ParlowSimServer.h"

TEST(CtiSessionSecrets, PasswordNeverReachesTheTrace) {
  // Outlives the root, which only detaches it.
  auto owned = std::make_unique<trace_test::CaptureOVQ>();
  trace_test::CaptureOVQ* capture = owned.get();
  trace_test::FreshRoot fresh;
  capture->SetMask(0x3FFFFFF);
  capture->Enable(true);
  fresh.root->Add(capture);
  fresh.Configure(0x3FFFFFF);
  fresh.root->Enable(true);
  {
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
  auto lines = capture->Lines();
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
