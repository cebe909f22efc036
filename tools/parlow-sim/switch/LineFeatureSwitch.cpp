/*
 * Answers forwarding, park, redirect, unpark, digit and tone requests by appending a response and
 * its events to the reply list. Handle locks the mutex, records the request and picks the branch
 * by message number; Forward, Redirect and Unpark run under that lock. Moves go to
 * SimSwitch::MoveCall, which appends its own events, and the answer is then inserted in front of
 * them. The object itself keeps the forwardings, the park counter and the last park number.
 */
#include "tools/parlow-sim/switch/LineFeatureSwitch.h"

#include <algorithm>

#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/switch/LineFeatureMoves.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace parlowsim {

namespace {

constexpr uint32_t kPlayDtmfRequest = 68;
constexpr uint32_t kPlayToneRequest = 70;
constexpr uint32_t kForwardRequest = 121;
constexpr uint32_t kForwardEvent = 123;
constexpr uint32_t kParkRequest = 141;
constexpr uint32_t kRedirectRequest = 76;
constexpr uint32_t kUnparkRequest = 143;
constexpr uint32_t kPlayDtmfCompleteEvent = 106;
constexpr uint32_t kCallToneChangedEvent = 89;
constexpr uint32_t kVormelId = 1;
constexpr uint32_t kForwardElementSize = 12;
// Bounds the entry count a request may claim: Forward reads at most 16 whatever the count word
// says.
constexpr uint32_t kMaxForwardEntries = 16;

// Offsets of the requests: the line handle behind the sequence number, the
// call handle behind it in call requests.
constexpr size_t kLineHandle = 36;
// A handle is two words and the id is taken from the second, so the leg id is at 48. An unpark
// request carries its global call id at that place instead.
constexpr size_t kCallHandle = 44;
constexpr size_t kRedirectAddress = 52;
constexpr size_t kUnparkGlobalCallId = 48;
constexpr size_t kUnparkNumber = 60;

// The answer goes ahead of the events the move brought (appended from `at`).
void AnswerAhead(std::vector<std::vector<uint8_t>>* replies, size_t at, std::vector<uint8_t> answer) {
  // With two frames queued before the move, at is 2; if the move appends three events, the answer
  // becomes frame 2 and the events frames 3 to 5.
  replies->insert(replies->begin() + std::ptrdiff_t(at), std::move(answer));
}


// A plain response: the sequence number and result 0.
std::vector<uint8_t> Response(uint32_t pdu, uint32_t sequence) {
  return MessageBuilder(pdu, 16).Word(kRequestSequence, sequence).Finish();
}

// An event of a call: its line and call handles, then the given words.
std::vector<uint8_t> CallEvent(uint32_t pdu, const std::vector<uint8_t>& request, std::vector<uint32_t> words) {
  // There is room for at least four words after the two handles: two words still give 16 + 4 * 4 =
  // 32 bytes.
  MessageBuilder b(pdu, uint32_t(16 + 4 * std::max<size_t>(words.size(), 4)));
  b.Word(32, Get32At(request, kLineHandle)).Word(36, Get32At(request, kLineHandle + 4));
  b.Word(40, Get32At(request, kCallHandle)).Word(44, Get32At(request, kCallHandle + 4));
  for (size_t i = 0; i < words.size(); ++i) b.Word(48 + 4 * i, words[i]);
  return b.Finish();
}

}  // namespace

LineFeatureSwitch::LineFeatureSwitch(uint32_t firstParkNumber, std::string parkPartition)
    : m_nextPark(firstParkNumber), m_partition(std::move(parkPartition)) {}

// The mutex is held through MoveCall and is not recursive, so nothing reached from there may call
// back into this object.
bool LineFeatureSwitch::Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  // The sequence number ends where the line handle starts, at 36; a shorter message cannot be
  // answered.
  if (request.size() < 36) return false;
  const uint32_t pdu = Get32At(request, 16);
  const uint32_t sequence = Get32At(request, kRequestSequence);
  std::lock_guard<std::mutex> lock(m_mutex);
  // Recorded before the branch is chosen, so Requests also returns requests for which Handle goes
  // on to return false.
  m_seen.emplace_back(pdu, request);
  switch (pdu) {
    case kForwardRequest:
      Forward(request, replies);
      return true;
    case kParkRequest: {
      // A directed park keeps the number asked for; otherwise the next free one.
      const bool directed = Get32At(request, 52) == 1;
      // The counter moves on even if the move is then refused: after a refusal at 7000 the next
      // undirected park tries 7001.
      std::string number = directed ? ReadString(request, 56) : std::to_string(m_nextPark++);
      const size_t at = replies->size();
      // Without a switch to move calls on, the park is still answered with its number and no call
      // changes.
      if (m_calls != nullptr) {
        CallMove move{CallMove::Kind::Park, Get32At(request, kLineHandle + 4), Get32At(request, kCallHandle + 4),
                      number};
        if (const uint32_t refused = m_calls->MoveCall(move, replies)) {
          AnswerAhead(replies, at, SwitchFailureResponse(sequence, refused, "Park refused"));
          return true;
        }
      }
      // Reached only when the park was not refused; a directed park's number is kept here too.
      m_lastPark = number;
      AnswerAhead(replies, at,
                  MessageBuilder(pdu + 1, 24)
                      .Word(kRequestSequence, sequence)
                      .String(40, number)
                      .String(48, m_partition)
                      .Finish());
      return true;
    }
    case kRedirectRequest:
      // With no calls to move, false leaves the request to whoever is asked next.
      if (m_calls == nullptr) return false;
      Redirect(request, replies);
      return true;
    case kUnparkRequest:
      if (m_calls == nullptr) return false;
      Unpark(request, replies);
      return true;
    case kPlayDtmfRequest:
      replies->push_back(Response(pdu + 1, sequence));
      // The event's first word is the request's sequence number, which lets the client match the
      // end of the digits to its request. It follows the response at once; no playing time is
      // simulated.
      replies->push_back(CallEvent(kPlayDtmfCompleteEvent, request, {sequence, 0}));
      return true;
    case kPlayToneRequest:
      replies->push_back(Response(pdu + 1, sequence));
      // The request's words at 52 and 56 go to 48 and 60 in the event, with two zero words between
      // them.
      replies->push_back(CallEvent(kCallToneChangedEvent, request, {Get32At(request, 52), 0, 0, Get32At(request, 56)}));
      return true;
    default:
      return false;
  }
}

