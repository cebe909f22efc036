// The host's own address is asked of the name service once per process and
// name; a failed look-up is asked again by the next start.
#include "provider/core/OwnHostAddress.h"

#include <gtest/gtest.h>
#include <netdb.h>

namespace {

using halvo::provider::OwnHostAddress;

int g_Asked = 0;

bool Answers(const std::string& host, std::string* dotted, int*) {
  ++g_Asked;
  *dotted = host == "first.test" ? "192.0.2.1" : "192.0.2.2";
  return true;
}

bool Fails(const std::string&, std::string*, int* error) {
  ++g_Asked;
  *error = EAI_NONAME;
  return false;
}

TEST(OwnHostAddress, EachNameIsAskedOnceAndFailuresAreAskedAgain) {
  struct Case {
    const char* host;
    halvo::provider::HostResolver resolve;
    bool found;
    const char* dotted;
    int asked;  // look-ups of the name service so far
  };
  // The rows build on each other and must stay in this order. In row five the failing resolver is
  // passed, yet the remembered address comes back and the count stays at 3.
  const Case cases[] = {
      {"unresolved.test", &Fails, false, "", 1},
      {"unresolved.test", &Fails, false, "", 2},
      {"first.test", &Answers, true, "192.0.2.1", 3},
      {"first.test", &Answers, true, "192.0.2.1", 3},
      {"first.test", &Fails, true, "192.0.2.1", 3},
      {"second.test", &Answers, true, "192.0.2.2", 4},
      {"unresolved.test", &Answers, true, "192.0.2.2", 5},
      {"unresolved.test", &Fails, true, "192.0.2.2", 5},
  };
  // This resets only the counter. Addresses are remembered for the whole process, so no earlier
  // test may look up these names.
  g_Asked = 0;
  for (const Case& c : cases) {
    std::string dotted;
    int error = 0;
    EXPECT_EQ(OwnHostAddress(c.host, &dotted, &error, c.resolve), c.found) << c.host;
    if (c.found) {
      EXPECT_EQ(dotted, c.dotted) << c.host;
    } else {
      EXPECT_EQ(error, EAI_NONAME) << c.host;
    }
    EXPECT_EQ(g_Asked, c.asked) << c.host;
  }
}

// Uses the real resolver, so the machine running it must resolve localhost to an IPv4 loopback
// address.
TEST(OwnHostAddress, TheNameServiceAnswersLocalhost) {
  std::string dotted;
  int error = 0;
  ASSERT_TRUE(halvo::provider::ResolveFirstIpv4("localhost", &dotted, &error)) << error;
  EXPECT_EQ(dotted.rfind("127.", 0), 0u) << dotted;
}

}  // namespace
