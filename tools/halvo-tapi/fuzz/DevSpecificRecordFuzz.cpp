// Device-specific records built from a person's words: any type and fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/halvo-tapi/DevSpecificRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Words separated by blanks: the type, then the fields.
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == ' ') {
      words.emplace_back();
    } else {
      words.back().push_back(char(data[i]));
    }
  }
  halvo::tapitool::DevSpecificRecord record;
  std::string error;
  (void)halvo::tapitool::BuildDevSpecificRecord(words[0], std::vector<std::string>(words.begin() + 1, words.end()),
                                                &record, &error);
  return 0;
}
