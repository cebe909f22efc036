// halvo-media: plays a WAV file into a media channel and records what arrives
// from it, through the media library's endpoint interface, as an audio
// consumer does. The channel is the one the provider registered under the id.
//   halvo-media --channel 7 --play greeting.wav --record caller.wav --seconds 10
// Every step is reported as one JSON line on standard output, named by its
// "type"; a failure is a line of type "error" with "error" and "check", and a
// stream's socket failure a line of type "socket-error" with the same two. A
// bad command line is told on standard error, as every program tells it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/cli/Cli11Usage.h"
#include "platform/net/WinsockError.h"
#include "rovido/base/RtpError.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/stream/api/RtpStreamApi.h"
#include "tools/halvo-media/ChannelExchange.h"
#include "tools/halvo-media/WavFile.h"

namespace {

// Keys in the order given, "type" first, as the other programs print theirs.
using json = nlohmann::ordered_json;
namespace media = halvo::media;

void Say(const json& line) {
  std::cout << line.dump() << std::endl;  // each line whole, at once, for whoever reads it
}

int Refuse(int code, const std::string& what, const std::string& check) {
  Say({{"type", "error"}, {"error", what}, {"check", check}});
  return code;
}

std::string AddrText(const sRTPAddrInfo* a) {
  char text[96] = "";
  return a != nullptr && _RtpAddrToString(a, true, text, sizeof text) != nullptr ? text : "";
}

json FormatJson(const WAVEFORMATEX& f) {
  return {{"tag", f.wFormatTag}, {"rate", f.nSamplesPerSec}, {"channels", f.nChannels}, {"bits", f.wBitsPerSample},
          {"text", media::FormatText(f)}};
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

void SayStarted() { Say({{"type", "started"}}); }

// The library's trace, when asked for, goes to standard error, keeping
// standard output to the JSON lines.
void TraceToStderr(int, const char* text) { std::fprintf(stderr, "%s\n", text); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Plays a WAV file into a media channel and records what arrives, through the endpoint interface"};
  uint32_t channel = 0;
  std::string playPath, recordPath, localAddress;
  unsigned seconds = 0, firstPort = 0, pairs = 0;
  int traceLevel = 0;
  app.add_option("--channel", channel, "the channel id the provider registered (its phone device id)")->required();
  app.add_option("--play", playPath, "WAV file to send (the channel's application format)")->check(CLI::ExistingFile);
  auto* record = app.add_option("--record", recordPath, "WAV file to write with what arrives");
  app.add_option("--seconds", seconds, "how long to record")->check(halvo::cli::Range(1u, 3600u))->needs(record);
  auto* first = app.add_option("--first-port", firstPort, "first port of the shared port pool (as the provider's)")
                    ->check(halvo::cli::Range(1024u, 65534u));
  auto* count = app.add_option("--pairs", pairs, "port pairs in the pool (as the provider's)")
                    ->check(halvo::cli::Range(1u, 32000u));
  first->needs(count);
  count->needs(first);
  app.add_option("--local-address", localAddress, "the library's local address (with --first-port)")->needs(first);
  auto* trace = app.add_option("--trace-level", traceLevel, "the library's trace on standard error, 0 (errors) to 4; "
                                                            "none unless given")
                   ->check(halvo::cli::Range(0, 4));
  const std::string usage = "usage: halvo-media --channel ID [--play F.wav] [--record F.wav --seconds N] "
                            "[--first-port P --pairs N] [options]";
  halvo::cli::SetUsage(app, usage);
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;

  // Every value is checked before the library opens: a bad one is a bad command line.
  auto refuse = [&usage](const std::string& what) { halvo::cli::RefuseCommandLine(usage, what); };
  if (playPath.empty() && recordPath.empty()) refuse("nothing to do: give --play FILE, --record FILE or both");
  if (channel == kEpNoChannel) refuse("--channel 4294967295 names no channel");
  if (!recordPath.empty()) {
    if (seconds == 0) refuse("--record needs --seconds, how long to record");
    const std::filesystem::path parent = std::filesystem::absolute(recordPath).parent_path();
    std::error_code ec;
    if (!std::filesystem::is_directory(parent, ec)) refuse("--record: the folder of " + recordPath + " does not exist");
    if (std::filesystem::exists(recordPath, ec) && !std::filesystem::is_regular_file(recordPath, ec))
      refuse("--record: " + recordPath + " exists and is not a file");
  }
  media::WavAudio play;
  if (!playPath.empty()) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFile(playPath, &bytes)) refuse("--play: cannot read " + playPath + "; check the file's permissions");
    if (!media::ParseWav(bytes.data(), bytes.size(), &play, &error))
      refuse("--play: " + playPath + ": " + error + "; give a WAV file");
    if (play.data.empty()) refuse("--play: " + playPath + " holds no audio");
  }
  sRTPAddrInfo local{};
  if (!localAddress.empty() && _StringToRtpAddr(localAddress.c_str(), &local) == nullptr)
    refuse("--local-address: not an IP address: " + localAddress);

  // The library's own failures are told as JSON lines below; its trace only when asked for.
  if (trace->count() != 0) {
    _RovIdoTraceSet(&TraceToStderr);
    _RovIdoTraceLevelSet(traceLevel);
  } else {
    _RovIdoTraceLevelSet(0);
  }
  const bool open = first->count() != 0
                        ? EpApiInit(nullptr, static_cast<unsigned short>(firstPort), static_cast<unsigned short>(pairs),
                                    0, localAddress.empty() ? nullptr : &local)
                        : EpApiInitDefault(nullptr);
  if (!open)
    return Refuse(1, "the media library did not open (error " + std::to_string(EpApiGetLastError()) + ")",
                  "the port pool settings, and that no other program holds those ports");
  const int32_t direction = (playPath.empty() ? 0 : 2) | (recordPath.empty() ? 0 : 1);
  void* endpoint = EpOpenById(channel, direction, &media::ExchangeCallback);
  if (endpoint == nullptr) {
    const int error = EpApiGetLastError();
    EpApiClose();
    return Refuse(1, "channel " + std::to_string(channel) + " did not open (error " + std::to_string(error) + ")",
                  error == EP_ERR_PARAM_INVALID ? "that the provider registered the channel and named its far end"
                                                : "that the provider registered the channel");
  }
  void* rcv = (direction & 1) != 0 ? _EpGetStreamHandleByDir(endpoint, 1) : nullptr;
  void* send = (direction & 2) != 0 ? _EpGetStreamHandleByDir(endpoint, 2) : nullptr;
  WAVEFORMATEX sendFormat{}, recordFormat{};
  if (send != nullptr) EpStreamCodecInGet(send, &sendFormat);
  if (rcv != nullptr) EpStreamCodecOutGet(rcv, &recordFormat);
  json opened = {{"type", "opened"}, {"channel", channel}, {"direction", direction}};
  if (rcv != nullptr) opened["receive"] = {{"local", AddrText(_RtpStreamAddrLocalGet(rcv))}, {"format", FormatJson(recordFormat)}};
  if (send != nullptr)
    opened["send"] = {{"local", AddrText(_RtpStreamAddrLocalGet(send))},
                      {"remote", AddrText(_RtpStreamAddrRemoteGet(send))},
                      {"format", FormatJson(sendFormat)}};
  Say(opened);

  media::ExchangePlan plan;
  if (send != nullptr) {
    if (!media::SameAudioFormat(play.format, sendFormat)) {
      EpClose(endpoint, 3);
      EpApiClose();
      return Refuse(1, playPath + " is " + media::FormatText(play.format) + "; the channel takes " +
                           media::FormatText(sendFormat),
                    "convert it, for instance with sox, to the channel's format");
    }
    plan.play = std::move(play.data);
    plan.playChunk = std::max<uint32_t>(sendFormat.nBlockAlign,
                                        sendFormat.nAvgBytesPerSec * _RtpStreamPcktInSizeMsGet(send) / 1000);
  }
  uint32_t recordMs = 20;
  if (rcv != nullptr) {
    recordMs = std::max<uint32_t>(1, _RtpStreamPcktOutSizeMsGet(rcv));
    plan.recordChunk = std::max<uint32_t>(recordFormat.nBlockAlign, recordFormat.nAvgBytesPerSec * recordMs / 1000);
    plan.recordBuffers = seconds * 1000 / recordMs;
  }
  // Buffers come back one a packet time; a minute without one means the streams stopped.
  plan.guardMs = 60000;
  const media::ExchangeResult result = media::RunExchange(endpoint, direction, plan, &SayStarted);
  if (!result.started) {
    EpApiClose();
    return Refuse(1, "the channel's streams did not start (error " + std::to_string(result.startError) + ")",
                  "that no other program uses the channel's ports");
  }
  if (result.socketErrors != 0) {
    // In words, as every failure is told; the number stays for scripts.
    Say({{"type", "socket-error"},
         {"count", result.socketErrors},
         {"error", halvo::net::WinsockErrorText(result.lastSocketError)},
         {"code", result.lastSocketError},
         {"check", "that the far end listens on the channel's remote address, and the network between"}});
  }
  // A stream whose socket failed sends or receives nothing more: the run failed.
  int status = result.socketErrors != 0 ? 1 : 0;
  if (send != nullptr)
    Say({{"type", "played"}, {"file", playPath}, {"bytes", result.playedBytes}, {"unsent", result.playAborted}});
  if (rcv != nullptr) {
    const std::vector<uint8_t> image = media::WavImage(recordFormat, result.recorded);
    std::ofstream out(recordPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    out.close();
    if (!out) {
      status = Refuse(1, "cannot write " + recordPath, "free space and the folder's permissions");
    } else {
      json kinds = json::object();
      for (const auto& [name, count] : result.receiveDropKinds) kinds[name] = count;
      Say({{"type", "recorded"}, {"file", recordPath}, {"bytes", result.recorded.size()},
           {"format", FormatJson(recordFormat)}, {"dropped", result.receiveDrops}, {"missed", result.receiveMissed},
           {"unrecorded", result.recordAborted}, {"drops", kinds}});
    }
  }
  EpApiClose();
  Say({{"type", "closed"}});
  return status;
}
