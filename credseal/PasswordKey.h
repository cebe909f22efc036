#pragma once
// The key of the password cipher. It is a setting that only root (and the
// service that owns the installation) can read: the file
// $HALVO_ROOT/etc/halvo/password-key, holding the 15 lowercase letters of the
// key text (a line end after them is allowed). Without the file the key is
// the installation default, which every party that reads stored passwords
// shares. A file that is present but unusable is an error, never a silent
// fall-back to the default.
#include <cstddef>
#include <string>

namespace halvo::credseal {

inline constexpr size_t kKeyBytes = 16;  // 15 letters and the terminating zero byte
inline constexpr size_t kKeyLetters = 15;

// The setting's file.
std::string PasswordKeyPath();
// Fills key with the 16 key bytes; false with *error when the file exists but
// cannot be read or does not hold a key of the right form.
bool LoadPasswordKey(unsigned char key[kKeyBytes], std::string* error);

}  // namespace halvo::credseal
