#pragma once
// The password library's exports, called by the provider installer to store
// the login of one provider instance under an existing instance key (the
// path below the registry root). Each returns 1 when the value was stored
// and 0 when it was not (bad argument, missing key, failed write).
#ifdef __cplusplus
extern "C" {
#endif

// Longest password the library stores, in bytes (the configuration pages' limit).
#define CREDSEAL_MAX_PASSWORD_BYTES 95

__attribute__((visibility("default"))) int AddUserNameToReg(const char* userName, const char* subKey);
__attribute__((visibility("default"))) int PasswordEncrypt(const char* password, const char* subKey);

#ifdef __cplusplus
}
#endif
