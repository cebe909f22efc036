// The system's errno values as the Winsock numbers callers see, and those
// numbers in words for a person.
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/net/WinsockError.h"

namespace {

using namespace halvo::net;

TEST(WinsockErrorTest, AnErrnoBecomesItsNumberAndItsWords) {
  struct Case {
    int error;
    uint32_t number;
    const char* words;
  } cases[] = {
      {ECONNREFUSED, 10054, "the far end's port is unreachable (nothing listens there)"},
      {ECONNRESET, 10054, "the far end's port is unreachable (nothing listens there)"},
      {EHOSTUNREACH, 10065, "the far end's host is unreachable"},
      {ENETDOWN, 10051, "the network is unreachable"},
      {EADDRINUSE, 10048, "the address is in use"},
      {EMSGSIZE, 10040, "the datagram is too long"},
      {ENOMEM, 10055, "no buffer space left"},
      {EROFS, 10022, "an invalid argument"},  // one without a number of its own
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WinsockFromErrno(c.error), c.number) << c.error;
    EXPECT_EQ(WinsockErrorText(WinsockFromErrno(c.error)), c.words) << c.error;
  }
  EXPECT_EQ(WinsockErrorText(kWsaOperationAborted), "the socket was closed while the operation was under way");
  EXPECT_EQ(WinsockErrorText(12345), "socket error 12345");
}

}  // namespace
