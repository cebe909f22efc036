// Sessions on different threads share only the kernel's registry and the
// types' instance counts: each thread creates, uses and releases its own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "rovido/srtp/Srtp.h"
#include "rovido/srtp/tests/SrtpTestUtil.h"

using namespace srtp_test;

TEST(SrtpThreads, SessionsOfTheirOwnOnEveryThread) {
  ASSERT_EQ(err_status_ok, srtp_init());
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &failures] {
      auto master = Rfc3711MasterKey();
      master[0] = uint8_t(t);
      srtp_policy out = {}, in = {};
      crypto_policy_set_rtp_default(&out.rtp);
      crypto_policy_set_rtp_default(&out.rtcp);
      out.key = master.data();
      in = out;
      out.ssrc = {ssrc_any_outbound, 0};
      in.ssrc = {ssrc_any_inbound, 0};
      for (int round = 0; round < 20; ++round) {
        srtp_t sender = nullptr, receiver = nullptr;
        if (srtp_create(&sender, &out) || srtp_create(&receiver, &in)) {
          ++failures;
          return;
        }
        for (uint16_t seq = 0; seq < 50; ++seq) {
          const Packet plain = RtpPacket(uint32_t(t + 1), seq, 160, uint8_t(seq));
          Packet p = plain;
          if (srtp_protect(sender, p.data(), &p.length) || srtp_unprotect(receiver, p.data(), &p.length) ||
              p.length != plain.length || std::memcmp(p.bytes, plain.bytes, size_t(p.length)) != 0)
            ++failures;
        }
        srtp_dealloc(sender);
        srtp_dealloc(receiver);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}
