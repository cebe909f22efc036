#pragma once
// An independent SRTP check for tests, straight from RFC 3711 on OpenSSL's
// AES and HMAC: key derivation (section 4.3, key derivation rate 0), AES
// counter mode (4.1.1) and the HMAC-SHA1 tag (4.2.1) over the packet and
// its roll-over counter.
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

  // Protects a clear RTP packet (roll-over counter 0).
  std::vector<uint8_t> Protect(const std::vector<uint8_t>& clear) const {
    std::vector<uint8_t> p = clear;
    Crypt(p.data() + 12, p.size() - 12, p.data());
    const auto tag = Tag(p);
    p.insert(p.end(), tag.begin(), tag.begin() + static_cast<long>(tagLength_));
    return p;
  }

  // The clear packet, or empty when the tag does not match.
  std::vector<uint8_t> Unprotect(const std::vector<uint8_t>& packet) const {
    if (packet.size() < 12 + tagLength_) return {};
    std::vector<uint8_t> p(packet.begin(), packet.end() - static_cast<long>(tagLength_));
    const auto tag = Tag(p);
    if (std::memcmp(tag.data(), packet.data() + p.size(), tagLength_) != 0) return {};
    Crypt(p.data() + 12, p.size() - 12, p.data());
    return p;
  }

 private:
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
  void Crypt(uint8_t* data, size_t length, const uint8_t* header) const {
    uint8_t iv[16] = {};
    std::memcpy(iv, salt_, 14);
    for (int i = 0; i < 4; ++i) iv[4 + i] ^= header[8 + i];  // SSRC
    iv[12] ^= header[2];                                      // sequence number (roll-over counter 0)
    iv[13] ^= header[3];
    std::vector<uint8_t> stream(length);
    AesCounter(cipherKey_, iv, stream.data(), length);
    for (size_t i = 0; i < length; ++i) data[i] ^= stream[i];
  }
  std::vector<uint8_t> Tag(const std::vector<uint8_t>& authenticated) const {
    std::vector<uint8_t> input = authenticated;
    input.insert(input.end(), {0, 0, 0, 0});  // roll-over counter
    uint8_t mac[20];
    unsigned length = 0;
    HMAC(EVP_sha1(), authKey_, 20, input.data(), input.size(), mac, &length);
    return std::vector<uint8_t>(mac, mac + 20);
  }

  size_t tagLength_;
  uint8_t cipherKey_[16];
  uint8_t authKey_[20];
  uint8_t salt_[14];
};

}  // namespace halvo::wavedrv::testing
