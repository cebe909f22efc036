/*
 * Holds the two 256-byte gain tables the units share, filled at first with identity maps, each
 * with a flag for whether it is in use; one lock guards both, and readers take copies, so
 * conversions run without holding it.
 */
#include "wavedrv/media/GainTables.h"

#include <cstring>

namespace halvo::wavedrv {

GainTables::GainTables() {
  for (int i = 0; i < 256; ++i) record_[i] = playback_[i] = static_cast<uint8_t>(i);
}

void GainTables::SetRecord(const uint8_t* table) {
  std::lock_guard guard(lock_);
  std::memcpy(record_.data(), table, 256);
  useRecord_ = true;
}

void GainTables::SetPlayback(const uint8_t* table) {
  std::lock_guard guard(lock_);
  std::memcpy(playback_.data(), table, 256);
  usePlayback_ = true;
}

void GainTables::ResetRecord() {
  std::lock_guard guard(lock_);
  useRecord_ = false;  // the table keeps its content
}

void GainTables::ResetPlayback() {
  std::lock_guard guard(lock_);
  usePlayback_ = false;
}

// Copies the table even when it is off; flag and table are read under one lock, so they match.
bool GainTables::Record(uint8_t out[256]) const {
  std::lock_guard guard(lock_);
  std::memcpy(out, record_.data(), 256);
  return useRecord_;
}

bool GainTables::Playback(uint8_t out[256]) const {
  std::lock_guard guard(lock_);
  std::memcpy(out, playback_.data(), 256);
  return usePlayback_;
}

}  // namespace halvo::wavedrv
