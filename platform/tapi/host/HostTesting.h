#pragma once
// For GoogleTest tests that drive a provider through the host: every such
// test ends with EXPECT_TRUE(NoBreach(host)), whose failure prints the journal.
#include <gtest/gtest.h>

#include "platform/tapi/host/Host.h"

namespace halvo::tapi {

inline std::string JournalText(const Host& host) {
  std::string text;
  for (const JournalEntry& e : host.Entries()) text += "\n  " + Describe(e);
  return text;
}

inline ::testing::AssertionResult NoBreach(const Host& host) {
  const size_t breaches = host.Breaches().size();
  if (breaches == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << breaches << " breach(es) of the telephony service's rules; the journal:"
                                       << JournalText(host);
}

}  // namespace halvo::tapi
