#pragma once
// Loads the built codec plug-ins by path for the tests and resolves their exports.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/module/Module.h"
#include "rovido/codec/RtpCodec.h"

namespace halvo::test {

inline std::string PluginPath(const std::string& fileName) { return std::string(HALVO_CODEC_DIR) + "/" + fileName; }

// A loaded plug-in; stays loaded for the life of the test process (loads are
// counted, and unloading mid-run would only repeat the loader's work).
class Plugin {
 public:
  explicit Plugin(const std::string& fileName) : module_(LoadLibraryA(PluginPath(fileName).c_str())) {}
  bool Loaded() const { return module_ != nullptr; }
  template <typename F>
  F Get(const char* name) const {
    return reinterpret_cast<F>(GetProcAddress(module_, name));
  }
  const clRtpCodec& Record() const {
    auto get = Get<GetCodecFunction>("GetCodec");
    static const clRtpCodec empty{};
    return get != nullptr ? *get() : empty;
  }

 private:
  HMODULE module_;
};

// The plug-in of that file, loaded once for the test process.
inline const Plugin& Loaded(const char* fileName) {
  static std::map<std::string, Plugin> plugins;
  return plugins.try_emplace(fileName, fileName).first->second;
}
inline const Plugin& Pcm() { return Loaded("halvortppcm1664.so"); }
inline const Plugin& Alaw() { return Loaded("halvortpg711a64.so"); }
inline const Plugin& Ulaw() { return Loaded("halvortpg711u64.so"); }
inline const Plugin& G729() { return Loaded("halvortpg72964.so"); }

}  // namespace halvo::test
