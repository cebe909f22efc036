#pragma once
// The credentials one read of the settings gave, held for the one login that
// follows in the same start, so that the login does not read them again.
// Handed over once; wiped when handed over, dropped or destroyed.
#include <mutex>

#include "platform/base/Types.h"
#include "provider/cti/session/JyrHelperHooks.h"

class HeldLogin {
 public:
  HeldLogin() = default;
  ~HeldLogin() { Drop(); }
  HeldLogin(const HeldLogin&) = delete;
  HeldLogin& operator=(const HeldLogin&) = delete;

  // Keeps a read's result, user name (kUserNameChars) and password, read
  // into a buffer of capacity bytes; replaces what was held.
  void Keep(int result, const char16_t* userName, const BYTE* password, DWORD length, DWORD capacity);
  // Hands what is held to a read into buffers of the same sizes (*length
  // holds the password buffer's capacity, then the password's length) and
  // lets go of it. False, with nothing written, when nothing is held or the
  // read asks for another capacity than the held one was read with.
  bool Take(char16_t* userName, BYTE* password, DWORD* length, int* result);
  void Drop();

 private:
  std::mutex lock_;
  bool held_ = false;
  int result_ = 0;
  DWORD length_ = 0;
  DWORD capacity_ = 0;
  char16_t userName_[kUserNameChars] = {};
  BYTE password_[kPasswordBytes] = {};
};
