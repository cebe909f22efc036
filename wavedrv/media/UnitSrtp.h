#pragma once
// A unit's SRTP protection: the driver's policy on the SRTP library (AES-128
// counter mode, HMAC-SHA1 with a 4-byte tag), one session per stream start.
// Protection fails closed: a stream that asked for SRTP never sends or
// delivers clear audio.
#include <cstdint>

#include "platform/kernel/NtStatus.h"
#include "rovido/srtp/Srtp.h"
#include "wavedrv/contract/ControlCodes.h"

namespace halvo::wavedrv {

inline constexpr int kDriverTagLength = 4;
inline constexpr uint16_t kMasterKeyLength = 16;
inline constexpr uint16_t kMasterSaltLength = 14;

// The driver's RTP crypto policy: the library's default with a 4-byte tag.
void DriverRtpPolicy(crypto_policy* policy);

// Whether a start block asks for SRTP, and whether its keys serve the
// policy: a 16-byte key with a 14- to 16-byte salt (the first 14 used), and
// an algorithm id exactly when keys are given. STATUS_SUCCESS or STATUS_INVALID_PARAMETER.
NTSTATUS CheckStartKeys(const UdpAddr& block, bool* wantsSrtp);

class UnitSrtp {
 public:
  UnitSrtp() = default;
  ~UnitSrtp() { Release(); }
  UnitSrtp(const UnitSrtp&) = delete;
  UnitSrtp& operator=(const UnitSrtp&) = delete;

  // A new session from the block's keys (any earlier one released first);
  // sending units protect with an outbound template, receiving units accept any SSRC.
  NTSTATUS Create(const UdpAddr& block, bool sendUnit);
  void Release();
  bool Active() const { return session_ != nullptr; }

  // In place; false when the packet must not go out or be delivered.
  bool Protect(uint8_t* packet, int* length);
  // status, when given, says why a packet was refused (a bad tag, a replay...).
  bool Unprotect(uint8_t* packet, int* length, err_status_t* status = nullptr);

 private:
  srtp_t session_ = nullptr;
  uint8_t keySalt_[kMasterKeyLength + kMasterSaltLength] = {};
};

}  // namespace halvo::wavedrv
