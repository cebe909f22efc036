// The unprotect fuzz target's seeds are valid protected packets: each one
// unprotects under the policy its first octet picks. With SRTP_WRITE_CORPUS set
// to a folder, the seeds are written there first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "rovido/srtp/fuzz/FuzzPolicies.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"

using namespace srtp_test;

namespace {
void WriteSeeds(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  for (int which = 0; which < srtp_fuzz::kPolicyCount; ++which) {
    const srtp_policy policy = srtp_fuzz::Policy(which, true);
    srtp_t sender = nullptr;
    ASSERT_EQ(err_status_ok, srtp_create(&sender, &policy));
    const struct {
      uint16_t seq;
      int payload, csrcs, ext;
    } shapes[] = {{1, 160, 0, -1}, {2, 0, 0, -1}, {30000, 1, 15, 0}, {40000, 20, 2, 1}};
    int n = 0;
    for (auto shape : shapes) {
      Packet p = RtpPacket(srtp_fuzz::kSpecificSsrc, shape.seq, shape.payload, 0x21, shape.csrcs, shape.ext);
      ASSERT_EQ(err_status_ok, srtp_protect(sender, p.data(), &p.length));
      std::ofstream out(folder / ("policy" + std::to_string(which) + "-" + std::to_string(n++)), std::ios::binary);
      out.put(char(which));
      out.write(reinterpret_cast<const char*>(p.bytes), p.length);
    }
    srtp_dealloc(sender);
  }
}
}  // namespace

TEST(FuzzCorpus, EverySeedUnprotects) {
  ASSERT_EQ(err_status_ok, srtp_init());
  if (const char* folder = std::getenv("SRTP_WRITE_CORPUS")) WriteSeeds(folder);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SRTP_CORPUS_DIR)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 13u) << entry.path();
    const srtp_policy policy = srtp_fuzz::Policy(bytes[0] % srtp_fuzz::kPolicyCount, false);
    srtp_t receiver = nullptr;
    ASSERT_EQ(err_status_ok, srtp_create(&receiver, &policy));
    Packet p;
    p.length = int(bytes.size() - 1);
    std::copy(bytes.begin() + 1, bytes.end(), p.bytes);
    EXPECT_EQ(err_status_ok, srtp_unprotect(receiver, p.data(), &p.length)) << entry.path();
    srtp_dealloc(receiver);
    ++seeds;
  }
  EXPECT_GE(seeds, 20);
}
