/*
 * Checks DecideUpdate against a table of flag combinations, with no registry or watcher involved.
 */
#include "updater/watcher/UpdateDecision.h"

#include <gtest/gtest.h>

namespace {

using halvo::updater::DecideUpdate;
using halvo::updater::UpdateDecision;

// Rows vary the flags around each rule: both policies with and without the ask-first bit, policies
// that never update, a stray higher bit (0x11 is still policy 1), and values other than 1 for the
// offer and the mismatch.
TEST(UpdateDecisionTest, ThePolicyTable) {
  struct Case {
    DWORD available, settings, mismatch;
    UpdateDecision expected;
  } cases[] = {
      {1, 0x00000001, 0, UpdateDecision::Update},
      {1, 0x00000001, 1, UpdateDecision::Update},
      {1, 0x80000001, 0, UpdateDecision::UpdateAfterAsking},
      {1, 0x00000002, 0, UpdateDecision::None},
      {1, 0x00000002, 1, UpdateDecision::Update},
      {1, 0x80000002, 1, UpdateDecision::UpdateAfterAsking},
      {1, 0x80000002, 0, UpdateDecision::None},
      {1, 0x00000002, 2, UpdateDecision::None},  // only 1 marks a mismatch
      {1, 0x00000003, 1, UpdateDecision::None},
      {1, 0x00000000, 1, UpdateDecision::None},
      {1, 0x80000000, 1, UpdateDecision::None},
      {1, 0x00000011, 0, UpdateDecision::Update},  // only the low 4 bits are the policy
      {1, 0x0000000F, 1, UpdateDecision::None},
      {0, 0x00000001, 1, UpdateDecision::None},
      {2, 0x00000001, 1, UpdateDecision::None},
  };
  // EXPECT_EQ lets the loop go on after a failed row, and the flags printed in hex tell which row
  // it was.
  for (const Case& c : cases) {
    EXPECT_EQ(DecideUpdate({c.available, c.settings, c.mismatch}), c.expected)
        << std::hex << c.available << " " << c.settings << " " << c.mismatch;
  }
}

}  // namespace
