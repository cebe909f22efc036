#pragma once
// The messages the simulated switch sends: line and call responses and the
// line and call events, encoded through the CTI wire layer's writer at the
// offsets of its message layouts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/parlow-sim/switch/WireMessage.h"

namespace parlowsim {

// Where a request to the switch carries its sequence number.
inline constexpr size_t kRequestSequence = 32;

// What a new-call, existing-call or call-state event says of one call leg.
struct LegEventData {
  uint32_t lineId = 0;
  std::string deviceName;
  uint32_t legId = 0;
  uint32_t globalId = 0;
  uint32_t state = 0;
  uint32_t cause = 0;
  uint32_t reason = 0;
  uint32_t origin = 0;
  std::string calling;
  std::string called;
  // A party that is one of the switch's lines is named as the line is, in
  // its partition; a far end has neither.
  std::string callingName, callingPartition;
  std::string calledName, calledPartition;
};

// What the switch answers when the provider asks for a line's information.
struct LineInfoData {
  uint32_t lampMode = 1;  // the message-waiting lamp: 1 off
  std::string forwardAll;
  std::string forwardBusy;
  std::string forwardNoAnswer;
};

std::vector<uint8_t> SwitchLineInfoResponse(uint32_t sequence, uint32_t lineId, const std::string& deviceName,
                                            const std::string& number, const LineInfoData& info);
std::vector<uint8_t> SwitchLineOpenResponse(uint32_t sequence, uint32_t lineId);
std::vector<uint8_t> SwitchLineCloseResponse(uint32_t sequence, uint32_t lineId);
std::vector<uint8_t> SwitchLineInServiceEvent(uint32_t lineId);
std::vector<uint8_t> SwitchLineOutOfServiceEvent(uint32_t lineId, uint32_t reason);
std::vector<uint8_t> SwitchCallInitiateResponse(uint32_t sequence, uint32_t lineId, uint32_t legId);
// A call response of the given number with nothing behind the response base.
std::vector<uint8_t> SwitchCallResponse(uint32_t pdu, uint32_t sequence);
std::vector<uint8_t> SwitchFailureResponse(uint32_t sequence, uint32_t code, const std::string& text);
std::vector<uint8_t> SwitchNewCallEvent(const LegEventData& leg);
std::vector<uint8_t> SwitchExistingCallEvent(const LegEventData& leg);
std::vector<uint8_t> SwitchExistingCallCompletedEvent(uint32_t lineId);
std::vector<uint8_t> SwitchCallStateEvent(const LegEventData& leg);

}  // namespace parlowsim
