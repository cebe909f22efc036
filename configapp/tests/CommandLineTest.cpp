// halvo-config get and set: the same pages and rules as the web page.
#include "configapp/CommandLine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "configapp/tests/ConfigTestSupport.h"

namespace {

using halvo::testing::InstanceKey;

class CommandLineTest : public halvo::testing::ConfigTest {
 protected:
  int Get(const std::vector<std::string>& names) {
    out_.str("");
    err_.str("");
    return halvo::configapp::GetCommand(1, names, out_, err_);
  }
  int Set(const std::vector<std::string>& assignments) {
    out_.str("");
    err_.str("");
    return halvo::configapp::SetCommand(1, assignments, out_, err_);
  }
  std::ostringstream out_, err_;
};

TEST_F(CommandLineTest, SetGoesThroughThePagesRules) {
  Install({2});
  EXPECT_EQ(Set({"PrimaryParlowAddressType=ipv4", "PrimaryParlowIPv4=010.1.2.3"}), 1);
  EXPECT_NE(err_.str().find("refused: Invalid format for IP address."), std::string::npos) << err_.str();
  EXPECT_EQ(Dword(InstanceKey(1), "PrimaryParlowAddressType"), -1);

  EXPECT_EQ(Set({"PrimaryParlowAddressType=ipv4", "PrimaryParlowIPv4=10.1.2.3", "HeartBeatIntervalSeconds=45"}), 0)
      << err_.str();
  EXPECT_NE(out_.str().find("PrimaryParlowIPv4=10.1.2.3\n"), std::string::npos) << "what was stored is reported";
  EXPECT_EQ(String(InstanceKey(1), "PrimaryParlowAddress"), "10.1.2.3");
  EXPECT_EQ(Dword(InstanceKey(1), "HeartBeatInterval"), 45);
  ASSERT_EQ(Get({"PrimaryParlowIPv4", "HeartBeatIntervalSeconds", "Password"}), 0);
  // In the order of the sheet.
  EXPECT_EQ(out_.str(), "Password=<hidden>\nPrimaryParlowIPv4=10.1.2.3\nHeartBeatIntervalSeconds=45\n");
}

TEST_F(CommandLineTest, SecretsOnlyFromFiles) {
  Install({1});
  EXPECT_EQ(Set({"Password=plain"}), 1);
  EXPECT_NE(err_.str().find("PasswordFile=PATH"), std::string::npos);
  const std::string file = root_ + "/pw";
  std::ofstream(file) << "from-a-file\n";
  EXPECT_EQ(Set({"PasswordFile=" + file}), 0) << err_.str();
  EXPECT_EQ(Binary(InstanceKey(1), "Password").size(), 32u);
  EXPECT_EQ(out_.str().find("from-a-file"), std::string::npos);
}

TEST_F(CommandLineTest, BadNamesAndInstancesAreExplained) {
  Install({1});
  EXPECT_EQ(Set({"NoSuchThing=1"}), 1);
  EXPECT_NE(err_.str().find("no setting named NoSuchThing"), std::string::npos);
  EXPECT_EQ(Set({"TraceOn=yes"}), 1);
  EXPECT_NE(err_.str().find("TraceOn takes 0 or 1"), std::string::npos);
  out_.str("");
  err_.str("");
  EXPECT_EQ(halvo::configapp::GetCommand(2, {}, out_, err_), 1);
  EXPECT_NE(err_.str().find("there is no instance 2"), std::string::npos);
}

}  // namespace
