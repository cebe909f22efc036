/*
 * Runs NegotiateExtVersion over a table of extension version ranges and compares the outcome field
 * by field. A bound holds a version in its upper word, with two request flags in the top bits:
 * 0x80000000 for user RTP and 0x40000000 for delayed open. A row gives the line's state and both
 * bounds, then the expected result, version and the two line settings the caller is told to
 * change.
 */
#include <gtest/gtest.h>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/ExtVersionNegotiation.h"

namespace halvo::caps {
namespace {

struct Case {
  const char* name;
  NegotiationLine line;
  DWORD high, low;
  LONG result;
  DWORD version;
  bool delayed, changeRtp;
};

TEST(ExtVersionNegotiation, Table) {
  // In a fresh negotiation a flag is granted when both bounds carry it, and the version is capped
  // at 0x000B0000. A version already selected is answered as it stands, so 0x80090000 comes back
  // flagged from the unflagged range 0x00030000 to 0x000B0000.
  const Case cases[] = {
      {"both bounds ask for user RTP", {}, 0x800B0000, 0x80030000, 0, 0x800B0000, false, true},
      {"plain range below the highest", {}, 0x00090000, 0x00030000, 0, 0x00090000, false, false},
      {"flag only on the high bound is not granted", {}, 0x800B0000, 0x00030000, 0, 0x000B0000, false, false},
      {"range above the highest", {}, 0x000C0000, 0x000C0000, LINEERR_INCOMPATIBLEEXTVERSION, 0, false, false},
      // The flag bits never take part in the comparison.
      {"flagged high bound below the highest", {}, 0x80090000, 0x00030000, 0, 0x00090000, false, false},
      {"flagged low bound in range", {}, 0x00090000, 0x80030000, 0, 0x00090000, false, false},
      {"delayed open on both bounds", {}, 0x40060000, 0x40030000, 0, 0x40060000, true, false},
      {"both flags", {}, 0xC00B0000, 0xC0030000, 0, 0xC00B0000, true, true},
      {"low above high", {}, 0x00030000, 0x00050000, LINEERR_INCOMPATIBLEEXTVERSION, 0, false, false},
      {"park line keeps its flags unset", {0, false, true, false}, 0xC00B0000, 0xC0030000, 0, 0xC00B0000, false,
       false},
      {"user RTP already on, nothing to change", {0, false, false, true}, 0x800B0000, 0x80030000, 0, 0x800B0000,
       false, false},
      {"user RTP cannot change on an open line", {0, true, false, false}, 0x800B0000, 0x80030000,
       LINEERR_INCOMPATIBLEEXTVERSION, 0, false, true},
      {"selected version inside the range", {0x80090000, true, false, true}, 0x000B0000, 0x00030000, 0, 0x80090000,
       false, false},
      {"selected version above the range", {0x000A0000, true, false, false}, 0x00090000, 0x00030000,
       LINEERR_INCOMPATIBLEEXTVERSION, 0, false, false},
      {"selected version below the range", {0x00030000, true, false, false}, 0x000B0000, 0x00050000,
       LINEERR_INCOMPATIBLEEXTVERSION, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NegotiationOutcome out = NegotiateExtVersion(c.line, c.high, c.low);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.version, c.version);
    EXPECT_EQ(out.setDelayedOpen, c.delayed);
    // Compared on refused rows too: the open line that cannot change user RTP still reports the
    // wanted change, so a caller must look at the result first.
    EXPECT_EQ(out.changeUserRtpControl, c.changeRtp);
  }
}

}  // namespace
}  // namespace halvo::caps
