/*
 * Runs CTspTrace on settings stored in the registry and checks what reaches the trace root and the
 * disk. A case stores its values with SetValues, constructs a CTspTrace and calls Init, which
 * applies them to the root instance; TraceSomething then sends lines through an OVQScope, and the
 * case inspects the files below logs_. The root is shared by the whole process, so the fixture
 * destroys it before and after each case.
 */
#include "provider/foundation/CTspTrace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/tests/RegistryTestSupport.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQFile.h"
#include "provider/trace/OVQInstances.h"
#include "provider/trace/OVQScope.h"

namespace {

// A missing file gives an empty string, so a check that some text is absent means something only
// beside one that finds text.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each case: its own $HALVO_ROOT (registry), its own trace directory and a fresh root.
class CTspTraceTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    halvo::trace::DestroyOVQInstanceForTest(0);
    // The paths come before the instance key, and both before any SetValues, which writes through
    // the globals they set.
    InitRegistryPaths();
    InitTspInstanceKey("001");
    logs_ = root_ + "/Logs";
  }
  void TearDown() override {
    halvo::trace::DestroyOVQInstanceForTest(0);
    FreshRootTest::TearDown();
  }
  void SetValues(std::initializer_list<std::pair<const char*, DWORD>> dwords,
                 const char* traceFilePath) {
    // Opening creates the instance key when it is missing. A null traceFilePath leaves
    // TraceFilePath unset, which is not the same as storing an empty text.
    CRegistry reg(HalvoTSP_HKEY);
    ASSERT_EQ(reg.OpenSubkey(TspInstanceKey), 0);
    for (const auto& [name, value] : dwords) ASSERT_EQ(reg.SetDWORD(value, name), 0);
    if (traceFilePath != nullptr) {
      ASSERT_EQ(reg.SetString(traceFilePath, "TraceFilePath", false), 0);
    }
    reg.CloseSubkey();
  }
  static void TraceSomething() {
    // The scope brackets the two lines: its entry and exit lines appear only when the mask selects
    // them, the exit line as the function returns.
    OVQScope scope("CLine::Open()", 1);
    scope.Trace(0x400000, "detailed %d", 1);
    scope.ErrorText("failed");
  }
  std::string logs_;
};

TEST_F(CTspTraceTest, FilePathNamesTheDirectoryAndTheMaskSelectsLines) {
  // The value ends in a file name, but only its directory counts: the log is expected in
  // HalvoTSP001Log below logs_, and trace.txt plays no part.
  std::string value = logs_ + "/trace.txt";
  SetValues({{"TraceOn", 1}, {"TraceMask", 0x410001}}, value.c_str());
  {
    CTspTrace trace("/usr/lib/halvo/HalvoTSP001.tsp", "001");
    trace.Init();
    ASSERT_NE(trace.GetFileWriter(), nullptr);
    EXPECT_EQ(GetOVQRootInstance()->GetCount(), 1u);
    TraceSomething();
  }
  EXPECT_EQ(GetOVQRootInstance()->GetCount(), 0u);  // removed by the destructor
  std::string text = ReadFile(logs_ + "/HalvoTSP001Log/Tsp001Debug.txt");
  EXPECT_NE(text.find(" HDR|"), std::string::npos);
  EXPECT_NE(text.find(" HalvoTSP001.tsp,Detailed\n"), std::string::npos);
  EXPECT_NE(text.find("|   CLine::Open() detailed 1\n"), std::string::npos);
  EXPECT_NE(text.find("|   CLine::Open() *ERROR* failed\n"), std::string::npos);
  EXPECT_EQ(text.find("-->"), std::string::npos);  // Entry_Exit is not in the mask
  EXPECT_EQ(text.find("<--"), std::string::npos);
  EXPECT_NE(text.find("|   CTspTrace::Init() Tracing initialized. HalvoTSP_HKEY: [0x"),
            std::string::npos);
}

TEST_F(CTspTraceTest, AWriterForgottenAfterTheRootWentBringsNoRootBack) {
  SetValues({{"TraceOn", 1}, {"TraceMask", 0x410001}}, logs_.c_str());
  {
    CTspTrace trace("HalvoTSP001.tsp", "001");
    trace.Init();
    ASSERT_NE(trace.GetFileWriter(), nullptr);
    // The library unload destroys the root before the trace settings go.
    halvo::trace::DestroyOVQInstanceForTest(0);
  }
  EXPECT_EQ(FindOVQRootInstance(), nullptr);
}

TEST_F(CTspTraceTest, WithoutTraceMaskNothingIsWritten) {
  SetValues({{"TraceOn", 1}}, logs_.c_str());
  CTspTrace trace("HalvoTSP001.tsp", "001");
  trace.Init();
  ASSERT_NE(trace.GetFileWriter(), nullptr);
  // The root is on but its mask is 0, so no line passes. Init has made the folder, while the file
  // would come only with a line to write.
  EXPECT_TRUE(GetOVQRootInstance()->IsEnabled());
  EXPECT_EQ(GetOVQRootInstance()->GetMask(), 0u);
  TraceSomething();
  EXPECT_TRUE(Exists(logs_ + "/HalvoTSP001Log"));
  EXPECT_FALSE(Exists(logs_ + "/HalvoTSP001Log/Tsp001Debug.txt"));
}

