// A process that uses the media library's counter publishing, as a process
// with two streams would, stepping on a named event the test sets:
//   step 1: the process instance and two streams (one receiving G.711 at
//           8000 bytes per second, one sending), 3000 bytes received;
//           prints "published"
//   step 2: 2500 more bytes received, 4000 sent, 150 packets missed; "moved"
//   step 3: both streams and the process instance released; "released"
// then exits. EVENT names the auto-reset event.
#include <cstdio>
#include <string>

#include "platform/shm/NamedEvent.h"
#include "rovido/perf/RtpPerf.h"
#include "rovido/records/RtpAddrInfo.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  halvo::shm::NamedEvent step;
  if (!step.Open(argv[1], false, false)) return 3;
  auto next = [&](const char* said) {
    std::printf("%s\n", said);
    std::fflush(stdout);
    return step.Wait(60000) == halvo::shm::LockResult::Acquired;
  };
  if (!RtpPerfProcessStart()) return 4;
  sRTPAddrInfo* remote = StringToRtpAddr("127.0.0.1:40000", nullptr);
  sRTPAddrInfo* local = StringToRtpAddr("127.0.0.1:50000", nullptr);
  clRtpStreamPerf in, out;
  if (!in.Start(1, remote, local) || !out.Start(2, remote, local)) return 5;
  RtpPerfAddStreams(2);
  RtpPerfAddSessions(1);
  RtpPerfAddConnections(1);
  in.AddBandwidthIn(8000);
  out.AddBandwidthOut(8000);
  RtpStreamCounting inCount, outCount;
  for (int i = 0; i < 3000 / 172 + 1; ++i) inCount.CountTransferredBytes(&in, true, 172);
  if (!next("published")) return 6;
  for (int i = 0; i < 2500 / 172 + 1; ++i) inCount.CountTransferredBytes(&in, true, 172);
  for (int i = 0; i < 4000 / 172 + 1; ++i) outCount.CountTransferredBytes(&out, false, 172);
  for (int i = 0; i < 150; ++i) inCount.CountMissedPacket(&in);
  if (!next("moved")) return 6;
  in.AddBandwidthIn(-8000);
  out.AddBandwidthOut(-8000);
  in.Stop();
  out.Stop();
  RtpPerfAddStreams(-2);
  RtpPerfAddSessions(-1);
  RtpPerfAddConnections(-1);
  RtpPerfProcessStop();
  RtpAddrFree(remote);
  RtpAddrFree(local);
  if (!next("released")) return 6;
  return 0;
}
