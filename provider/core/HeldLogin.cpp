/*
 * Keeps the outcome of one credentials read under a mutex until a matching Take copies it out or
 * Drop discards it.
 */
#include "provider/core/HeldLogin.h"

#include <algorithm>
#include <cstring>

#include "platform/memory/SecureWipe.h"

void HeldLogin::Keep(int result, const char16_t* userName, const BYTE* password, DWORD length, DWORD capacity) {
  std::lock_guard<std::mutex> guard(lock_);
  result_ = result;
  capacity_ = capacity;
  length_ = std::min<DWORD>(length, DWORD(sizeof password_));
  std::memcpy(userName_, userName, sizeof userName_);
  // Wiping first keeps the tail of a longer earlier password from remaining behind a shorter new
  // one.
  halvo::SecureWipe(password_, sizeof password_);
  if (length_ > 0) std::memcpy(password_, password, length_);
  held_ = true;
}

bool HeldLogin::Take(char16_t* userName, BYTE* password, DWORD* length, int* result) {
  std::lock_guard<std::mutex> guard(lock_);
  // A read with another capacity leaves the credentials held: kept with 64 and asked with 32, it
  // returns false.
  if (!held_ || *length != capacity_) return false;
  std::memcpy(userName, userName_, sizeof userName_);
  if (length_ > 0) std::memcpy(password, password_, length_);
  *length = length_;
  *result = result_;
  held_ = false;
  halvo::SecureWipe(password_, sizeof password_);
  return true;
}

void HeldLogin::Drop() {
  std::lock_guard<std::mutex> guard(lock_);
  held_ = false;
  length_ = 0;
  halvo::SecureWipe(password_, sizeof password_);
}