// The first entry alone decides: its string becomes the line's forwarding, while a first word of
// 0, an empty string or no entry clears it. The caller holds the mutex.
std::vector<uint8_t> LineFeatureSwitch::Forward(const std::vector<uint8_t>& request,
                                                std::vector<std::vector<uint8_t>>* replies) {
  const uint32_t lineId = Get32At(request, kLineHandle + 4);
  // The entries of the request's array, as far as they lie inside it.
  const uint32_t offset = Get32At(request, 44);
  const uint32_t count = std::min(Get32At(request, 52), kMaxForwardEntries);
  std::vector<std::pair<uint32_t, std::string>> entries;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = size_t(offset) + size_t(i) * kForwardElementSize;
    // An offset of 0 means no array. With offset 56 and count 2 the entries start at 56 and 68, so
    // an 80-byte request holds both and a 79-byte one only the first.
    if (offset == 0 || at + kForwardElementSize > request.size()) break;
    entries.emplace_back(Get32At(request, at), ReadString(request, at + 4));
  }
  const std::string destination = entries.empty() || entries[0].first == 0 ? "" : entries[0].second;
  // Dropping the old entry first keeps at most one per line, which ForwardOf relies on when it
  // returns the first match.
  m_forwards.erase(std::remove_if(m_forwards.begin(), m_forwards.end(), [&](const auto& f) { return f.first == lineId; }),
                   m_forwards.end());
  if (!destination.empty()) m_forwards.emplace_back(lineId, destination);

  replies->push_back(MessageBuilder(kForwardRequest + 1, 16)
                         .Word(kRequestSequence, Get32At(request, kRequestSequence))
                         .Word(40, Get32At(request, kLineHandle))
                         .Word(44, lineId)
                         .Finish());
  // What the switch applies: forward all to the destination, or nothing.
  MessageBuilder event(kForwardEvent, 24);
  event.Word(32, kVormelId).Word(36, lineId);
  const uint32_t elements = 56;
  // The fixed words fill 32 to 55, so the single 12-byte element starts at 56 and its string field
  // at 60. Its room is added before those fields are written.
  event.Filler(kForwardElementSize, 0);
  event.Word(40, elements).Word(44, kForwardElementSize).Word(48, 1).Word(52, kForwardElementSize);
  event.Word(elements, destination.empty() ? 0 : 1);
  if (!destination.empty()) event.String(elements + 4, destination);
  replies->push_back(event.Finish());
  return {};
}

// The switch is not owned and has to outlive its use here. Taking the lock keeps it from changing
// in the middle of a Handle call.
void LineFeatureSwitch::MoveCallsOn(SimSwitch* calls) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls = calls;
}

// Handle has already taken the mutex and checked that m_calls is not null; both are preconditions
// here and in Unpark.
void LineFeatureSwitch::Redirect(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  const uint32_t sequence = Get32At(request, kRequestSequence);
  const size_t at = replies->size();
  CallMove move{CallMove::Kind::Redirect, Get32At(request, kLineHandle + 4), Get32At(request, kCallHandle + 4),
                ReadString(request, kRedirectAddress)};
  const uint32_t refused = m_calls->MoveCall(move, replies);
  AnswerAhead(replies, at,
              refused ? SwitchFailureResponse(sequence, refused, "Redirect refused")
                      : SwitchCallResponse(kRedirectRequest + 1, sequence));
}

void LineFeatureSwitch::Unpark(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  const uint32_t sequence = Get32At(request, kRequestSequence);
  const uint32_t lineId = Get32At(request, kLineHandle + 4);
  const size_t at = replies->size();
  // The leg id is 0 because the call has no leg on this line yet; MoveCall hands back the new one
  // through legId, which is used only on success.
  CallMove move{CallMove::Kind::Unpark, lineId, 0, ReadString(request, kUnparkNumber),
                Get32At(request, kUnparkGlobalCallId)};
  uint32_t legId = 0;
  const uint32_t refused = m_calls->MoveCall(move, replies, &legId);
  // The response names the unparked call's leg on this line.
  AnswerAhead(replies, at,
              refused ? SwitchFailureResponse(sequence, refused, "Unpark refused")
                      : MessageBuilder(kUnparkRequest + 1, 24)
                            .Word(kRequestSequence, sequence)
                            .Word(40, kSwitchVormelId)
                            .Word(44, lineId)
                            .Word(48, kSwitchVormelId)
                            .Word(52, legId)
                            .Finish());
}

std::string LineFeatureSwitch::ForwardOf(uint32_t lineId) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& f : m_forwards) {
    if (f.first == lineId) return f.second;
  }
  return {};
}

std::string LineFeatureSwitch::LastParkNumber() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPark;
}

// Copies are made under the lock, so the caller can keep the result while further requests arrive.
std::vector<std::vector<uint8_t>> LineFeatureSwitch::Requests(uint32_t pdu) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::vector<uint8_t>> out;
  for (const auto& s : m_seen) {
    if (s.first == pdu) out.push_back(s.second);
  }
  return out;
}

}  // namespace parlowsim
