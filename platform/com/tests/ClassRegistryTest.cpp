// Classes registered by id and created through the server module that the
// registry names; the module unloaded once nothing of it is alive.
#include <gtest/gtest.h>

#include <gnu/libc-version.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/com/ClassRegistry.h"
#include "platform/com/ServerRegistration.h"
#include "platform/com/tests/TestInterfaces.h"
#include "platform/module/Module.h"
#include "platform/process/Process.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"

namespace halvo::com {
namespace {

// Gives each test a filled-in registration that is not yet written, and checks afterwards that no
// server module is left loaded. A test must therefore drop its objects, factories and server locks
// before it ends.
class ClassRegistryTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    // Values follow the member order of InprocServerRegistration: class id, description, versioned
    // ProgID, plain ProgID, module path, threading model.
    registration_ = {CLSID_TestCounter, "Test Counter", "Test.Counter.1", "Test.Counter", HALVO_COM_TEST_SERVER,
                     "Free"};
  }
  void TearDown() override {
    // A module stays loaded after its last object goes until this call, so it must come before the
    // count. A count above zero then points to a reference or lock the test still holds.
    CoFreeUnusedLibraries();
    EXPECT_EQ(LoadedServerCount(), 0u);
    FreshRootTest::TearDown();
  }
  std::string Text(const std::string& path, const char* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return "<none>";
    char buffer[512] = {};
    // One byte less than the zeroed buffer, so the text ends in a null even if the stored value
    // has none.
    DWORD size = sizeof buffer - 1, type = 0;
    const LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? std::string(buffer) : "<none>";
  }
  InprocServerRegistration registration_;
};

// Checks every value against one table, then uses the same table after removal, so whatever was
// seen written must also be seen gone.
TEST_F(ClassRegistryTest, RegistrationWritesTheClassAndBothProgIds) {
  ASSERT_EQ(RegisterInprocServer(registration_), S_OK);
  // Written out rather than built with GuidToString, so the key name is checked independently of
  // that function.
  const std::string clsid = "{931BE68E-32F3-4BB7-9CEF-23BC931A7E26}";
  const std::string classKey = "Software\\Classes\\CLSID\\" + clsid;
  struct Case {
    std::string path;
    const char* name;
    std::string expected;
  } cases[] = {
      {"Software\\Classes\\Test.Counter.1", "", "Test Counter"},
      {"Software\\Classes\\Test.Counter.1\\CLSID", "", clsid},
      {"Software\\Classes\\Test.Counter", "", "Test Counter"},
      {"Software\\Classes\\Test.Counter\\CLSID", "", clsid},
      {"Software\\Classes\\Test.Counter\\CurVer", "", "Test.Counter.1"},
      {classKey, "", "Test Counter"},
      {classKey + "\\ProgID", "", "Test.Counter.1"},
      {classKey + "\\VersionIndependentProgID", "", "Test.Counter"},
      {classKey + "\\InprocServer32", "", HALVO_COM_TEST_SERVER},
      {classKey + "\\InprocServer32", "ThreadingModel", "Free"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.path, c.name), c.expected) << c.path << " " << c.name;
  // Only the existence of this key matters, so it is opened directly instead of being read through
  // Text.
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (classKey + "\\Programmable").c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);
  CLSID found{};
  // The versioned and the plain ProgID must both lead to the same class id.
  for (const char* progId : {"Test.Counter.1", "Test.Counter"}) {
    ASSERT_EQ(CLSIDFromProgID(progId, &found), S_OK) << progId;
    EXPECT_EQ(found, CLSID_TestCounter);
  }
  ASSERT_EQ(UnregisterInprocServer(CLSID_TestCounter, "Test.Counter.1", "Test.Counter"), S_OK);
  for (const auto& c : cases) EXPECT_EQ(Text(c.path, c.name), "<none>") << c.path;
  EXPECT_EQ(CLSIDFromProgID("Test.Counter", &found), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(UnregisterInprocServer(CLSID_TestCounter, "Test.Counter.1", "Test.Counter"), S_OK) << "twice is fine";
}

