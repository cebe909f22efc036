#pragma once
// Encrypts the plain password that the User page put into a settings
// message, in place: the stored form (IV and ciphertext, up to 112 bytes)
// fills the message's password area and the length counts all of it.
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"

// False (and length 0, area wiped) when the password could not be encrypted.
bool CipherPasswordField(CQuenfelTSPUIMsgSetInfo& message);
