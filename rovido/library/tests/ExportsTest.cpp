/*
 * Checks the built shared library from the outside. One test has nm list the defined dynamic
 * symbols and holds the names against an allow list, names that must be there and names that must
 * not. The other loads the library and looks two names up. Both take the library from
 * HALVO_ROVIDO_LIBRARY.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// The names the deliverable's dynamic symbol table defines.
std::set<std::string> DefinedDynamicSymbols() {
  std::set<std::string> names;
  const std::string command = std::string("nm -D --defined-only ") + HALVO_ROVIDO_LIBRARY;
  FILE* pipe = popen(command.c_str(), "r");
  // An empty set stands for failure, also when nm itself prints nothing. The caller asserts on it
  // first, so a tool problem is reported as one and not as a row of absent exports.
  if (pipe == nullptr) return names;
  char line[1024];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // nm puts the name last: "0000000000001a30 T gLock" gives "gLock".
    const size_t last = text.rfind(' ');
    std::string name = last == std::string::npos ? text : text.substr(last + 1);
    const size_t at = name.find('@');  // a version tag
    if (at != std::string::npos) name.resize(at);
    if (!name.empty()) names.insert(name);
  }
  pclose(pipe);
  return names;
}

// Passing here is not enough to be a proper export: the prefixes are broad, and "_RtpQosOpen" gets
// through by "_Rtp". Such internal names have to be listed in the test as ones that must be
// absent.
bool Allowed(const std::string& name) {
  static const char* const prefixes[] = {"_Rtp", "_RovIdo", "_Tsp", "_Ep", "_Is", "_Get", "_String", "_Sock",
                                         "_Addr", "_Copy", "_Free", "Ep", "_wave"};
  static const std::set<std::string> exact = {"_cltrace", "gLock", "gTryToLock", "gUnlock", "gRelease",
                                              "gRestore", "TspIdDscpSet", "TspIdPcktSizeSet", "_AllocateSocket",
                                              "_CloseSocket"};
  if (exact.count(name) != 0) return true;
  for (const char* prefix : prefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace

TEST(Exports, OnlyTheLibrarysCFunctionsAreExported) {
  const std::set<std::string> names = DefinedDynamicSymbols();
  ASSERT_FALSE(names.empty()) << "nm gave nothing for " << HALVO_ROVIDO_LIBRARY;
  for (const auto& name : names) {
    // "_Z" begins a mangled C++ name; rfind with position 0 tests the start of the string alone.
    EXPECT_NE(name.rfind("_Z", 0), 0u) << "a C++ name is exported: " << name;
    EXPECT_TRUE(Allowed(name)) << "unexpected export: " << name;
  }
  for (const char* wanted : {"_TspApiInit", "_TspApiInitDefault", "_TspIdRegister", "_TspIdLocalAddrPortReserve",
                             "_TspIdLocalAddrSrtpSet", "_RovIdoOpen2", "_RovIdoOpenDefault", "_RovIdoClose",
                             "_RtpPortsFirst", "_RtpGetLastError", "_RovIdoTraceSet", "gLock", "TspIdDscpSet",
                             "_EpLocalAddrGetAll", "_RtpGlobalsSetMaxRtpPacketSizeMs", "EpApiInit", "EpApiClose",
                             "EpOpenById", "_EpOpenById", "EpUpdateById", "_EpUpdateById", "EpRead", "EpWrite",
                             "_EpOpenAndSetId", "_EpGetStreamHandleByDir", "_waveInOpen", "_waveOutWrite",
                             "_waveInGetNumDevs", "_RtpStreamReceiveDropsGet", "_RtpStreamReceiveMissedGet",
                             "_RtpStreamReceiveDropCauseName", "_RtpStreamReceiveDropCauseGet"})
    EXPECT_EQ(names.count(wanted), 1u) << wanted;
  // Internal functions stay inside, whatever their names look like.
  for (const char* internal : {"_RtpQosOpen", "_RtpQosAddSocket", "RtpTimersStart", "RtpEngineOpen", "srtp_init"})
    EXPECT_EQ(names.count(internal), 0u) << internal;
}

TEST(Exports, TheLibraryLoadsWithEverySymbolResolved) {
  // RTLD_NOW resolves the symbols during the load, so an undefined function fails here, with its
  // name in dlerror, and not at its first call.
  void* library = dlopen(HALVO_ROVIDO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_NE(dlsym(library, "_TspIdRegister"), nullptr);
  EXPECT_EQ(dlsym(library, "RtpEngineOpen"), nullptr);
  dlclose(library);
}