// Covers each failure that RunServerRegistration reports before a module's own code is called.
TEST_F(ClassRegistryTest, ServerRegistrationRefusesWhatIsNoServerModule) {
  // A library that loads but exports no registration: the C library, found by a
  // function of its own that no sanitizer runtime intercepts into the program.
  const std::string library = halvo::ModulePathFromAddress(reinterpret_cast<const void*>(&gnu_get_libc_version));
  ASSERT_FALSE(library.empty());
  struct Case {
    const char* what;
    std::string path;
    HRESULT expected;
  } cases[] = {
      {"relative path", "platform_com_testserver.so", E_INVALIDARG},
      {"empty path", "", E_INVALIDARG},
      {"missing file", root_ + "/none.so", CO_E_DLLNOTFOUND},
      {"not a shared object", root_, CO_E_DLLNOTFOUND},
      {"no registration export", library, CO_E_ERRORINDLL},
  };
  for (const auto& c : cases) {
    // Both directions must fail alike: the path and load checks come before the export is chosen,
    // and the library has neither export.
    for (bool unregister : {false, true}) {
      std::string problem;
      EXPECT_EQ(RunServerRegistration(c.path, unregister, &problem), c.expected) << c.what;
      // The string is new for each run, so text here can only come from this failure.
      EXPECT_FALSE(problem.empty()) << c.what;
    }
  }
  std::string path;
  // None of the refused runs may have left a class behind.
  EXPECT_EQ(InprocServerPath(CLSID_TestCounter, &path), REGDB_E_CLASSNOTREG);
}

// Drives the registration program from outside and looks at its effect through the registry, first
// with a full path, then with a bare file name, then with arguments it must refuse.
TEST_F(ClassRegistryTest, RegistrationProgramRegistersAndRemovesTheModulesClasses) {
  std::string output;
  ASSERT_EQ(halvo::RunProgram(HALVO_REGSVR, {HALVO_COM_TEST_SERVER}, &output), 0) << output;
  EXPECT_NE(output.find("classes registered"), std::string::npos) << output;
  std::string path;
  ASSERT_EQ(InprocServerPath(CLSID_TestCounter, &path), S_OK);
  EXPECT_EQ(path, HALVO_COM_TEST_SERVER);
  // Creating an object shows that the path the program wrote really leads to a working server.
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.ReleaseAndGetAddressOf()),
            S_OK);
  // Dropped here so that TearDown can unload the module from the test's own process.
  counter.Reset();
  ASSERT_EQ(halvo::RunProgram(HALVO_REGSVR, {"--unregister", HALVO_COM_TEST_SERVER}, &output), 0) << output;
  EXPECT_EQ(InprocServerPath(CLSID_TestCounter, &path), REGDB_E_CLASSNOTREG);

  // A bare file name is found in the suite's library folder, and the
  // classes record its whole path; anything else is refused before a load.
  const std::string server = HALVO_COM_TEST_SERVER;
  // Split at the last slash: "/a/b/s.so" gives the folder "/a/b" and the file "s.so".
  const std::string folder = server.substr(0, server.rfind('/')), file = server.substr(server.rfind('/') + 1);
  // Set in the test's environment, from which the program it starts takes the folder to search.
  setenv("HALVO_PROVIDER_DIR", folder.c_str(), 1);
  ASSERT_EQ(halvo::RunProgram(HALVO_REGSVR, {file}, &output), 0) << output;
  ASSERT_EQ(InprocServerPath(CLSID_TestCounter, &path), S_OK);
  // The program was given only the file name, yet the whole path must be recorded, since
  // InprocServerPath rejects a relative one.
  EXPECT_EQ(path, server);
  EXPECT_EQ(halvo::RunProgram(HALVO_REGSVR, {"--unregister", file}, &output), 0) << output;
  EXPECT_EQ(InprocServerPath(CLSID_TestCounter, &path), REGDB_E_CLASSNOTREG);
  // Each row pairs arguments with a part of the message expected on standard error; all of them
  // must end with status 2.
  const struct {
    std::vector<std::string> args;
    const char* told;
  } refused[] = {
      {{"NoSuchModule.so"}, "no such module in the suite's library folder"},
      {{"tests/" + file}, "give the module's file name"},
      {{".."}, "no module's file name"},
      {{folder + "/NoSuchModule.so"}, "no such file"},
      {{"--no-such-option"}, "unknown option --no-such-option"},
  };
  for (const auto& c : refused) {
    ::testing::internal::CaptureStderr();  // the program's standard error too: it shares the descriptor
    const int status = halvo::RunProgram(HALVO_REGSVR, c.args, &output);
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 2) << c.args[0];
    EXPECT_NE(told.find(c.told), std::string::npos) << c.args[0] << ": " << told;
  }
  // The environment belongs to the whole test process, so the setting is removed before later
  // tests run.
  unsetenv("HALVO_PROVIDER_DIR");
}

