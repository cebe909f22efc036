#pragma once
// SRTP key records and the reference to a block of the locked key store.
#include <cstddef>
#include <cstdint>

// The SRTP parameters of one direction of one media stream. Trivially
// copyable: a copy takes every field, key and salt in full.
struct SRTPKeyInfo {
  uint8_t isKeyPassingallowed = 0;  // the keys may be passed on to the application
  uint8_t IsMKIPresent = 0;         // a master key index is present
  uint16_t rtpType = 0;             // 1 transmission, 2 reception, 3 both
  uint16_t SecureMediaIndicator = 3;
  uint16_t algorithmID = 0;
  uint8_t key[16] = {};   // master key
  uint8_t salt[16] = {};  // master salt
  uint16_t keySize = 0;   // bytes of the key in use
  uint16_t saltSize = 0;  // bytes of the salt in use
  uint32_t KeyDerivationRate = 0;
};
static_assert(sizeof(SRTPKeyInfo) == 48);
static_assert(offsetof(SRTPKeyInfo, key) == 8);
static_assert(offsetof(SRTPKeyInfo, salt) == 24);
static_assert(offsetof(SRTPKeyInfo, keySize) == 40);
static_assert(offsetof(SRTPKeyInfo, KeyDerivationRate) == 44);

struct SRTPKeyInfoPair {
  SRTPKeyInfo transmission;
  SRTPKeyInfo reception;
};
static_assert(sizeof(SRTPKeyInfoPair) == 96);

// The content of one key-store block: the keys as received from the CTI
// server, then the keys as last reported to TAPI.
struct SRTPKeyInfoSet {
  SRTPKeyInfo m_ctiSRTPKeyinfoTransmission;
  SRTPKeyInfo m_ctiSRTPKeyinfoReception;
  SRTPKeyInfo m_TapiSRTPKeyinfoTransmission;
  SRTPKeyInfo m_TapiSRTPKeyinfoReception;
};
static_assert(sizeof(SRTPKeyInfoSet) == 192);

// Names one block of the key store; {0, 0, 0} names none (page id 0 = no page).
struct SecureMemReference {
  int32_t valid = 0;  // 1 for a reference handed out by the store
  int32_t pageId = 0;
  int32_t blockId = 0;
};
static_assert(sizeof(SecureMemReference) == 12);
