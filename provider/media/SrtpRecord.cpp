/*
 * Turns the key record of a call into the media channel's SRTP record: a null target is refused,
 * the target is wiped, the lengths are cut to its arrays, and then the bytes are copied.
 */
#include "provider/media/SrtpRecord.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

bool FillMediaSrtpRecord(const SRTPKeyInfo& key, sRTPInfo2* out) {
  OVQScope scope("FillMediaSrtpRecord()", kCategoryGeneral);
  if (!out) return false;
  // Wiping first leaves zeros behind the copied bytes: with a salt length of 14, salt[14] and
  // salt[15] stay 0, whatever the caller's memory held.
  halvo::SecureWipe(out, sizeof *out);
  scope.Trace(kLevelDetailed, "CTI Data: algorithmID=0x%08X keylen=0x%08X saltlen=0x%08X", unsigned(key.algorithmID),
              unsigned(key.keySize), unsigned(key.saltSize));
  out->dwAlgId = key.algorithmID;
  // The lengths come from the server: taken as unsigned, so that no value
  // escapes the limit of the arrays.
  uint16_t keyLen = key.keySize;
  if (keyLen > sizeof out->key) {
    scope.Error("Incorrect keylen - 0x%08X. Trancated to 0x%08X", unsigned(keyLen), unsigned(sizeof out->key));
    keyLen = sizeof out->key;
  }
  uint16_t saltLen = key.saltSize;
  if (saltLen > sizeof out->salt) {
    scope.Error("Incorrect saltlen size - 0x%08X. Trancated to 0x%08X", unsigned(saltLen), unsigned(sizeof out->salt));
    saltLen = sizeof out->salt;
  }
  // The cut lengths go into the record, so a reader that trusts them stays inside the arrays; 32
  // from the server becomes 16.
  out->wKeyLength = keyLen;
  out->wSaltLength = saltLen;
  std::memcpy(out->key, key.key, keyLen);
  std::memcpy(out->salt, key.salt, saltLen);
  scope.Trace(kLevelDetailed, "Wave Driver Data: algorithmID=0x%08X keylen=0x%08X saltlen=0x%08X key: <hidden> salt: <hidden>",
              unsigned(out->dwAlgId), unsigned(keyLen), unsigned(saltLen));
  return true;
}
