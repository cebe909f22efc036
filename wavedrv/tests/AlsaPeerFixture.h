#pragma once
// A test with the real audio peers (aplay, arecord, ffmpeg) and the driver
// daemon on one card: the ALSA plug-in reaches the daemon's units under the
// test's own root. Skipped where the peers are missing or the plug-in cannot
// load (a sanitized build: aplay does not carry the sanitizer's runtime).
// The test target defines HALVO_ALSA_TEST_CONF (and HALVO_SANITIZED_BUILD).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "wavedrv/tests/DaemonHarness.h"
#include "wavedrv/tests/PeerAudio.h"

namespace halvo::wavedrv::testing {

// The peers found, with the ALSA configuration set for them; else why a
// test of them cannot run here.
inline const char* WhyNoAudioPeers(AudioPeers* peers) {
#ifdef HALVO_SANITIZED_BUILD
  (void)peers;
  return "aplay and arecord load the plug-in without the sanitizer runtime it was built with";
#else
  *peers = FindAudioPeers(HALVO_ALSA_TEST_CONF);
  return peers->Found() ? nullptr : kAudioPeersMissing;
#endif
}

class AlsaPeerFixture : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    AudioPeers peers;
    if (const char* why = WhyNoAudioPeers(&peers)) GTEST_SKIP() << why;
    aplay_ = peers.aplay;
    arecord_ = peers.arecord;
    ffmpeg_ = peers.ffmpeg;
    ASSERT_TRUE(WriteCardFixture({"Card0"}));
    ASSERT_TRUE(daemon_.Start()) << daemon_.Output();
  }
  void TearDown() override {
    daemon_.Stop();
    unsetenv("ALSA_CONFIG_PATH");
    FreshRootTest::TearDown();
  }
  // True when SetUp ran to its end (not skipped, nothing failed).
  bool Ready() const { return !IsSkipped() && !HasFatalFailure(); }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  std::string aplay_, arecord_, ffmpeg_;
  Daemon daemon_;
};

}  // namespace halvo::wavedrv::testing
