// Every public header of the calls library compiles on its own.
#include "provider/calls/CGrowableArray.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CTspCallInfo.h"
#include "provider/calls/CallEventOutbox.h"
#include "provider/calls/CallRegistry.h"
#include "provider/calls/CallStateTables.h"
#include "provider/calls/ICallLine.h"
#include "provider/calls/OutstandingCallRequest.h"

#include <gtest/gtest.h>

TEST(CallsHeaders, RecordSizes) {
  EXPECT_EQ(sizeof(CallAttributeInfo), 144u);
}
