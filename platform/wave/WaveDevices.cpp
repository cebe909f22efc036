#include "platform/wave/WaveDevices.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/DeviceProtocol.h"

namespace {

constexpr DWORD kGetCapabilities = 0x1D400C;  // the sound interface's wave capability request

// The card numbers of the units named prefix + number, in order.
std::vector<unsigned> Units(const char* prefix) {
  std::vector<unsigned> cards;
  DIR* dir = opendir(halvo::kernel::DeviceDirectory().c_str());
  if (dir == nullptr) return cards;
  const size_t length = std::strlen(prefix);
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() <= length || name.compare(0, length, prefix) != 0 || name.size() > length + 5) continue;
    const std::string digits = name.substr(length);
    if (digits.find_first_not_of("0123456789") != std::string::npos || (digits.size() > 1 && digits[0] == '0'))
      continue;
    cards.push_back(static_cast<unsigned>(std::stoul(digits)));
  }
  closedir(dir);
  std::sort(cards.begin(), cards.end());
  return cards;
}

MMRESULT Caps(const char* prefix, uintptr_t id, void* caps, UINT size, size_t recordSize) {
  if (caps == nullptr) return MMSYSERR_INVALPARAM;
  const auto cards = Units(prefix);
  if (id >= cards.size()) return MMSYSERR_BADDEVICEID;
  // A query handle: it may read the capabilities while another program owns the unit.
  auto unit = halvo::kernel::DeviceFile::Open(prefix + std::to_string(cards[id]), halvo::kernel::GENERIC_READ);
  if (!unit) return MMSYSERR_NODRIVER;
  uint8_t record[84] = {};
  DWORD returned = 0;
  if (!unit->DeviceIoControl(kGetCapabilities, nullptr, 0, record, static_cast<DWORD>(recordSize), &returned))
    return MMSYSERR_NODRIVER;
  std::memcpy(caps, record, std::min<size_t>(size, recordSize));
  return MMSYSERR_NOERROR;
}

}  // namespace

UINT waveOutGetNumDevs() { return static_cast<UINT>(Units("KvWaveOut").size()); }
UINT waveInGetNumDevs() { return static_cast<UINT>(Units("KvWaveIn").size()); }

MMRESULT waveOutGetDevCapsW(uintptr_t id, WAVEOUTCAPSW* caps, UINT size) {
  return Caps("KvWaveOut", id, caps, size, sizeof(WAVEOUTCAPSW));
}

MMRESULT waveInGetDevCapsW(uintptr_t id, WAVEINCAPSW* caps, UINT size) {
  return Caps("KvWaveIn", id, caps, size, sizeof(WAVEINCAPSW));
}
