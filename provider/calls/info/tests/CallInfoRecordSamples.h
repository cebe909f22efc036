#pragma once
// Calls' information records that the record tests and the call
// information bench start from.
#include <cstring>

#include "provider/calls/CTspCallInfo.h"

namespace halvo::calls::testing {

// An incoming call from 2000 (Bob) to the line 1000.
inline void IncomingCall(CTspCallInfo& info) {
  info.SetCtiGlobalCallHandle(CtiGlobalCallHandle{1, 5});
  info.SetCtiCallOrigin(3);
  info.SetCtiCallReason(1);
  info.SetCtiCallingParty("2000");
  info.SetCtiUnmodifiedCallingParty("2000");
  info.SetCtiCallingPartyName("Bob");
  info.SetCtiCalledParty("1000");
  info.SetCtiUnmodifiedCalledParty("1000");
}

// A call from 5550100 to the line 1000 with every party, partition, name and
// attribute the structure carries.
inline void PopulateEveryParty(CTspCallInfo& info) {
  info.SetCtiCallHandle(CtiCallHandle{1, 0x77});
  info.SetCtiGlobalCallHandle(CtiGlobalCallHandle{1, 5});
  info.SetCtiCallOrigin(3);
  info.SetCtiCallReason(1);
  info.SetCtiCallingParty("5550100");
  info.SetCtiUnmodifiedCallingParty("5550100");
  info.SetCtiCallingPartyName("Carol Caller");
  info.SetCtiCallingPartyNameUnicode(u"Carol Caller");
  info.SetCtiCallingPartyPartition("PT-External");
  info.SetCtiCalledParty("1000");
  info.SetCtiUnmodifiedCalledParty("1000");
  info.SetCtiCalledPartyName("Front Desk");
  info.SetCtiCalledPartyNameUnicode(u"Front Desk");
  info.SetCtiCalledPartyPartition("PT-Internal");
  info.SetCtiGlobalizedCallingPartyNumber("+4930555010");
  info.SetCtiUniqueCallRefID("0123456789ABCDEF0123456789ABCDEF");
  CallAttributeInfo recording;
  recording.AttType = 3;
  std::strcpy(recording.DN, "7000");
  std::strcpy(recording.DeviceName, "REC01");
  info.SetCTICallAttributeInfo(recording);
}

}  // namespace halvo::calls::testing
