#pragma once
// An independent SRTP check for tests, straight from RFC 3711 on OpenSSL's
// AES and HMAC: key derivation (section 4.3, key derivation rate 0), AES
// counter mode (4.1.1) and the HMAC-SHA1 tag (4.2.1) over the packet and
// its roll-over counter, which follows one source's packets across the wrap of
// their sequence number (3.3.1, packets in order). One object per direction.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace halvo::wavedrv::testing {

class Rfc3711Check {
 public:
  Rfc3711Check(const uint8_t masterKey[16], const uint8_t masterSalt[14], size_t tagLength)
      : tagLength_(tagLength) {
    Derive(masterKey, masterSalt, 0, cipherKey_, 16);
    Derive(masterKey, masterSalt, 1, authKey_, 20);
    Derive(masterKey, masterSalt, 2, salt_, 14);
  }

  // Protects a clear RTP packet.
  std::vector<uint8_t> Protect(const std::vector<uint8_t>& clear) {
    std::vector<uint8_t> p = clear;
    const uint32_t roc = EstimateRoc(p.data());
    Crypt(p.data() + 12, p.size() - 12, p.data(), roc);
    const auto tag = Tag(p, roc);
    p.insert(p.end(), tag.begin(), tag.begin() + static_cast<long>(tagLength_));
    Advance(p.data(), roc);
    return p;
  }

  // The clear packet, or empty when the tag does not match.
  std::vector<uint8_t> Unprotect(const std::vector<uint8_t>& packet) {
    if (packet.size() < 12 + tagLength_) return {};
    std::vector<uint8_t> p(packet.begin(), packet.end() - static_cast<long>(tagLength_));
    const uint32_t roc = EstimateRoc(p.data());
    const auto tag = Tag(p, roc);
    if (std::memcmp(tag.data(), packet.data() + p.size(), tagLength_) != 0) return {};
    Crypt(p.data() + 12, p.size() - 12, p.data(), roc);
    Advance(p.data(), roc);
    return p;
  }

 private:
  static uint16_t Sequence(const uint8_t* header) { return static_cast<uint16_t>(header[2] << 8 | header[3]); }
  // The roll-over counter a packet's sequence number implies beside the highest seen.
  uint32_t EstimateRoc(const uint8_t* header) const {
    const uint16_t seq = Sequence(header);
    if (!started_) return 0;
    if (highest_ < 32768) return seq - highest_ > 32768 ? roc_ - 1 : roc_;
    return highest_ - 32768 > seq ? roc_ + 1 : roc_;
  }
  void Advance(const uint8_t* header, uint32_t roc) {
    const uint16_t seq = Sequence(header);
    if (!started_ || roc == roc_ + 1 || (roc == roc_ && seq > highest_)) {
      highest_ = seq;
      roc_ = roc;
      started_ = true;
    }
  }
  static void AesCounter(const uint8_t key[16], const uint8_t iv[16], uint8_t* out, size_t length) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key, iv);
    std::vector<uint8_t> zeros(length, 0);
    int n = 0;
    EVP_EncryptUpdate(ctx, out, &n, zeros.data(), static_cast<int>(length));
    EVP_CIPHER_CTX_free(ctx);
  }
  static void Derive(const uint8_t key[16], const uint8_t salt[14], uint8_t label, uint8_t* out, size_t length) {
    uint8_t iv[16] = {};
    std::memcpy(iv, salt, 14);
    iv[7] ^= label;
    AesCounter(key, iv, out, length);
  }
  void Crypt(uint8_t* data, size_t length, const uint8_t* header, uint32_t roc) const {
    uint8_t iv[16] = {};
    std::memcpy(iv, salt_, 14);
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= header[8 + i];  // SSRC
    for (int i = 0; i < 4; ++i) iv[8 + i] ^= static_cast<uint8_t>(roc >> (24 - 8 * i));
    iv[12] ^= header[2];  // sequence number
    iv[13] ^= header[3];
    std::vector<uint8_t> stream(length);
    AesCounter(cipherKey_, iv, stream.data(), length);
    for (size_t i = 0; i < length; ++i) data[i] ^= stream[i];
  }
  std::vector<uint8_t> Tag(const std::vector<uint8_t>& authenticated, uint32_t roc) const {
    std::vector<uint8_t> input = authenticated;
    for (int i = 0; i < 4; ++i) input.push_back(static_cast<uint8_t>(roc >> (24 - 8 * i)));
    uint8_t mac[20];
    unsigned length = 0;
    HMAC(EVP_sha1(), authKey_, 20, input.data(), input.size(), mac, &length);
    return std::vector<uint8_t>(mac, mac + 20);
  }

  size_t tagLength_;
  uint8_t cipherKey_[16];
  uint8_t authKey_[20];
  uint8_t salt_[14];
  bool started_ = false;
  uint16_t highest_ = 0;
  uint32_t roc_ = 0;
};

}  // namespace halvo::wavedrv::testing
