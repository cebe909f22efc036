// The category's registration: the performance values, the counter texts in
// the table order, and their removal.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "rtpperf/CounterMap.h"
#include "rtpperf/Exports.h"
#include "rtpperf/Registration.h"

using namespace halvo::rtpperf;

namespace {

// PlantOtherTexts leaves a registry where names go up to index 1846 and helps up to 1847, so the
// first free index is 1848. The index numbers expected in the tests below follow from that.
class RegistrationTest : public halvo::testing::FreshRootTest {
 protected:
  // Texts another category registered earlier, which ours must leave alone.
  static void PlantOtherTexts() {
    HKEY key = nullptr;
    const std::string path = std::string(kPerflibPath) + "\\" + kLanguage;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    // The literal is in pieces because "\0" directly followed by a digit would be read as a longer
    // octal escape: "\01847" starts with the character \01. The array's own closing NUL follows
    // the last string's NUL and so ends the REG_MULTI_SZ list, which is why sizeof is passed
    // below, not a string length.
    const char counters[] = "1\0" "1847\0" "2\0System\0";
    const char helps[] = "3\0The System object\0";
    ASSERT_EQ(RegSetValueExA(key, "Counter", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(counters), sizeof counters), 0);
    ASSERT_EQ(RegSetValueExA(key, "Help", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(helps), sizeof helps), 0);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPerflibPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    DWORD last = 1846, lastHelp = 1847;
    RegSetValueExA(key, "Last Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&last), 4);
    RegSetValueExA(key, "Last Help", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&lastHelp), 4);
    RegCloseKey(key);
  }
};

TEST_F(RegistrationTest, MapListsTheCategoryAndItsCountersWithTheirIndexes) {
  const std::vector<uint8_t> map = EncodeMap(1848);
  ASSERT_EQ(map.size(), 4u * (2 + 9 + 9 * 8));
  // Reads the i-th 32-bit word, low byte first. The top byte is widened to unsigned before the
  // shift, since shifting a value of 128 or more by 24 would not fit an int.
  auto word = [&](size_t i) {
    return uint32_t(map[4 * i] | map[4 * i + 1] << 8 | map[4 * i + 2] << 16 | uint32_t(map[4 * i + 3]) << 24);
  };
  // version, categories; id 0, names 1848/1849, detail 100, default 0, instances, 56 bytes, 64 chars, 9 counters
  const std::vector<uint32_t> head = {1, 1, 0, 1848, 1849, 100, 0, 1, 56, 64, 9};
  for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(word(i), head[i]) << i;
  // Streams: id 1, 1850/1851, raw count, 100, offset 20, scale 0, 4 bytes; the last: id 9 at offset 52, scale 5.
  const std::vector<uint32_t> streams = {1, 1850, 1851, 0x10000, 100, 20, 0, 4};
  // The first counter record starts at word 11, after 2 header words and 9 category words.
  for (size_t i = 0; i < streams.size(); ++i) EXPECT_EQ(word(11 + i), streams[i]) << i;
  const std::vector<uint32_t> missed = {9, 1866, 1867, 0x10000, 100, 52, 5, 4};
  // Eight records of 8 words come before the ninth, so it starts at word 75. Its offset is 20 + 8
  // * 4 = 52, and its 4 bytes end at 56, the instance size in the head.
  for (size_t i = 0; i < missed.size(); ++i) EXPECT_EQ(word(11 + 64 + i), missed[i]) << i;
}

TEST_F(RegistrationTest, RegistrationWritesThePerformanceValuesAndTheTextsInOrder) {
  PlantOtherTexts();
  ASSERT_EQ(DllRegisterServer(), 0);
  Registered r;
  ASSERT_TRUE(ReadRegistration(&r));
  EXPECT_NE(r.library.find("halvortpmon64"), std::string::npos) << r.library;
  EXPECT_EQ(r.open, "OpenPerfMon");
  EXPECT_EQ(r.collect, "CollectPerfMon");
  EXPECT_EQ(r.close, "ClosePerfMon");
  // Each text takes a step of two: the category has 1848/1849, and the ninth counter ends the
  // range at 1848 + 2 * 9 = 1866, with its help at 1867.
  EXPECT_EQ(r.firstCounter, 1848u) << "above the indexes already given";
  EXPECT_EQ(r.lastCounter, 1866u);
  EXPECT_EQ(r.firstHelp, 1849u);
  EXPECT_EQ(r.lastHelp, 1867u);
  EXPECT_EQ(r.map, EncodeMap(1848));
  EXPECT_FALSE(r.disabled);

  // The planted texts come first in the expected lists, so the comparison also fails if
  // registering dropped or reordered them.
  std::vector<std::pair<DWORD, std::string>> names = {{1, "1847"}, {2, "System"},
                                                      {1848, "RTP Library Performance Counters"}};
  std::vector<std::pair<DWORD, std::string>> helps = {{3, "The System object"},
                                                      {1849, "Performance counters for RTP Library"}};
  for (size_t i = 0; i < kCounters.size(); ++i) {
    names.emplace_back(1850 + 2 * i, kCounters[i].name);
    helps.emplace_back(1851 + 2 * i, kCounters[i].help);
  }
  EXPECT_EQ(ReadTexts("Counter"), names);
  EXPECT_EQ(ReadTexts("Help"), helps);
  // Entry 0 is the planted help and entry 1 the category's, so entry 7 is the help of
  // kCounters[5], at index 1861.
  EXPECT_EQ(ReadTexts("Help")[7].second, "Average bandwidth for In/Out RTP streams");

  // Registering again replaces the registration under the same indexes.
  ASSERT_EQ(DllRegisterServer(), 0);
  // Indexes given out anew above the first registration would start at 1868. The name list must
  // also be unchanged, with no second copy of the texts.
  Registered again;
  ASSERT_TRUE(ReadRegistration(&again));
  EXPECT_EQ(again.firstCounter, 1848u);
  EXPECT_EQ(ReadTexts("Counter"), names);
}

TEST_F(RegistrationTest, UnregistrationRemovesTheValuesAndTheTextsOnly) {
  PlantOtherTexts();
  ASSERT_EQ(DllRegisterServer(), 0);
  ASSERT_EQ(DllUnregisterServer(), 0);
  Registered r;
  EXPECT_FALSE(ReadRegistration(&r));
  HKEY key = nullptr;
  // The performance key itself has to be gone, not just the values in it.
  EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PerformanceKeyPath().c_str(), 0, KEY_READ, &key), 0);
  EXPECT_EQ(ReadTexts("Counter"), (std::vector<std::pair<DWORD, std::string>>{{1, "1847"}, {2, "System"}}));
  EXPECT_EQ(ReadTexts("Help"), (std::vector<std::pair<DWORD, std::string>>{{3, "The System object"}}));
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPerflibPath, 0, KEY_READ, &key), 0);
  // bytes goes in as the buffer's size, so it must be set before the query.
  DWORD last = 0, bytes = 4, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "Last Counter", nullptr, &type, reinterpret_cast<BYTE*>(&last), &bytes), 0);
  RegCloseKey(key);
  EXPECT_EQ(last, 1846u) << "the indexes ours took are given back";
  EXPECT_EQ(DllUnregisterServer(), 0) << "nothing registered is no failure";
}

}  // namespace
