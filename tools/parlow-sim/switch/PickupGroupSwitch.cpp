/*
 * Answers pickup group registrations and removals for the simulated switch and builds the events
 * it sends about a group. Handle changes the set of registered groups, keyed by number and
 * partition together, and pushes one answer for each request it takes; for other requests it
 * returns false and leaves the replies alone. AlertEvent and RegistrationClosedEvent hand back
 * bytes that the caller has to send. The set, the refusal code and the counter share one mutex.
 */
#include "tools/parlow-sim/switch/PickupGroupSwitch.h"

#include "provider/cti/wire/messages/ProviderFeatureMessages.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/switch/SwitchMessages.h"

namespace parlowsim {

namespace {

using Register = ProviderRegisterPickupNotificationRequest;
using Unregister = ProviderUnRegisterPickupNotificationRequest;
using Closed = ProviderPickupNotificationRegistrationClosedEvent;
using Alert = ProviderCallPickupAlertEvent;
constexpr size_t kResult = 36;
constexpr uint32_t kGroupNotRegistered = 0x8CCC0005;

}  // namespace

bool PickupGroupSwitch::Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies) {
  // Checked before anything is read: the number, the sequence and the string descriptors all lie
  // in the fixed part.
  if (request.size() < Register::FIXED_END) return false;
  const uint32_t pdu = Get32At(request, 16);
  if (pdu != Register::PDU && pdu != Unregister::PDU) return false;
  const uint32_t sequence = Get32At(request, kRequestSequence);
  const std::pair<std::string, std::string> group{ReadString(request, Register::OFF_CallPickupDN),
                                                  ReadString(request, Register::OFF_CallPickupPartition)};
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t result = 0;
  if (pdu == Register::PDU) {
    // Counted before the refusal is looked at, so refused attempts count too. A repeated
    // registration succeeds again but leaves a single entry in the set, so one removal is enough
    // to end it.
    ++m_registrations;
    result = m_refusal;
    if (result == 0) m_groups.insert(group);
  } else if (m_groups.erase(group) == 0) {
    result = kGroupNotRegistered;
  }
  if (result != 0) {
    replies->push_back(SwitchFailureResponse(sequence, result, "pickup group " + group.first + " refused"));
  } else {
    // The response number is the request's plus one, for both kinds of request.
    replies->push_back(MessageBuilder(pdu + 1, 8).Word(kRequestSequence, sequence).Word(kResult, 0).Finish());
  }
  return true;
}

void PickupGroupSwitch::RefuseRegistrations(uint32_t ctiError) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusal = ctiError;
}

bool PickupGroupSwitch::IsRegistered(const std::string& group, const std::string& partition) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_groups.count({group, partition}) != 0;
}

unsigned PickupGroupSwitch::Registrations() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_registrations;
}

std::vector<uint8_t> PickupGroupSwitch::AlertEvent(const std::string& group, const std::string& partition,
                                                   uint32_t transactionId, const std::string& calling,
                                                   const std::string& called) {
  // The call handle takes two words: 1 first, then the transaction id, so alerts with different
  // transaction ids name different calls.
  return MessageBuilder(Alert::PDU, Alert::FIXED_SIZE)
      .Word(Alert::OFF_transactionId, transactionId)
      .String(Alert::OFF_CallPickupGroupNumber, group)
      .String(Alert::OFF_CallPickupGroupPartition, partition)
      .Word(Alert::OFF_GlobalCallHandle, 1)
      .Word(Alert::OFF_GlobalCallHandle + 4, transactionId)
      .String(Alert::OFF_CallingParty, calling)
      .String(Alert::OFF_CalledParty, called)
      .Finish();
}

std::vector<uint8_t> PickupGroupSwitch::RegistrationClosedEvent(const std::string& group, const std::string& partition,
                                                                uint32_t reason) {
  {
    // Erasing a group that is not registered does nothing, and the event is built all the same.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_groups.erase({group, partition});
  }
  return MessageBuilder(Closed::PDU, Closed::FIXED_SIZE)
      .Word(Closed::OFF_dwReason, reason)
      .String(Closed::OFF_CallPickupGroupNumber, group)
      .String(Closed::OFF_CallPickupGroupPartition, partition)
      .Finish();
}

}  // namespace parlowsim
