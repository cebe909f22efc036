#pragma once
// What the library's high-resolution timers need of the system: periodic
// ticks of a given period in milliseconds, and a stop that waits for a tick
// in progress. Tests put their own source in place.
#include <cstdint>
#include <functional>

namespace RTP::Internal {

class PeriodicSource {
 public:
  virtual ~PeriodicSource() = default;
  // The device's smallest and largest period; false when it cannot tell.
  virtual bool Caps(unsigned& minimum, unsigned& maximum) = 0;
  // Starts ticking every period ms; returns an id (never 0), 0 on failure.
  virtual uint32_t Start(unsigned period, std::function<void()> tick) = 0;
  // Stops the ticks of id; no tick runs once it returns.
  virtual void Stop(uint32_t id) = 0;
};

// The source in use: the system's unless a test has put one in place.
PeriodicSource& TimerSource();
// Puts source in place (null: back to the system's); returns the previous one.
PeriodicSource* SetTimerSource(PeriodicSource* source);

}  // namespace RTP::Internal
