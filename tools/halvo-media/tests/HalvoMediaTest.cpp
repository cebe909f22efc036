// halvo-media as a person runs it: on a channel that a provider process
// registered, with ffmpeg as the far end over SRTP and sox writing and
// reading the WAV files; and its refusals of arguments it cannot use.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "rovido/endpoint/tests/ExchangeFixture.h"
#include "wavedrv/tests/UdpRelay.h"

using eptest::ExchangeTest;
using nlohmann::json;

namespace {

class HalvoMediaTest : public ExchangeTest {
 protected:
  std::vector<std::string> Media(const std::vector<std::string>& args, bool withPool = true) {
    std::vector<std::string> all = {HALVO_MEDIA};
    if (withPool)
      all.insert(all.end(), {"--first-port", std::to_string(first), "--pairs", std::to_string(kPairs),
                             "--local-address", "127.0.0.1"});
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // Runs sox with args; true when it succeeded.
  bool Sox(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"sox"};
    all.insert(all.end(), args.begin(), args.end());
    farend::Program sox(all, dir + "/sox.log");
    return sox.Wait(30000) == 0;
  }
  // The program's JSON lines up to (and with) the first of type last, or to its end.
  static std::vector<json> LinesUntil(farend::Program& program, const std::string& last) {
    std::vector<json> lines;
    for (std::string text = program.ReadLine(); !text.empty(); text = program.ReadLine()) {
      lines.push_back(json::parse(text, nullptr, false));
      if (lines.back().is_object() && lines.back().value("type", "") == last) break;
    }
    return lines;
  }
  static const json* OfType(const std::vector<json>& lines, const std::string& type) {
    for (const auto& l : lines)
      if (l.is_object() && l.value("type", "") == type) return &l;
    return nullptr;
  }
  // A tone as a 16-bit, 8 kHz WAV file that sox wrote.
  std::string ToneWav(const std::vector<int16_t>& pcm, const std::string& rate = "8000") {
    const std::string raw = dir + "/tone.raw", wav = dir + "/tone-" + rate + ".wav";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    EXPECT_TRUE(Sox({"-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16", "-c", "1", raw, "-r", rate, wav}))
        << farend::ReadText(dir + "/sox.log");
    return wav;
  }
};

}  // namespace

