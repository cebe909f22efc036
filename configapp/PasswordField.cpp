/*
 * Swaps the plain password in a settings message for its sealed form, built in a separate buffer
 * so that the message can be wiped in between.
 */
#include "configapp/PasswordField.h"

#include <cstring>

#include "credseal/KYVEncryption.h"
#include "platform/memory/SecureWipe.h"
#include "provider/foundation/SettingsRecord.h"

using S = CQuenfelTSPUIMsgSetInfo;

bool CipherPasswordField(CQuenfelTSPUIMsgSetInfo& message) {
  uint8_t* r = message.MutableBytes();
  uint32_t length = halvo::settings::GetU32(r, S::kPasswordLength);
  if (length > S::kPasswordSize) length = 0;  // a plain password fits the first field
  unsigned char* sealed = nullptr;
  size_t sealedLength = 0;
  const bool ok = length != 0 && KYVEncryption().EncryptText(r + S::kPassword, length, &sealed, &sealedLength) &&
                  sealedLength <= S::kPasswordAreaSize;
  // Wiping the whole area first leaves no plain byte behind a shorter sealed form, and on failure
  // nothing of the password remains.
  halvo::SecureWipe(r + S::kPassword, S::kPasswordAreaSize);
  if (ok) std::memcpy(r + S::kPassword, sealed, sealedLength);
  halvo::settings::PutU32(r, S::kPasswordLength, ok ? static_cast<uint32_t>(sealedLength) : 0);
  if (sealed) {
    halvo::SecureWipe(sealed, sealedLength);
    KYVEncryption::FreeBuffer(sealed);
  }
  return ok;
}
