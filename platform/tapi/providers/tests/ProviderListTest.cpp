/*
 * Exercises the provider list through the TAPI calls and checks the results both in the returned
 * buffer and in the raw registry values. The fixture gives each test a directory of small provider
 * files and points HALVO_PROVIDER_DIR at it, so bare names resolve there. ListThroughTapi is the
 * common way to read the list back, and it checks the buffer layout as it goes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/providers/LineProviders.h"
#include "platform/tapi/providers/ProviderList.h"

namespace {

using halvo::tapi::ProviderEntry;

class ProviderListTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    providerDir_ = root_ + "/providers";
    ASSERT_TRUE(halvo::MakeDirectories(providerDir_));
    // Any regular file will do, since adding a provider checks that the file exists but does not
    // load it.
    for (const char* name : {"HalvoTSP001.tsp", "HalvoTSP002.tsp", "Other.tsp"}) {
      std::ofstream(providerDir_ + "/" + name) << "module";
    }
    // ProviderDirectory ignores a relative value, so root_ has to be an absolute path for bare
    // names to be found here.
    setenv("HALVO_PROVIDER_DIR", providerDir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("HALVO_PROVIDER_DIR");
    FreshRootTest::TearDown();
  }

  // The list through lineGetProviderListA, grown as its caller grows it.
  std::vector<ProviderEntry> ListThroughTapi() {
    std::vector<uint8_t> buffer(24);
    auto* list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
    list->dwTotalSize = 24;
    EXPECT_EQ(lineGetProviderListA(0x00020000, list), 0);
    while (list->dwNeededSize > list->dwTotalSize) {
      const DWORD needed = list->dwNeededSize;
      // Growing the buffer may move it and clears dwTotalSize, so the pointer and the size must
      // both be set again before the next call.
      buffer.assign(needed, 0);
      list = reinterpret_cast<LINEPROVIDERLIST*>(buffer.data());
      list->dwTotalSize = needed;
      EXPECT_EQ(lineGetProviderListA(0x00020000, list), 0);
    }
    EXPECT_EQ(list->dwUsedSize, list->dwNeededSize);
    std::vector<ProviderEntry> out;
    for (DWORD i = 0; i < list->dwNumProviders; ++i) {
      LINEPROVIDERENTRY e;
      std::memcpy(&e, buffer.data() + list->dwProviderListOffset + i * sizeof e, sizeof e);
      // Each name must end inside the used bytes, and its last counted byte must be the
      // terminating zero, before the name is read as a C string below.
      EXPECT_LE(e.dwProviderFilenameOffset + e.dwProviderFilenameSize, list->dwUsedSize);
      EXPECT_EQ(buffer[e.dwProviderFilenameOffset + e.dwProviderFilenameSize - 1], 0);
      out.push_back({e.dwPermanentProviderID,
                     std::string(reinterpret_cast<const char*>(buffer.data() + e.dwProviderFilenameOffset))});
    }
    return out;
  }

  std::string providerDir_;
};

// With no entries the needed size equals the 24 bytes offered, so this also covers the boundary
// where the buffer fits exactly.
TEST_F(ProviderListTest, AnEmptyRegistryListsNoProviderInTheFixedPartAlone) {
  LINEPROVIDERLIST list{};
  list.dwTotalSize = sizeof list;
  ASSERT_EQ(lineGetProviderListA(0x00020000, &list), 0);
  EXPECT_EQ(list.dwNeededSize, 24u);
  EXPECT_EQ(list.dwUsedSize, 24u);
  EXPECT_EQ(list.dwNumProviders, 0u);
}

TEST_F(ProviderListTest, AddedProvidersKeepTheirOrderAndIdsThatAreNeverReused) {
  DWORD first = 0, second = 0, third = 0;
  ASSERT_EQ(lineAddProviderA("HalvoTSP001.tsp", nullptr, &first), 0);
  ASSERT_EQ(lineAddProviderA("HalvoTSP002.tsp", nullptr, &second), 0);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  auto listed = ListThroughTapi();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].permanentId, first);
  EXPECT_EQ(listed[0].fileName, "HalvoTSP001.tsp");
  EXPECT_EQ(listed[1].fileName, "HalvoTSP002.tsp");

  // Removing the highest id is the telling case: an id derived from the remaining entries would be
  // 2 again, while the stored NextProviderID gives 3.
  ASSERT_EQ(lineRemoveProvider(second, nullptr), 0);
  ASSERT_EQ(lineAddProviderA((providerDir_ + "/Other.tsp").c_str(), nullptr, &third), 0);
  EXPECT_EQ(third, 3u);  // the removed provider's id is not given out again
  listed = ListThroughTapi();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].permanentId, 3u);
  EXPECT_EQ(listed[1].fileName, providerDir_ + "/Other.tsp");
}

// Reads the values directly and spells out the key path and value names, so a change to
// kProviderListKey or to the naming of the slots fails here even if reading and writing still
// agree with each other.
TEST_F(ProviderListTest, TheListIsStoredInTheTelephonyLayout) {
  DWORD id = 0;
  ASSERT_EQ(lineAddProviderA("HalvoTSP001.tsp", nullptr, &id), 0);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Telephony\\Providers", 0,
                          KEY_READ, &key),
            0);
  DWORD value = 0, size = sizeof value;
  ASSERT_EQ(RegQueryValueExA(key, "NumProviders", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, 1u);
  ASSERT_EQ(RegQueryValueExA(key, "ProviderID0", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), 0);
  EXPECT_EQ(value, id);
  char name[64] = {};
  // The query uses size for both input and output, and it holds 4 after the DWORD reads, too few
  // for the name.
  size = sizeof name;
  ASSERT_EQ(RegQueryValueExA(key, "ProviderFileName0", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size), 0);
  EXPECT_STREQ(name, "HalvoTSP001.tsp");
  RegCloseKey(key);
}

// Runs every refusal against a list of one provider, then checks that this one entry is all that
// is left. The first five names fail the name check before any file is looked up; the last two are
// well formed and fail at the file lookup.
TEST_F(ProviderListTest, BadRequestsAreRefusedAndChangeNothing) {
  DWORD id = 0;
  ASSERT_EQ(lineAddProviderA("HalvoTSP001.tsp", nullptr, &id), 0);
  struct Case {
    const char* name;
    LONG expected;
  } cases[] = {
      {"", LINEERR_INVALPARAM},
      {"../HalvoTSP001.tsp", LINEERR_INVALPARAM},
      {"sub/HalvoTSP001.tsp", LINEERR_INVALPARAM},
      {"/a/../HalvoTSP001.tsp", LINEERR_INVALPARAM},
      {"Halvo\nTSP.tsp", LINEERR_INVALPARAM},
      {"Missing.tsp", LINEERR_NODRIVER},
      {"halvotsp001.TSP", LINEERR_NODRIVER},  // no such file: the file system keeps case
  };
  for (const Case& c : cases) {
    DWORD ignored = 0;
    EXPECT_EQ(lineAddProviderA(c.name, nullptr, &ignored), c.expected) << c.name;
  }
  // The same file again, by path or under its name.
  DWORD again = 0;
  // The path passes the name and file checks, so it is the comparison of the part after the last
  // slash that finds the listed provider.
  EXPECT_EQ(lineAddProviderA((providerDir_ + "/HalvoTSP001.tsp").c_str(), nullptr, &again),
            LINEERR_NOMULTIPLEINSTANCE);
  EXPECT_EQ(lineAddProviderA("HalvoTSP001.tsp", nullptr, nullptr), LINEERR_INVALPOINTER);
  EXPECT_EQ(lineRemoveProvider(99, nullptr), LINEERR_INVALPARAM);
  EXPECT_EQ(ListThroughTapi().size(), 1u);

  LINEPROVIDERLIST small{};
  // One byte less than the fixed part, the largest size that must still be refused.
  small.dwTotalSize = 23;
  EXPECT_EQ(lineGetProviderListA(0x00020000, &small), LINEERR_STRUCTURETOOSMALL);
  EXPECT_EQ(lineGetProviderListA(0x00020000, nullptr), LINEERR_INVALPOINTER);
  small.dwTotalSize = 24;
  // One below the lowest accepted version, 0x00010004, with a size that would otherwise do.
  EXPECT_EQ(lineGetProviderListA(0x00010003, &small), LINEERR_INCOMPATIBLEAPIVERSION);
}

// NumProviders promises two entries but ProviderID0 does not exist, so reading stops at the first
// slot. Reading and adding must both report this; taking it for an empty list would let an add
// overwrite what is there.
TEST_F(ProviderListTest, AListWhoseValuesContradictEachOtherIsReportedCorrupt) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, halvo::tapi::kProviderListKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            0);
  const DWORD two = 2;
  ASSERT_EQ(RegSetValueExA(key, "NumProviders", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&two), 4), 0);
  RegCloseKey(key);
  std::vector<ProviderEntry> list;
  EXPECT_EQ(halvo::tapi::ReadProviderList(&list), LINEERR_INIFILECORRUPT);
  LINEPROVIDERLIST fixed{};
  fixed.dwTotalSize = sizeof fixed;
  EXPECT_EQ(lineGetProviderListA(0x00020000, &fixed), LINEERR_INIFILECORRUPT);
  DWORD id = 0;
  EXPECT_EQ(lineAddProviderA("HalvoTSP001.tsp", nullptr, &id), LINEERR_INIFILECORRUPT);
}

// Six processes add a different file each. Without the mutex, two could read the same count and
// next id and then write the same slot, losing an entry.
TEST_F(ProviderListTest, ProvidersAddedFromManyProcessesAtOnceAreAllKept) {
  constexpr int kProcesses = 6;
  // Created before the first fork, so every child finds its file. The children also inherit
  // HALVO_PROVIDER_DIR.
  for (int i = 0; i < kProcesses; ++i) std::ofstream(providerDir_ + "/P" + std::to_string(i) + ".tsp") << "m";
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      DWORD id = 0;
      // Leaves with _exit so the child runs neither the fixture's TearDown nor the parent's exit
      // handlers; the exit status carries the result back.
      _exit(lineAddProviderA(("P" + std::to_string(i) + ".tsp").c_str(), nullptr, &id) == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto listed = ListThroughTapi();
  ASSERT_EQ(listed.size(), static_cast<size_t>(kProcesses));
  std::vector<DWORD> ids;
  for (const auto& e : listed) ids.push_back(e.permanentId);
  // The order in which the children get the mutex is not fixed, so only distinct ids are checked.
  // std::unique finds equal neighbours only, hence the sort.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace
