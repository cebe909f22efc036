#pragma once
// The password cipher. A stored password is the 16-byte IV followed by the
// AES-128-CBC ciphertext of the password padded with PKCS#7, so the server
// side, which holds the same key, can read it back. Buffers handed out are
// malloc'd; the caller releases them with FreeBuffer (or free).
#include <cstddef>
#include <string>

class KYVEncryption {
 public:
  static constexpr size_t kBlockSize = 16;
  static constexpr size_t kDigestSize = 20;

  // Stored length of a password of length bytes: IV plus the padded text.
  static constexpr size_t StoredLength(size_t length) { return kBlockSize + kBlockSize * (length / kBlockSize + 1); }

  // On success *out holds StoredLength(length) bytes and *outLength that count.
  bool EncryptText(const void* data, size_t length, unsigned char** out, size_t* outLength);
  // On success *out holds the password followed by a zero byte, in a buffer
  // of size bytes. The input must be a whole number of blocks after the IV
  // and end in well-formed padding; anything else is refused untouched.
  bool DecryptText(const void* data, size_t size, unsigned char** out);
  // SHA-1 of the bytes into a new 20-byte buffer.
  bool HashTextSHA(const void* data, size_t length, unsigned char** out, size_t* outLength);
  // Reads hex two characters at a time into out, at most capacity bytes; a
  // trailing single character counts as a pair. Returns the bytes stored.
  size_t hexToPassword(const char* hex, unsigned char* out, size_t capacity);

  static void FreeBuffer(void* buffer);
};

class authenticationDB {
 public:
  // Two lowercase hex digits per byte, replacing what *out held.
  void passwordToHex(const unsigned char* bytes, size_t length, std::string* out);
};
