// The update program's strings file reader on any bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/base/Paths.h"
#include "updater/procedure/UpdateDialogs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string dir = [] {
    static char pattern[] = "/tmp/halvo-update-strings-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    // The fuzzer ends by exit(), so the folder would outlive every run without this.
    atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
    });
    const std::string d = pattern;
    halvo::MakeDirectories(d + "/Resources/0409ResourceDir");
    return d;
  }();
  std::ofstream(dir + "/Resources/0409ResourceDir/strings.txt", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  halvo::updater::UpdateTexts texts;
  texts.Load(dir, 0x0409);
  for (int i = 0; i < halvo::updater::kTextCount; ++i) {
    if (texts.Text(i).size() > halvo::updater::UpdateTexts::kMaxChars) abort();
  }
  return 0;
}
