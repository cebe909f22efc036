#include "provider/certs/client/TolvParams.h"

#include <cstring>
#include <new>

#include "platform/memory/SecureWipe.h"

namespace {
void release(TOLVCountedString& s) {
  if (s.text) {
    halvo::SecureWipe(s.text, s.length);
    delete[] s.text;
  }
  s.text = nullptr;
  s.length = 0;
}
}  // namespace

TOLVParams::~TOLVParams() { clear(); }

void TOLVParams::clear() {
  release(userName);
  release(authString);
  release(instanceId);
  release(certDirectory);
}

bool TOLVParams::assign(TOLVCountedString& target, const char* text, uint16_t length) {
  release(target);
  if (length == 0 || !text) return true;
  char* copy = new (std::nothrow) char[size_t(length) + 1];
  if (!copy) return false;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  target.text = copy;
  target.length = length;
  return true;
}

bool TOLVParams::copyFrom(const TOLVParams& other) {
  address = other.address;
  port = other.port;
  authMode = other.authMode;
  keyGen = other.keyGen;
  if (!assign(userName, other.userName.text, other.userName.length) ||
      !assign(authString, other.authString.text, other.authString.length) ||
      !assign(instanceId, other.instanceId.text, other.instanceId.length) ||
      !assign(certDirectory, other.certDirectory.text, other.certDirectory.length)) {
    return false;
  }
  if (certDirectory.length > 0) {
    char& last = certDirectory.text[certDirectory.length - 1];
    if (last == '/' || last == '\\') {
      last = '\0';
      --certDirectory.length;
    }
  }
  return true;
}
