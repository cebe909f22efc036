#pragma once
// Call media events (device-scoped, with the call's handle behind the device
// handle): logical channel, start and stop of reception and transmission,
// SRTP keys, media port for a call. Also the SRTP info record SRTPInfo_t and
// the checked reader of the key events.
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- field lists (behind the DeviceEvent base) --------------------------------
#define JYR_CallStartReceptionEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                     \
  F(48, Rtp, rtpDestination)                        \
  F(56, Word, dwMillisecondPacketSize)              \
  F(60, Word, dwCompressionType)                    \
  F(64, Bool, bUseEchoCancellation)                 \
  F(68, Word, dwBitRate)                            \
  F(72, MediaDevice, MediaDeviceName)               \
  H(80, Word, MediaResourceId)                      \
  H(84, Word, MediaConnType)                        \
  F(88, IPv6Record, IPv6AddressInfo)                \
  H(100, Word, dwIPv6AddressMode)
#define JYR_CallStartTransmissionEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                        \
  F(48, Rtp, remoteRtpDestination)                     \
  F(56, Word, dwMillisecondPacketSize)                 \
  F(60, Word, dwCompressionType)                       \
  F(64, Word, dwPrecedenceValue)                       \
  F(68, Bool, bUseSilenceCancellation)                 \
  F(72, Word, dwMaxFramesPerPacket)                    \
  F(76, Word, dwBitRate)                               \
  F(80, MediaDevice, MediaDeviceName)                  \
  H(88, Word, MediaResourceId)                         \
  H(92, Word, MediaConnType)                           \
  F(96, IPv6Record, IPv6AddressInfo)                   \
  H(108, Word, dwIPv6AddressMode)
// Stop reception (92) and stop transmission (93).
#define JYR_CallStopMediaEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                \
  F(48, MediaDevice, MediaDeviceName)          \
  H(56, Word, MediaResourceId)                 \
  H(60, Word, MediaConnType)
#define JYR_CallOpenLogicalChannelEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                         \
  F(48, Word, dwMillisecondPacketSize)                  \
  F(52, Word, dwCompressionType)                        \
  F(56, Word, MediaConnType)                            \
  F(60, Word, MediaIPAddrMode)                          \
  F(64, Bool, bSetRTP)
#define JYR_DeviceOpenMediaPortForCallEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)                             \
  L(48, Hex, MediaIPAddrMode, "\n        MediaIPAddrMode = 0x%08X")
// Reception key (221) and transmission key (222): read as received.
#define JYR_CallKeyEvent_FIELDS(F, H, L) \
  F(40, CallHandle, CallHandle)          \
  H(48, Word, dwSRTPInfoOffset)

namespace JyrLayout {
struct CallStartReceptionEvent { JYR_LAYOUT_OFFSETS(JYR_CallStartReceptionEvent_FIELDS) static constexpr size_t FIXED_END = 104; };
struct CallStartTransmissionEvent { JYR_LAYOUT_OFFSETS(JYR_CallStartTransmissionEvent_FIELDS) static constexpr size_t FIXED_END = 112; };
struct CallStopReceptionEvent { JYR_LAYOUT_OFFSETS(JYR_CallStopMediaEvent_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallStopTransmissionEvent { JYR_LAYOUT_OFFSETS(JYR_CallStopMediaEvent_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallOpenLogicalChannelEvent { JYR_LAYOUT_OFFSETS(JYR_CallOpenLogicalChannelEvent_FIELDS) static constexpr size_t FIXED_END = 68; };
struct DeviceOpenMediaPortForCallEvent { JYR_LAYOUT_OFFSETS(JYR_DeviceOpenMediaPortForCallEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct CallReceptionKeyEvent { JYR_LAYOUT_OFFSETS(JYR_CallKeyEvent_FIELDS) static constexpr size_t READ_END = 52; };
struct CallTransmissionKeyEvent { JYR_LAYOUT_OFFSETS(JYR_CallKeyEvent_FIELDS) static constexpr size_t READ_END = 52; };
}  // namespace JyrLayout

// The SRTP key material of one direction (40 bytes). The key and salt offsets
// count from the start of the message, the other offsets from the record.
struct SRTPInfo_t {
  static constexpr size_t SIZE = 40;
  DWORD dwAlgorithmID = 0;
  DWORD dwUnread4 = 0;
  DWORD dwUnread8 = 0;
  DWORD dwKeyOffset = 0;
  DWORD dwKeySize = 0;
  DWORD dwSaltOffset = 0;
  DWORD dwSaltSize = 0;
  DWORD bIsMKIPresent = 0;
  DWORD dwKeyDerivationRate = 0;
  DWORD dwSecurityIndicator = 0;
};

inline constexpr size_t SRTP_MAX_KEY_BYTES = 16;
inline constexpr size_t SRTP_MAX_SALT_BYTES = 16;

// What a key event carries, taken out of the message. The key and salt are
// wiped when the record goes.
struct SRTPKeyMaterial {
  SRTPInfo_t info;
  BYTE key[SRTP_MAX_KEY_BYTES] = {};
  BYTE salt[SRTP_MAX_SALT_BYTES] = {};
  WORD keySize = 0;   // low 16 bits of dwKeySize
  WORD saltSize = 0;  // low 16 bits of dwSaltSize
  SRTPKeyMaterial() = default;
  SRTPKeyMaterial(const SRTPKeyMaterial&) = delete;
  SRTPKeyMaterial& operator=(const SRTPKeyMaterial&) = delete;
  ~SRTPKeyMaterial();
  void Wipe();
};

// Reads the SRTPInfo_t record of a CallReceptionKeyEvent or
// CallTransmissionKeyEvent (the message as received) and copies its key and
// salt. Every offset and size comes from the server: the record, the key and
// the salt must lie inside the message, and a key or salt longer than its
// 16-byte field is refused (a cut key would secure nothing). Returns 0, or
// JYR_RESULT_MALFORMED with key and salt left empty (info holds what could
// be read, for the caller's trace).
DWORD jyrReadSRTPKeyMaterial(const JyrMessageView& msg, SRTPKeyMaterial* out);

// Decoders: 0 or the parser's error.
DWORD jyrGetCallStartReceptionEvent(JyrParser& in);           // 90
DWORD jyrGetCallStartTransmissionEvent(JyrParser& in);        // 91
DWORD jyrGetCallStopReceptionEvent(JyrParser& in);            // 92
DWORD jyrGetCallStopTransmissionEvent(JyrParser& in);         // 93
DWORD jyrGetCallOpenLogicalChannelEvent(JyrParser& in);       // 163
DWORD jyrGetDeviceOpenMediaPortForCallEvent(JyrParser& in);   // 276
