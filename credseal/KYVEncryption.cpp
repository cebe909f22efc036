/*
 * Encrypts and decrypts small pieces of data with AES-128-CBC, and also makes SHA-1 digests and
 * converts between bytes and hex text. Encryption pads the data, runs it through Cbc and puts the
 * random IV in front of the result; decryption takes the IV from the first block, runs Cbc the
 * other way and removes the padding. The key is loaded for each run of Cbc and wiped after it, so
 * no key is kept between calls. Result buffers belong to the caller, who releases them with
 * FreeBuffer.
 */
#include "credseal/KYVEncryption.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <cstring>

#include "credseal/PasswordKey.h"
#include "platform/base/Hex.h"
#include "platform/memory/SecureWipe.h"
#include "provider/trace/OVQBase.h"
#include "provider/trace/OVQInstances.h"

namespace {

constexpr unsigned kTraceMask = 0xFFFFFF;
// Serves as cipher block, padding unit and IV length at once, since CBC takes an IV of one block.
constexpr size_t kBlock = KYVEncryption::kBlockSize;

// Without a root trace instance the line is dropped. The callers here pass fixed texts and key
// loading errors, not the data being handled; keep it so.
void TraceLine(const char* text) {
  if (OVQBase* root = GetOVQRootInstance()) root->Output(kTraceMask, text);
}
void TraceLine(const std::string& text) { TraceLine(text.c_str()); }

// A fresh IV from the kernel's random source.
bool MakeIV(unsigned char iv[kBlock]) { return RAND_bytes(iv, static_cast<int>(kBlock)) == 1; }

// Copies length bytes into out (PaddedLength(length) bytes) with PKCS#7 padding to 16.
size_t PaddedLength(size_t length) { return kBlock * (length / kBlock + 1); }
// The fill byte is the number of bytes added: 5 bytes of data get 11 bytes of value 11. Data of 16
// bytes gets a whole block of 16s, so the last byte is a padding count even when the data fills
// its blocks.
void PadBlock(const void* data, size_t length, unsigned char* out) {
  const size_t n = PaddedLength(length);
  std::memcpy(out, data, length);
  std::memset(out + length, static_cast<int>(n - length), n - length);
}

// The length of the padded text without its padding, or -1 when the padding is malformed.
long UnpadLength(const unsigned char* text, size_t length) {
  if (length == 0 || length % kBlock != 0) return -1;
  const unsigned p = text[length - 1];
  if (p < 1 || p > kBlock) return -1;
  unsigned bad = 0;
  // Gathers the differences of the padding bytes, so one wrong byte leaves bad nonzero. The start
  // cannot wrap below zero, because p is at most 16 and the length at least 16.
  for (size_t i = length - p; i < length; ++i) bad |= text[i] ^ p;
  return bad == 0 ? static_cast<long>(length - p) : -1;
}

// AES-128-CBC without padding of its own over n bytes (a multiple of 16).
bool Cbc(bool encrypt, const unsigned char* in, size_t n, const unsigned char iv[kBlock], unsigned char* out) {
  unsigned char key[halvo::credseal::kKeyBytes];
  std::string error;
  if (!halvo::credseal::LoadPasswordKey(key, &error)) {
    TraceLine("KYVEncryption: " + error);
    return false;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len1 = 0, len2 = 0;
  // Stops at the first step that fails. With OpenSSL's own padding off, the output is as long as
  // the input, and the last test insists on that.
  bool ok = ctx && EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            EVP_CipherUpdate(ctx, out, &len1, in, static_cast<int>(n)) == 1 &&
            EVP_CipherFinal_ex(ctx, out + len1, &len2) == 1 && static_cast<size_t>(len1 + len2) == n;
  EVP_CIPHER_CTX_free(ctx);
  // Reached whether the cipher run worked or failed, so the loaded key does not stay on the stack.
  halvo::SecureWipe(key, sizeof key);
  return ok;
}

}  // namespace

// The result is the IV followed by the encrypted padded data: 20 bytes pad to 32 and give 48. Both
// outputs are cleared first, so after a failure the caller finds null and 0. Empty data and data
// above 1 MiB are refused.
bool KYVEncryption::EncryptText(const void* data, size_t length, unsigned char** out, size_t* outLength) {
  TraceLine("KYVEncryption::EncryptText:enter");
  if (out) *out = nullptr;
  if (outLength) *outLength = 0;
  if (length == 0) {
    TraceLine("KYVEncryption::EncryptText (Length of data to encrypt is zero)");
    return false;
  }
  if (!data) {
    TraceLine("KYVEncryption::EncryptText (data to encrypt is NULL)");
    return false;
  }
  if (!out || !outLength || length > (1u << 20)) return false;
  const size_t n = PaddedLength(length);
  unsigned char iv[kBlock];
  unsigned char* padded = static_cast<unsigned char*>(std::malloc(n));
  unsigned char* result = static_cast<unsigned char*>(std::malloc(n + kBlock));
  bool ok = padded && result && MakeIV(iv);
  if (ok) {
    PadBlock(data, length, padded);
    // The IV goes along unencrypted, because decryption cannot start without it. It is fresh for
    // each call, so the same text encrypts differently each time.
    std::memcpy(result, iv, kBlock);
    ok = Cbc(true, padded, n, iv, result + kBlock);
  }
  // This copy holds the plain text and is wiped before release, on success and on failure alike.
  if (padded) {
    halvo::SecureWipe(padded, n);
    std::free(padded);
  }
  if (!ok) {
    TraceLine("KYVEncryption::EncryptText: error exit");
    std::free(result);
    return false;
  }
  *out = result;
  *outLength = n + kBlock;
  TraceLine("KYVEncryption::EncryptText (Success) ");
  return true;
}

// Takes what EncryptText returns, so the smallest input that can succeed is 32 bytes: the IV and
// one block. No length is handed back. The text ends at a zero byte, and a text with zero bytes
// inside could not be told from a shorter one.
bool KYVEncryption::DecryptText(const void* data, size_t size, unsigned char** out) {
  TraceLine("KYVEncryption::DecryptText:enter");
  if (out) *out = nullptr;
  // Holds the first reason found and also serves as the error flag, so the later failures share
  // one exit that wipes, frees and traces.
  const char* failure = nullptr;
  if (!data) {
    failure = "KYVEncryption::DecryptText (data to encrypt is null)";
  } else if (size == 0) {
    failure = "KYVEncryption::DecryptText (data Length is zero)";
  } else if (size <= kBlock) {
    failure = "KYVEncryption::DecryptText (data Length is less then BLOCK_SIZE)";
  } else if ((size - kBlock) % kBlock != 0) {
    failure = "KYVEncryption::DecryptText (data Length is not a whole number of blocks)";
  }
  unsigned char* result = nullptr;
  if (!failure && out) {
    // One block longer than the decrypted data and zeroed, so zero bytes follow the text. For 48
    // bytes of input, m is 32.
    result = static_cast<unsigned char*>(std::calloc(size, 1));
    const unsigned char* in = static_cast<const unsigned char*>(data);
    const size_t m = size - kBlock;
    if (!result || !Cbc(false, in + kBlock, m, in, result)) {
      failure = "KYVEncryption::DecryptText (decryption failed)";
    } else {
      long text = UnpadLength(result, m);
      if (text < 0) {
        failure = "KYVEncryption::DecryptText (padding is malformed)";
      } else {
        // Only the text stays; the padding goes and a terminator follows the text.
        halvo::SecureWipe(result + text, m - static_cast<size_t>(text));
      }
    }
  } else if (!failure) {
    failure = "KYVEncryption::DecryptText (no output)";
  }
  if (failure) {
    if (result) {
      // A failure after decryption can leave plain text in the buffer, so the whole of it is wiped
      // before release.
      halvo::SecureWipe(result, size);
      std::free(result);
    }
    TraceLine(failure);
    TraceLine("KYVEncryption::DecryptText: error exit");
    return false;
  }
  *out = result;
  TraceLine("KYVEncryption::DecryptText (Exit) (Success))");
  return true;
}

// The digest is a new buffer of kDigestSize bytes, to be released with FreeBuffer. Empty input is
// refused, although SHA-1 itself could digest it.
bool KYVEncryption::HashTextSHA(const void* data, size_t length, unsigned char** out, size_t* outLength) {
  TraceLine("KYVEncryption::HashTextSHA():enter");
  if (out) *out = nullptr;
  if (outLength) *outLength = 0;
  const char* failure = nullptr;
  if (length == 0) {
    failure = "KYVEncryption::HashTextSHA (data length is zero or less)";
  } else if (!data) {
    failure = "KYVEncryption::HashTextSHA (data is null)";
  }
  unsigned char* digest = nullptr;
  if (!failure && out && outLength) {
    digest = static_cast<unsigned char*>(std::malloc(kDigestSize));
    unsigned size = 0;
    if (!digest || EVP_Digest(data, length, digest, &size, EVP_sha1(), nullptr) != 1 || size != kDigestSize) {
      // The error exit below does not free the digest, so it has to happen here.
      std::free(digest);
      digest = nullptr;
      failure = "KYVEncryption::HashTextSHA (digest failed)";
    }
  } else if (!failure) {
    failure = "KYVEncryption::HashTextSHA (no output)";
  }
  if (failure) {
    TraceLine(failure);
    TraceLine("KYVEncryption::HashTextSHA: error exit");
    return false;
  }
  *out = digest;
  *outLength = kDigestSize;
  TraceLine("KYVEncryption::HashTextSHA (Digested the message Successfully.)");
  return true;
}

// Reads two digits per byte and returns the number of bytes written, without adding a terminator.
// "4a6f7" gives 4a, 6f and 07: a lone last digit counts as a byte of its own. Reading stops at the
// first character that is no hex digit, or when capacity is reached.
size_t KYVEncryption::hexToPassword(const char* hex, unsigned char* out, size_t capacity) {
  TraceLine("KYVEncryption::hexToPassword():enter");
  size_t count = 0;
  if (hex && out) {
    for (size_t i = 0; hex[i] != 0 && count < capacity; i += 2) {
      int hi = halvo::HexDigitValue(hex[i]);
      if (hi < 0) break;
      // At the end of an odd text this reads the terminator, which is no digit. The loop then ends
      // before its step of two could jump past it.
      int lo = halvo::HexDigitValue(hex[i + 1]);
      out[count++] = static_cast<unsigned char>(lo < 0 ? hi : hi * 16 + lo);
      if (lo < 0) break;  // a single trailing digit (or a non-digit) ends the text
    }
  }
  TraceLine("KYVEncryption::hexToPassword():exit");
  return count;
}

// Matches the malloc and calloc used above. It does not wipe, so a caller holding plain text must
// do that first, while the length is still known.
void KYVEncryption::FreeBuffer(void* buffer) { std::free(buffer); }

// Writes two lower-case digits per byte, high half first, so 0x4a becomes "4a" and hexToPassword
// can read it back. Old content of out is replaced, and null bytes give an empty text.
void authenticationDB::passwordToHex(const unsigned char* bytes, size_t length, std::string* out) {
  TraceLine("authenticationDB::passwordToHex():enter");
  static const char kDigits[] = "0123456789abcdef";
  out->clear();
  for (size_t i = 0; bytes && i < length; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
  TraceLine("authenticationDB::passwordToHex():exit");
}
