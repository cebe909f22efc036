#include "provider/cti/wire/JyrResult.h"

const char* jyrResultName(DWORD code) {
  switch (JyrResult(code)) {
    case JyrResult::NoDecoder: return "JYR_RESULT_NO_DECODER";
    case JyrResult::Malformed: return "JYR_RESULT_MALFORMED";
    case JyrResult::MessageTooLarge: return "JYR_RESULT_MESSAGE_TOO_LARGE";
    case JyrResult::Ok: break;
  }
  return nullptr;
}
