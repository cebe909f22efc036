#pragma once
// The master key of one stream direction, joined from the key and salt of an
// SRTP key record, and the policy a stream builds from it.
#include <cstdint>

#include "rovido/srtp/Srtp.h"

class SrtpMasterKey {
 public:
  static constexpr int kKeyLength = 16;   // AES-128 master key
  static constexpr int kSaltLength = 14;  // master salt

  SrtpMasterKey() = default;
  SrtpMasterKey(const SrtpMasterKey&) = delete;
  SrtpMasterKey& operator=(const SrtpMasterKey&) = delete;
  ~SrtpMasterKey();

  // Joins the first key_len octets of key and salt_len of salt. The default
  // policy reads exactly a 16-octet key and a 14-octet salt, so other lengths
  // are refused (err_status_bad_param) rather than read past or padded.
  err_status_t Set(uint16_t key_len, const uint8_t* key, uint16_t salt_len, const uint8_t* salt);
  void Clear();
  bool IsSet() const { return set_; }

  // The default policy for a sending (ssrc_any_outbound) or receiving
  // (ssrc_any_inbound) stream; it points into this object.
  srtp_policy Policy(bool sending);

 private:
  uint8_t material_[kKeyLength + kSaltLength] = {};
  bool set_ = false;
};
