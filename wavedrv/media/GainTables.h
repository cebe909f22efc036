#pragma once
// The driver's two mu-law gain tables: record (audio received from the
// network) and playback (audio sent to it), each on or off.
#include <array>
#include <cstdint>
#include <mutex>

namespace halvo::wavedrv {

class GainTables {
 public:
  GainTables();
  void SetRecord(const uint8_t* table);
  void SetPlayback(const uint8_t* table);
  void ResetRecord();
  void ResetPlayback();
  // Copies the table into out and returns true when it is on.
  bool Record(uint8_t out[256]) const;
  bool Playback(uint8_t out[256]) const;

 private:
  mutable std::mutex lock_;
  std::array<uint8_t, 256> record_;
  std::array<uint8_t, 256> playback_;
  bool useRecord_ = false;
  bool usePlayback_ = false;
};

}  // namespace halvo::wavedrv
