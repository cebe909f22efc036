#pragma once
// The driver's devices, control codes and the byte layouts that cross
// between its callers and the driver. Integers are little-endian.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/kernel/NtStatus.h"
#include "platform/wave/WaveFormat.h"

namespace halvo::wavedrv {

// Control codes of the network and control devices: device type 0x22,
// buffered, any access.
constexpr uint32_t KvControlCode(uint32_t function) { return (0x22u << 16) | (function << 2); }

inline constexpr uint32_t IOCTL_KV_CTRL_GET_WAVE_STATUS = KvControlCode(0x800);
inline constexpr uint32_t IOCTL_KV_CTRL_ADD_LISTENER = KvControlCode(0x801);
inline constexpr uint32_t IOCTL_KV_CTRL_REMOVE_LISTENER = KvControlCode(0x802);
inline constexpr uint32_t IOCTL_KV_TDI_START = KvControlCode(0x804);
inline constexpr uint32_t IOCTL_KV_TDI_STOP = KvControlCode(0x805);
inline constexpr uint32_t IOCTL_KV_TDI_SILENCE_DETECT = KvControlCode(0x809);
inline constexpr uint32_t IOCTL_KV_TDI_ICMP_DETECT = KvControlCode(0x80A);
inline constexpr uint32_t IOCTL_KV_CTRL_SET_RECORD_GAIN = KvControlCode(0x810);
inline constexpr uint32_t IOCTL_KV_CTRL_SET_PLAYBACK_GAIN = KvControlCode(0x811);
inline constexpr uint32_t IOCTL_KV_CTRL_RESET_RECORD_GAIN = KvControlCode(0x812);
inline constexpr uint32_t IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN = KvControlCode(0x813);

enum class DeviceKind { Control, Network, ReceiveNetwork, SendNetwork };

// A control code with the device that answers it and the least input it needs.
struct ControlCodeRule {
  uint32_t code;
  const char* name;
  DeviceKind device;
  uint32_t minimumInput;
};

inline constexpr ControlCodeRule kControlCodeRules[] = {
    {IOCTL_KV_CTRL_GET_WAVE_STATUS, "IOCTL_KV_CTRL_GET_WAVE_STATUS", DeviceKind::Control, 0},
    {IOCTL_KV_CTRL_ADD_LISTENER, "IOCTL_KV_CTRL_ADD_LISTENER", DeviceKind::Control, 0},
    {IOCTL_KV_CTRL_REMOVE_LISTENER, "IOCTL_KV_CTRL_REMOVE_LISTENER", DeviceKind::Control, 0},
    // A start block shorter than its 100 bytes is refused, never read past its end.
    {IOCTL_KV_TDI_START, "IOCTL_KV_TDI_START", DeviceKind::Network, 100},
    {IOCTL_KV_TDI_STOP, "IOCTL_KV_TDI_STOP", DeviceKind::Network, 0},
    {IOCTL_KV_TDI_SILENCE_DETECT, "IOCTL_KV_TDI_SILENCE_DETECT", DeviceKind::ReceiveNetwork, 12},
    {IOCTL_KV_TDI_ICMP_DETECT, "IOCTL_KV_TDI_ICMP_DETECT", DeviceKind::SendNetwork, 16},
    {IOCTL_KV_CTRL_SET_RECORD_GAIN, "IOCTL_KV_CTRL_SET_RECORD_GAIN", DeviceKind::Control, 256},
    {IOCTL_KV_CTRL_SET_PLAYBACK_GAIN, "IOCTL_KV_CTRL_SET_PLAYBACK_GAIN", DeviceKind::Control, 256},
    {IOCTL_KV_CTRL_RESET_RECORD_GAIN, "IOCTL_KV_CTRL_RESET_RECORD_GAIN", DeviceKind::Control, 0},
    {IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN, "IOCTL_KV_CTRL_RESET_PLAYBACK_GAIN", DeviceKind::Control, 0},
};

// The rule of a code, or null for a code no device of this driver knows.
const ControlCodeRule* FindControlCode(uint32_t code);

// Status values of a status record.
enum WaveStatus : uint32_t {
  QWS_WAVE_OPEN = 0,
  QWS_WAVE_CLOSE = 1,
  QWS_SILENCE_ON = 2,
  QWS_SILENCE_OFF = 3,
  QWS_PORT_UNREACHABLE = 4,
};
inline constexpr uint32_t kDirectionReceive = 0;  // wave input unit
inline constexpr uint32_t kDirectionSend = 1;     // wave output unit

inline constexpr size_t kWaveStatusRecordSize = 16;
inline constexpr size_t kStartBlockSize = 100;
inline constexpr size_t kStartBlockReturnMax = 84;
inline constexpr size_t kGainTableSize = 256;
inline constexpr size_t kSilenceRequestSize = 12;
inline constexpr size_t kIcmpRequestSize = 16;

// The stream start block (`_UDP_ADDR`).
struct UdpAddr {
  uint32_t localPort = 0;      // host order; 0: the driver chooses
  uint32_t remotePort = 0;     // host order
  uint32_t remoteAddress = 0;  // network order, as stored
  uint32_t localAddress = 0;   // network order; 0 binds every local address
  uint32_t packetMs = 0;
  WAVEFORMATEX format{};
  uint32_t dscp = 0;
  uint32_t srtpAlgorithm = 0;
  uint16_t keyLength = 0;
  uint16_t saltLength = 0;
  uint8_t key[16] = {};
  uint8_t salt[16] = {};
};

// Decodes the first 100 bytes; empty when fewer were given.
std::optional<UdpAddr> DecodeStartBlock(const uint8_t* data, size_t length);
void EncodeStartBlock(const UdpAddr& block, uint8_t out[kStartBlockSize]);

struct SilenceRequest {
  uint32_t type = 2;  // 0 missing packets, 1 energy, 2 off
  uint32_t durationMs = 0;
  uint32_t level = 0;
};
struct IcmpRequest {
  uint32_t arm = 0;
  uint32_t startDelayMs = 0;
};
std::optional<SilenceRequest> DecodeSilenceRequest(const uint8_t* data, size_t length);
std::optional<IcmpRequest> DecodeIcmpRequest(const uint8_t* data, size_t length);

void EncodeStatusRecord(uint32_t card, uint32_t direction, uint32_t status, uint32_t count,
                        uint8_t out[kWaveStatusRecordSize]);

// Device names of a card ("KvWaveIn" + card, ...).
std::string WaveInName(unsigned card);
std::string WaveOutName(unsigned card);
std::string TdiInName(unsigned card);
std::string TdiOutName(unsigned card);
inline constexpr const char* kControlDeviceName = "TapiCtrl0";
inline constexpr const char* kStatusEventName = "WaveStatusSignalEvt";
inline constexpr uint16_t kManufacturerId = 234;

uint32_t ReadLe32(const uint8_t* p);
uint16_t ReadLe16(const uint8_t* p);
void WriteLe32(uint8_t* p, uint32_t v);
void WriteLe16(uint8_t* p, uint16_t v);

}  // namespace halvo::wavedrv
