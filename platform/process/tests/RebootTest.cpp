/*
 * Checks both ends of a reboot request: with a hook installed the hook gets the reason and no
 * record is made, without one the reason goes to the record file and the event log.
 */
#include "platform/process/Reboot.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/eventlog/EventLog.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace {

class RebootTest : public halvo::testing::FreshRootTest {};

TEST_F(RebootTest, AHookSeesTheRequestAndNothingIsRecorded) {
  std::vector<std::string> asked;
  halvo::SetRebootHook([&](const std::string& why) { asked.push_back(why); });
  halvo::RequestReboot("the service did not stop");
  // The hook refers to asked, so it is removed before asked goes out of scope.
  halvo::SetRebootHook({});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "the service did not stop");
  EXPECT_FALSE(std::ifstream(halvo::RebootRecordPath()).good());
}

TEST_F(RebootTest, WithoutAHookTheRequestIsWrittenDownAndReportedNeverCarriedOut) {
  halvo::ScopedEventLogCapture capture;
  halvo::RequestReboot("first");
  halvo::RequestReboot("second");
  std::ifstream in(halvo::RebootRecordPath());
  std::stringstream text;
  text << in.rdbuf();
  // The second request appends to the record instead of replacing it.
  EXPECT_EQ(text.str(), "first\nsecond\n");
  ASSERT_EQ(capture.Count(), 2u);
  EXPECT_EQ(capture.Records()[0].type, EVENTLOG_WARNING_TYPE);
}

}  // namespace
