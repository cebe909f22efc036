/*
 * Reads a received record's message type, giving 0 for null or fewer than 12 bytes (offset 8 plus
 * 4).
 */
#include "provider/foundation/CQuenfelTSPUIMsg.h"

#include "provider/foundation/SettingsRecord.h"

int32_t CQuenfelTSPUIMsg::MessageTypeOf(const void* bytes, size_t size) {
  if (!bytes || size < kTypeOffset + 4) return 0;
  return static_cast<int32_t>(halvo::settings::GetU32(static_cast<const uint8_t*>(bytes), kTypeOffset));
}
