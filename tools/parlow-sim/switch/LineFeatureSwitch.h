#pragma once
// The simulated switch's line features: forwarding with the indication of
// what it applies, park with park numbers the switch gives out, and digits
// and tones played into a call with the events that end them. Every request
// it serves is remembered (number and bytes) for tests and people.
//
// With a SimSwitch to move calls on (MoveCallsOn), it also serves redirect,
// blind transfer and unpark, and the calls move as the switch's calls: a
// redirected or parked call leaves its line, an unparked one comes to the
// unparking line (LineFeatureMoves.h); a refused move refuses the request.
//
// Use: put Handle in front of the population's answers, behind SimSwitch.
// Thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace parlowsim {

class SimSwitch;

class LineFeatureSwitch {
 public:
  // Park numbers are given out from firstParkNumber up, in the partition.
  explicit LineFeatureSwitch(uint32_t firstParkNumber = 7000, std::string parkPartition = "Parking");

  // The switch whose calls the features move; null: the calls stay.
  void MoveCallsOn(SimSwitch* calls);

  // True when the request was answered here.
  bool Handle(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  // The forwarding last set on the line (by its CTI line id); empty when none.
  std::string ForwardOf(uint32_t lineId) const;
  // The last park number given out; empty before the first park.
  std::string LastParkNumber() const;
  // Every request of the number shown to the switch, oldest first.
  std::vector<std::vector<uint8_t>> Requests(uint32_t pdu) const;

 private:
  std::vector<uint8_t> Forward(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);
  // Redirect (and blind transfer) and unpark, when calls move.
  void Redirect(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);
  void Unpark(const std::vector<uint8_t>& request, std::vector<std::vector<uint8_t>>* replies);

  mutable std::mutex m_mutex;
  SimSwitch* m_calls = nullptr;
  uint32_t m_nextPark;
  std::string m_partition;
  std::string m_lastPark;
  std::vector<std::pair<uint32_t, std::string>> m_forwards;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> m_seen;
};

}  // namespace parlowsim
