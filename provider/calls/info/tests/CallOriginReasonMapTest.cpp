// The origin and reason tables, row by row, with the change bits they report.
#include "provider/calls/info/CallOriginReasonMap.h"

#include <gtest/gtest.h>

namespace halvo::calls {
namespace {

TEST(CallOrigin, EveryRowOfTheTable) {
  // Each pair is a CTI origin and its expected TAPI bit: 4 to 8 share 0x1, while 0 and 9, just
  // outside the run from 1 to 8, both give 0x10.
  const DWORD rows[][2] = {{1, 0x2}, {2, 0x2},  {3, 0x4},  {4, 0x1},   {5, 0x1},  {6, 0x1},
                           {7, 0x1}, {8, 0x1},  {99, 0x20}, {100, 0x40}, {0, 0x10}, {9, 0x10}};
  for (const auto& row : rows) EXPECT_EQ(MapCtiCallOrigin(row[0]), row[1]) << row[0];
}

TEST(CallOrigin, ReportsTheOriginBitOnlyOnAChange) {
  DWORD origin = 0;
  EXPECT_EQ(UpdateTapiCallOrigin(&origin, 3), 0x100u);
  EXPECT_EQ(origin, 0x4u);
  EXPECT_EQ(UpdateTapiCallOrigin(&origin, 3), 0u);
}

TEST(CallReason, FirstMappingEveryRow) {
  CallReasonContext plain;
  CallReasonContext existing;
  existing.updatingFromExistingCall = true;
  CallReasonContext parked;
  parked.parkedReasonEnabled = true;
  struct Row {
    DWORD cti;
    const CallReasonContext* context;
    DWORD reason;
  };
  // Codes 2 and 10 appear under two contexts: 2 gives 0x100 on a plain call but 0x1 when updating
  // from an existing one, and 10 gives 0x1, or 0x2000 with the parked reason enabled.
  const Row rows[] = {{1, &plain, 0x1},      {2, &plain, 0x100},   {2, &existing, 0x1},  {3, &plain, 0x4},
                      {4, &plain, 0x2},      {5, &plain, 0x8},     {6, &plain, 0x40},    {21, &plain, 0x40},
                      {26, &plain, 0x40},    {7, &plain, 0x100},   {10, &plain, 0x1},    {10, &parked, 0x2000},
                      {11, &plain, 0x10},    {15, &plain, 0x200},  {28, &plain, 0x200},  {16, &plain, 0x20},
                      {29, &plain, 0x20},    {27, &plain, 0x2000}};
  for (const Row& row : rows) {
    // Zero means no reason is stored yet. Carrying over the last row's value would take the path
    // for later reasons, which can leave the stored value alone.
    DWORD reason = 0;
    EXPECT_EQ(UpdateTapiCallReason(&reason, row.cti, *row.context), 0x200u) << row.cti;
    EXPECT_EQ(reason, row.reason) << row.cti;
  }
}

TEST(CallReason, UnmappedFirstReasonIsUnknownWithoutABit) {
  DWORD reason = 0;
  EXPECT_EQ(UpdateTapiCallReason(&reason, 12, {}), 0u);
  EXPECT_EQ(reason, 0x400u);
  // Still unknown from the server: nothing is mapped yet.
  DWORD untouched = 0;
  EXPECT_EQ(UpdateTapiCallReason(&untouched, 99, {}), 0u);
  EXPECT_EQ(untouched, 0u);
}

TEST(CallReason, LaterOnlyUnparkAndIdleTransferMoveIt) {
  DWORD reason = 0x1;
  // Code 3 would give 0x4 as a first reason, but 0x1 is already stored, so it is dropped without a
  // bit.
  EXPECT_EQ(UpdateTapiCallReason(&reason, 3, {}), 0u);
  EXPECT_EQ(reason, 0x1u);
  CallReasonContext idle;
  idle.ctiCallState = 1;
  EXPECT_EQ(UpdateTapiCallReason(&reason, 7, idle), 0u);  // the line did not ask for it
  idle.idleTransferReasonEnabled = true;
  EXPECT_EQ(UpdateTapiCallReason(&reason, 7, idle), 0x200u);
  EXPECT_EQ(reason, 0x100u);
  // Code 29 needs nothing from the context: an empty one still moves the reason from 0x100 to
  // 0x20.
  EXPECT_EQ(UpdateTapiCallReason(&reason, 29, {}), 0x200u);
  EXPECT_EQ(reason, 0x20u);
}

}  // namespace
}  // namespace halvo::calls