TEST_F(CTspTraceTest, FileSizeWithoutNumFilesMeansNoRotation) {
  // Mask 0x510001 is the 0x410001 of the other cases plus 0x100000, and with that bit the entry
  // and exit lines checked below appear.
  SetValues({{"TraceOn", 1}, {"TraceFileSize", 5}, {"TraceMask", 0x510001}}, logs_.c_str());
  CTspTrace trace("HalvoTSP001.tsp", "001");
  trace.Init();
  TraceSomething();
  EXPECT_TRUE(Exists(logs_ + "/HalvoTSP001Log/Tsp001Debug.txt"));
  EXPECT_FALSE(Exists(logs_ + "/HalvoTSP001Log/Tsp001Debug~num.bin"));
  std::string text = ReadFile(logs_ + "/HalvoTSP001Log/Tsp001Debug.txt");
  EXPECT_NE(text.find("|-->CLine::Open() \n"), std::string::npos);
  EXPECT_NE(text.find("|<--CLine::Open() \n"), std::string::npos);
}

TEST_F(CTspTraceTest, NumFilesTurnsRotationOnWithTheIndexFile) {
  // TraceNumFiles makes the difference to the case before: the log name now carries a number,
  // starting at 00000001, and an index file stands beside it.
  SetValues({{"TraceOn", 1}, {"TraceNumFiles", 3}, {"TraceFileSize", 2}, {"TraceMask", 0x410001}},
            logs_.c_str());
  CTspTrace trace("HalvoTSP001.tsp", "001");
  trace.Init();
  TraceSomething();
  EXPECT_TRUE(Exists(logs_ + "/HalvoTSP001Log/Tsp001Debug00000001.txt"));
  // Compared whole, so the layout is fixed as well: three numbers of 16 digits, one space between
  // them and no line end.
  EXPECT_EQ(ReadFile(logs_ + "/HalvoTSP001Log/Tsp001Debug~num.bin"),
            "0000000000000002 0000000000000003 0000000000000002");
}

TEST_F(CTspTraceTest, ADirectoryWithADotIsKept) {
  // The dot is in a middle directory and the last part has none, so nothing may be cut off as it
  // is for a value ending in trace.txt.
  std::string dotted = root_ + "/app.v2/logs";
  SetValues({{"TraceOn", 1}, {"TraceMask", 0x410001}}, dotted.c_str());
  CTspTrace trace("HalvoTSP001.tsp", "001");
  trace.Init();
  TraceSomething();
  EXPECT_TRUE(Exists(dotted + "/HalvoTSP001Log/Tsp001Debug.txt"));
}

TEST_F(CTspTraceTest, NoInstanceSuffixGivesPlainNames) {
  // Must come before SetValues, which would otherwise write to the key for 001 chosen in SetUp.
  InitTspInstanceKey("");
  SetValues({{"TraceOn", 1}, {"TraceMask", 0x410001}}, logs_.c_str());
  CTspTrace trace("HalvoTSP.tsp", "");
  trace.Init();
  TraceSomething();
  EXPECT_TRUE(Exists(logs_ + "/HalvoTSPLog/TspDebug.txt"));
}

// The defaults: trace on, no folder. Nothing could be written, so no scope
// may find the root on (it would format every line only to drop it); a
// sink the process added itself still gets the lines.
TEST_F(CTspTraceTest, TraceOnWithoutAFolderLeavesTheRootOffUnlessItHasASink) {
  SetValues({{"TraceOn", 1}, {"TraceMask", 0x410001}}, nullptr);
  {
    CTspTrace trace("HalvoTSP001.tsp", "001");
    trace.Init();
    EXPECT_EQ(trace.GetFileWriter(), nullptr);
    EXPECT_FALSE(GetOVQRootInstance()->IsEnabled());
    EXPECT_FALSE(OVQ::AnyEnabled());
    EXPECT_EQ(GetOVQRootInstance()->GetMask(), 0x410001u);  // the settings are kept for a sink added later
  }
  OVQFile sink((root_ + "/own.txt").c_str(), nullptr, 0);
  // Added before the second Init, which looks at the sinks present when it decides whether to turn
  // the root on.
  GetOVQRootInstance()->Add(&sink);
  {
    CTspTrace trace("HalvoTSP001.tsp", "001");
    trace.Init();
    EXPECT_TRUE(GetOVQRootInstance()->IsEnabled());
    TraceSomething();
  }
  // The root was given a pointer to a local object, so it is taken out before that object goes
  // away.
  GetOVQRootInstance()->Remove(&sink);
  EXPECT_NE(ReadFile(root_ + "/own.txt").find("|   CLine::Open() detailed 1\n"), std::string::npos);
}

TEST_F(CTspTraceTest, TraceOffOrNoKeyLeavesTheRootDisabled) {
  SetValues({{"TraceOn", 0}, {"TraceMask", 0x410001}}, logs_.c_str());
  {
    CTspTrace trace("HalvoTSP001.tsp", "001");
    trace.Init();
    EXPECT_EQ(trace.GetFileWriter(), nullptr);
    EXPECT_FALSE(GetOVQRootInstance()->IsEnabled());
    // With TraceOn at 0 not even the folder is made, although a path is stored.
    EXPECT_FALSE(Exists(logs_ + "/HalvoTSP001Log"));
  }
  // Nothing was stored for 002, so this Init finds no key, and the root must stay off.
  InitTspInstanceKey("002");
  CTspTrace other("HalvoTSP002.tsp", "002");
  other.Init();
  EXPECT_FALSE(GetOVQRootInstance()->IsEnabled());
  CRegistry reg(HalvoTSP_HKEY);
  EXPECT_EQ(reg.SubkeyExists(TspInstanceKey), 0);  // reading does not create the key
}

}  // namespace
