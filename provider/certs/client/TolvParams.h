#pragma once
// The certificate client's parameters, filled by the provider before it
// starts the client. Each text is a counted string (length 0: not set).
#include <cstdint>

struct TOLVCountedString {
  char* text = nullptr;
  uint16_t length = 0;
};

struct TOLVParams {
  uint32_t address = 0;  // the certificate server's IPv4 address, network order
  uint16_t port = 0;
  uint32_t authMode = 0;  // 1: the authentication string is required
  uint32_t keyGen = 0;    // non-zero: the private key is written with the certificate
  TOLVCountedString userName;
  TOLVCountedString authString;
  TOLVCountedString instanceId;
  TOLVCountedString certDirectory;

  TOLVParams() = default;
  ~TOLVParams();
  TOLVParams(const TOLVParams&) = delete;
  TOLVParams& operator=(const TOLVParams&) = delete;

  // Sets one string to a copy of length bytes of text with a terminator
  // (nothing set for length 0). The authentication string is wiped when freed.
  static bool assign(TOLVCountedString& target, const char* text, uint16_t length);
  // Copies every field of other; the directory loses one trailing '/' or '\'.
  bool copyFrom(const TOLVParams& other);
  void clear();
};