// Each row spoils one condition of a creation that would otherwise work, so the code returned
// identifies that cause.
TEST_F(ClassRegistryTest, CreationFailuresByCause) {
  struct Case {
    const char* what;
    std::string modulePath;  // empty: not registered
    DWORD context;
    bool aggregate;
    HRESULT expected;
  } cases[] = {
      {"class not registered", "", CLSCTX_INPROC_SERVER, false, REGDB_E_CLASSNOTREG},
      {"relative server path", "libtestserver.so", CLSCTX_INPROC_SERVER, false, CO_E_DLLNOTFOUND},
      {"missing server file", "/nonexistent/libtestserver.so", CLSCTX_INPROC_SERVER, false, CO_E_DLLNOTFOUND},
      {"not a server module", "/lib/x86_64-linux-gnu/libm.so.6", CLSCTX_INPROC_SERVER, false, CO_E_ERRORINDLL},
      {"out-of-process context", HALVO_COM_TEST_SERVER, 0x4, false, CLASS_E_CLASSNOTAVAILABLE},
      {"aggregation", HALVO_COM_TEST_SERVER, CLSCTX_INPROC_SERVER, true, CLASS_E_NOAGGREGATION},
  };
  for (const auto& c : cases) {
    // Clears the registration of the row before. For the first row nothing is there, which is also
    // a success.
    UnregisterInprocServer(CLSID_TestCounter, "Test.Counter.1", "Test.Counter");
    if (!c.modulePath.empty()) {
      auto registration = registration_;
      // Registration accepts even the relative path; the bad path shows only when an object is
      // created.
      registration.modulePath = c.modulePath;
      ASSERT_EQ(RegisterInprocServer(registration), S_OK);
    }
    // Declared inside the loop, so the outer object is released at the end of its row and does not
    // keep the module loaded.
    ComPtr<IUnknown> outer;
    if (c.aggregate) {
      // The outer object is a real one, so the refusal can only be about aggregation and not about
      // a bad pointer.
      ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                 outer.ReleaseAndGetAddressOf()),
                S_OK);
    }
    // Starts non-null, so the null check below proves that the failing call cleared the out
    // pointer.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, outer.Get(), c.context, IID_ITestCounter, &object), c.expected)
        << c.what;
    EXPECT_EQ(object, nullptr) << c.what;
  }
}

// Follows one object from creation to unload: its interfaces, its work, and the module staying
// loaded exactly as long as the object lives.
TEST_F(ClassRegistryTest, ObjectAnswersItsInterfacesAndItsModuleUnloadsWhenUnused) {
  ASSERT_EQ(RegisterInprocServer(registration_), S_OK);
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.ReleaseAndGetAddressOf()),
            S_OK);
  // The class factory is a separate object, so its interface must not be found on the counter.
  struct Case {
    const IID* iid;
    HRESULT expected;
  } cases[] = {{&IID_IUnknown, S_OK},
               {&IID_ITestCounter, S_OK},
               {&IID_IConnectionPointContainer, S_OK},
               {&IID_ITestEvents, E_NOINTERFACE},
               {&IID_IClassFactory, E_NOINTERFACE}};
  for (const auto& c : cases) {
    void* object = nullptr;
    EXPECT_EQ(counter->QueryInterface(*c.iid, &object), c.expected) << GuidToString(*c.iid);
    // Each successful query carries a reference; one left over would keep the module loaded and
    // fail the checks at the end.
    if (object != nullptr) static_cast<IUnknown*>(object)->Release();
  }
  long value = 0;
  ASSERT_EQ(counter->Increment(&value), S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(LoadedServerCount(), 1u);
  EXPECT_TRUE(halvo::IsModuleLoaded(HALVO_COM_TEST_SERVER));
  // Called while the counter is alive, this must change nothing; the same call after the Reset
  // must unload the module.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(halvo::IsModuleLoaded(HALVO_COM_TEST_SERVER)) << "an object of the module is alive";
  counter.Reset();
  CoFreeUnusedLibraries();
  EXPECT_EQ(LoadedServerCount(), 0u);
  EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_COM_TEST_SERVER));
}

// Shows that a server lock alone, with no object or factory reference left, keeps the module
// loaded.
TEST_F(ClassRegistryTest, LockedServerStaysLoaded) {
  ASSERT_EQ(RegisterInprocServer(registration_), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             factory.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // Dropping the factory leaves the lock as the only thing that can hold the module through the
  // next call.
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(halvo::IsModuleLoaded(HALVO_COM_TEST_SERVER));
  // The lock belongs to the server and not to the pointer that took it, so a newly fetched factory
  // can undo it.
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_INPROC_SERVER, IID_IClassFactory,
                             factory.ReleaseAndGetAddressOf()),
            S_OK);
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  // A factory reference counts in the module's locks as well, so it must go before the unload is
  // tried.
  factory.Reset();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(halvo::IsModuleLoaded(HALVO_COM_TEST_SERVER));
}

}  // namespace
}  // namespace halvo::com