TEST_F(HalvoMediaTest, PlaysAWavIntoAChannelAndRecordsWhatArrives) {
  if (!farend::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
  StartListener();
  if (HasFatalFailure()) return;
  // ffmpeg is ready before the recording's eight seconds begin, and talks on cue.
  StartTalker(true);
  if (HasFatalFailure()) return;
  const std::vector<int16_t> pcm = farend::Tone(8000 * 3);
  const std::string toneWav = ToneWav(pcm), heardWav = dir + "/heard.wav";
  farend::Program media(Media({"--channel", std::to_string(kChannel), "--play", toneWav, "--record", heardWav,
                               "--seconds", "8"}),
                        dir + "/media.log", true);
  ASSERT_TRUE(media.Started());
  const std::vector<json> first = LinesUntil(media, "started");
  ASSERT_NE(OfType(first, "started"), nullptr) << farend::ReadText(dir + "/media.log");
  const json& opened = *OfType(first, "opened");
  EXPECT_EQ(opened["channel"], kChannel);
  EXPECT_EQ(opened["direction"], 3);
  EXPECT_EQ(opened["receive"]["local"], "127.0.0.1:" + std::to_string(rcvPort));
  EXPECT_EQ(opened["send"]["remote"], "127.0.0.1:" + std::to_string(listenPort));
  EXPECT_EQ(opened["send"]["format"]["tag"], 1);
  Cue();
  if (HasFatalFailure()) return;
  const std::vector<json> rest = LinesUntil(media, "closed");
  ASSERT_EQ(media.Wait(30000), 0) << media.HowItEnded() << "\n" << farend::ReadText(dir + "/media.log");
  ASSERT_NE(OfType(rest, "played"), nullptr);
  EXPECT_EQ((*OfType(rest, "played"))["bytes"], pcm.size() * 2);
  ASSERT_NE(OfType(rest, "recorded"), nullptr);
  EXPECT_EQ((*OfType(rest, "recorded"))["bytes"], 8 * 16000);
  ASSERT_NE(OfType(rest, "closed"), nullptr);
  // Every line is named by its type, as every program's JSON lines are.
  for (const std::vector<json>* part : {&first, &rest})
    for (const json& l : *part) EXPECT_TRUE(l.is_object() && l.contains("type") && l["type"].is_string()) << l.dump();

  ExpectListenerHeard(pcm);
  // sox reads the recording back: one 20 ms block a read, those of silence left out.
  ASSERT_TRUE(Sox({heardWav, "-t", "raw", "-e", "signed-integer", "-b", "16", dir + "/heard.raw"}))
      << farend::ReadText(dir + "/sox.log");
  const std::vector<int16_t> all = farend::ReadS16(dir + "/heard.raw");
  std::vector<std::vector<int16_t>> heard;
  for (size_t at = 0; at + 160 <= all.size(); at += 160)
    if (!std::all_of(all.begin() + at, all.begin() + at + 160, [](int16_t s) { return s == 0; }))
      heard.emplace_back(all.begin() + at, all.begin() + at + 160);
  ASSERT_TRUE((*OfType(rest, "recorded"))["dropped"].is_number_unsigned());
  ExpectWeHeard(heard, (*OfType(rest, "recorded"))["dropped"].get<uint64_t>());
}

// Between ffmpeg and the channel, a relay that drops every twentieth packet:
// halvo-media's recording reports each one as missed, halvo-rtpmon shows the
// same count for the stream while it runs, and what came is the decode of
// what ffmpeg sent, in order.
TEST_F(HalvoMediaTest, ARecordingBehindARelayDroppingEveryTwentiethPacketReportsThemMissed) {
  if (!farend::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
  // The library publishes its counters only once their category is registered.
  farend::Program reg({HALVO_RTPMON, "register"}, dir + "/register.log");
  ASSERT_EQ(reg.Wait(30000), 0) << farend::ReadText(dir + "/register.log");
  const unsigned channelPort = rcvPort;
  std::atomic<int> relayed{0}, lost{0};
  halvo::wavedrv::testing::UdpRelay relay([&](std::vector<uint8_t>*, const sockaddr_in&) -> uint16_t {
    if (++relayed % 20 == 0) {
      ++lost;
      return 0;
    }
    return static_cast<uint16_t>(channelPort);
  });
  rcvPort = relay.Port();  // where ffmpeg sends
  StartTalker(true);
  rcvPort = channelPort;
  if (HasFatalFailure()) return;
  const std::string heardWav = dir + "/relayed.wav";
  farend::Program media(Media({"--channel", std::to_string(kChannel), "--record", heardWav, "--seconds", "7"}),
                        dir + "/media.log", true);
  ASSERT_TRUE(media.Started());
  ASSERT_NE(OfType(LinesUntil(media, "started"), "started"), nullptr) << farend::ReadText(dir + "/media.log");
  Cue();
  if (HasFatalFailure()) return;
  // ffmpeg's two seconds are over while the recording goes on: the stream's
  // counters as a monitoring user reads them.
  ASSERT_EQ(talker->Wait(farend::kPeerGuardMs), 0) << farend::ReadText(dir + "/talker.log");
  farend::Program monitor({HALVO_RTPMON}, dir + "/rtpmon.txt");
  ASSERT_EQ(monitor.Wait(30000), 0) << farend::ReadText(dir + "/rtpmon.txt");
  const std::string counters = farend::ReadText(dir + "/rtpmon.txt");
  const std::string sample =
      "rtp_library_RtpPacketsMissed{rtp_instance=\"I L=127.0.0.1:" + std::to_string(channelPort) + "\"} ";
  const size_t at = counters.find(sample);
  ASSERT_NE(at, std::string::npos) << counters;
  const uint64_t shown = std::stoull(counters.substr(at + sample.size()));
  const std::vector<json> rest = LinesUntil(media, "closed");
  ASSERT_EQ(media.Wait(30000), 0) << media.HowItEnded() << "\n" << farend::ReadText(dir + "/media.log");
  const json* recorded = OfType(rest, "recorded");
  ASSERT_NE(recorded, nullptr) << farend::ReadText(dir + "/media.log");
  ASSERT_TRUE((*recorded)["missed"].is_number_unsigned());
  ASSERT_GE(lost.load(), 2) << relayed.load() << " packets relayed";
  // The last one lost shows as a gap only when a packet follows it.
  const auto missed = (*recorded)["missed"].get<uint64_t>();
  EXPECT_TRUE(missed == uint64_t(lost.load()) || (missed + 1 == uint64_t(lost.load()) && relayed % 20 == 0))
      << missed << " missed, " << lost.load() << " dropped by the relay of " << relayed.load();
  EXPECT_EQ(shown, missed) << "halvo-rtpmon's RtpPacketsMissed of the stream";
  // Each kind of drop by name: the audio lost (left behind on a loaded
  // machine) adds up to "dropped", and nothing came that was not ffmpeg's.
  const json& drops = (*recorded)["drops"];
  ASSERT_TRUE(drops.is_object()) << recorded->dump();
  EXPECT_EQ(drops.size(), 10u) << recorded->dump();
  EXPECT_EQ(drops.value("bound", 99u) + drops.value("unread", 99u) + drops.value("socket", 99u) +
                drops.value("sequence", 99u),
            (*recorded)["dropped"].get<uint64_t>())
      << recorded->dump();
  for (const char* kind : {"foreign", "ssrc", "unprotect", "header"}) EXPECT_EQ(drops.value(kind, 99u), 0u) << kind;
  ASSERT_TRUE(Sox({heardWav, "-t", "raw", "-e", "signed-integer", "-b", "16", dir + "/relayed.raw"}))
      << farend::ReadText(dir + "/sox.log");
  const std::vector<int16_t> all = farend::ReadS16(dir + "/relayed.raw");
  std::vector<std::vector<int16_t>> heard;
  for (size_t at = 0; at + 160 <= all.size(); at += 160)
    if (!std::all_of(all.begin() + at, all.begin() + at + 160, [](int16_t v) { return v == 0; }))
      heard.emplace_back(all.begin() + at, all.begin() + at + 160);
  // In order to the end, short only of the packets held back while the
  // source was proved and of those counted lost (ffmpeg's are 40 ms).
  EXPECT_EQ(farend::CheckDeliveries(TalkDecoded(), heard, (*recorded)["dropped"].get<uint64_t>() + missed, 320, 3 * 800),
            "");
}

// A machine that gives the program less of the processor than its streams
// need falls behind real time: the buffers of its recording come back late,
// steadily, and the recording still gets its whole length, none of it given
// up. (It allowed ten seconds beyond the recording's length, and a starved
// run lost the last reads of an eight-second recording.)
TEST_F(HalvoMediaTest, ARecordingStarvedOfTheProcessorStillGetsItsWholeLength) {
  // Under the address sanitizer the program's leak check at exit stops every
  // thread under ptrace; a stop signal of the starving below that lands in it
  // leaves the program stopped for good. This run goes without the check
  // (the other recordings here run with it).
  const char* sanitizer = getenv("ASAN_OPTIONS");
  const std::string saved = sanitizer ? sanitizer : "";
  setenv("ASAN_OPTIONS", (saved.empty() ? "detect_leaks=0" : saved + ":detect_leaks=0").c_str(), 1);
  farend::Program media(Media({"--channel", std::to_string(kChannel), "--record", dir + "/starved.wav", "--seconds", "2"}),
                        dir + "/media.log", true);
  if (sanitizer) {
    setenv("ASAN_OPTIONS", saved.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(media.Started());
  ASSERT_NE(OfType(LinesUntil(media, "started"), "started"), nullptr) << farend::ReadText(dir + "/media.log");
  // 30 ms of each second on the processor: a few packet times a second.
  std::atomic<bool> ended{false};
  std::thread starve([&] {
    while (!ended.load()) {
      media.Hold();
      std::this_thread::sleep_for(std::chrono::milliseconds(970));
      media.Release();
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const std::vector<json> rest = LinesUntil(media, "closed");
  ended = true;
  starve.join();
  media.Release();
  ASSERT_EQ(media.Wait(30000), 0) << media.HowItEnded() << "\n" << farend::ReadText(dir + "/media.log");
  const json* recorded = OfType(rest, "recorded");
  ASSERT_NE(recorded, nullptr) << farend::ReadText(dir + "/media.log");
  EXPECT_EQ((*recorded)["bytes"], 2 * 16000);
  EXPECT_EQ((*recorded)["unrecorded"], 0);
}

// Nothing listens at the channel's far end: once the sending stream's first
// seconds are past, the system's refusal ends it, and the line that tells of
// it says what failed in words and what to check, the number beside them.
TEST_F(HalvoMediaTest, AFarEndThatDoesNotListenIsToldInWords) {
  if (!farend::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
  const std::string tone = ToneWav(farend::Tone(8000 * 8));
  farend::Program media(Media({"--channel", std::to_string(kChannel), "--play", tone}), dir + "/media.log", true);
  ASSERT_TRUE(media.Started());
  const std::vector<json> lines = LinesUntil(media, "closed");
  EXPECT_EQ(media.Wait(60000), 1) << "the send failed" << media.HowItEnded();
  const json* failed = OfType(lines, "socket-error");
  std::string shown;
  for (const json& l : lines) shown += l.dump() + "\n";
  ASSERT_NE(failed, nullptr) << shown << farend::ReadText(dir + "/media.log");
  EXPECT_EQ((*failed)["error"], "the far end's port is unreachable (nothing listens there)") << failed->dump();
  EXPECT_EQ((*failed)["code"], 10054) << failed->dump();
  EXPECT_NE((*failed)["check"].get<std::string>().find("far end listens"), std::string::npos) << failed->dump();
  EXPECT_GE((*failed)["count"].get<int>(), 1);
  EXPECT_NE(OfType(lines, "closed"), nullptr) << shown;
}

TEST_F(HalvoMediaTest, RefusesWhatItCannotUseAndSaysWhatToCheck) {
  if (!farend::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed (scripts/setup.sh installs it)";
  const std::vector<int16_t> pcm = farend::Tone(800);
  const std::string tone = ToneWav(pcm), tone16k = ToneWav(pcm, "16000");
  const std::string text = dir + "/notes.txt";
  std::ofstream(text) << "not audio\n";
  const std::string channel = std::to_string(kChannel);
  struct Case {
    std::vector<std::string> args;
    int exit;
    std::string what;  // in the error line; empty: the option parser's own refusal
  } cases[] = {
      {{"--channel", channel}, 2, "nothing to do"},
      {{"--channel", "4294967295", "--play", tone}, 2, "names no channel"},
      {{"--channel", channel, "--record", dir + "/missing/x.wav", "--seconds", "1"}, 2, "does not exist"},
      {{"--channel", channel, "--record", dir, "--seconds", "1"}, 2, "is not a file"},
      {{"--channel", channel, "--record", dir + "/x.wav"}, 2, "needs --seconds"},
      {{"--channel", channel, "--play", text}, 2, "not a RIFF/WAVE file"},
      {{"--channel", channel, "--play", tone16k}, 1, "the channel takes 16-bit PCM, 8000 Hz, 1 channel"},
      {{"--channel", "8", "--play", tone}, 1, "channel 8 did not open"},
      {{"--channel", channel, "--play", dir + "/none.wav"}, -1, ""},
      {{"--channel", channel, "--record", dir + "/x.wav", "--seconds", "0"}, -1, ""},
      {{"--channel", "seven", "--play", tone}, -1, ""},
  };
  int run = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // Standard error of this run alone.
    const std::string log = dir + "/media-" + std::to_string(++run) + ".log";
    farend::Program media(Media(c.args), log, true);
    const std::vector<json> lines = LinesUntil(media, "closed");
    const int status = media.Wait(30000);
    if (c.exit < 0) {
      EXPECT_GT(status, 0) << shown;
      EXPECT_FALSE(farend::ReadText(log).empty()) << shown << ": the parser said nothing";
      continue;
    }
    EXPECT_EQ(status, c.exit) << shown;
    const std::string said = farend::ReadText(log);
    if (c.exit == 2) {
      // A bad command line: the usage's first line and what was wrong on standard error, no JSON.
      EXPECT_TRUE(lines.empty()) << shown << lines.front().dump();
      EXPECT_EQ(said.rfind("usage: halvo-media ", 0), 0u) << shown << said;
      EXPECT_NE(said.find("\nhalvo-media: "), std::string::npos) << shown << said;
      EXPECT_NE(said.find(c.what), std::string::npos) << shown << said;
      continue;
    }
    const json* error = OfType(lines, "error");
    ASSERT_NE(error, nullptr) << shown;
    EXPECT_NE((*error)["error"].get<std::string>().find(c.what), std::string::npos) << shown << (*error).dump();
    EXPECT_FALSE((*error)["check"].get<std::string>().empty()) << shown;
    // The library's trace only when asked for (--trace-level).
    EXPECT_EQ(said, "") << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/x.wav")) << "a refused run wrote a file";
}
