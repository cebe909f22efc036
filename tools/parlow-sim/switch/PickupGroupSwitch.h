#pragma once
// The simulated switch's pickup groups: registrations for alerts and their
// removal, answered (or refused with a failure, when told to), the groups
// registered now, and the events the switch sends about a group: an alert
// when a call rings in it, and the end of a registration.
//
// Use: put Handle in front of the population's answers. Thread-safe.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace parlowsim {

class PickupGroupSwitch {
 public:
  // True when the request was answered here.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  // From now on registrations fail with the CTI error (0: they succeed again).
  void RefuseRegistrations(uint32_t ctiError);
  bool IsRegistered(const std::string& group, const std::string& partition) const;
  // Every registration request seen, re-registrations included.
  unsigned Registrations() const;

  // The server's alert for a call ringing in the group.
  static std::vector<uint8_t> AlertEvent(const std::string& group, const std::string& partition, uint32_t transactionId,
                                         const std::string& calling, const std::string& called);
  // The server ended the group's registration (it is forgotten here too).
  std::vector<uint8_t> RegistrationClosedEvent(const std::string& group, const std::string& partition,
                                               uint32_t reason);

 private:
  mutable std::mutex m_mutex;
  std::set<std::pair<std::string, std::string>> m_groups;
  uint32_t m_refusal = 0;
  unsigned m_registrations = 0;
};

}  // namespace parlowsim
