// Runs the certificate-server simulator on a loopback port until interrupted.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/cli/Cli11Usage.h"
#include "tools/tolv-sim/TolvSimServer.h"

int main(int argc, char** argv) {
  CLI::App app{"Certificate-server simulator: plays scripted enrolment scenarios over TLS on 127.0.0.1"};
  const std::string usage = "usage: tolv-sim --cert F --key F --ca-cert F --ca-key F [--port N] [--scenario NAME]... [options]";
  halvo::cli::SetUsage(app, usage);
  tolvsim::Options options;
  int port = 3804;
  std::vector<std::string> scenarios;
  app.add_option("--port", port, "TCP port on 127.0.0.1, 0 to 65535 (0 picks one)")
      ->capture_default_str()
      ->check(halvo::cli::Range(0, 65535));
  app.add_option("--cert", options.certFile, "server certificate (PEM)")->required();
  app.add_option("--key", options.keyFile, "server key (PEM)")->required();
  app.add_option("--ca-cert", options.caCertFile, "CA certificate that issues client certificates (PEM)")->required();
  app.add_option("--ca-key", options.caKeyFile, "CA key (PEM)")->required();
  app.add_option("--scenario", scenarios,
                 "one per connection, the last repeats: enrol, fetch, delete, busy, refuse, abort, silent, "
                 "bad-key-size, wrong-cert");
  app.add_option("--key-size", options.keySize, "key size asked for (0: not given)")->capture_default_str();
  app.add_option("--retry-seconds", options.retrySeconds, "retry time of a busy answer")->capture_default_str();
  app.add_flag("--tls1", options.tls10Only, "speak TLS 1.0 only");
  app.footer("Once it serves, it prints \"listening on 127.0.0.1:PORT\". Exit status: 0 after an interrupt,\n"
             "1 when it cannot listen, 2 for a bad command line.");
  if (const int status = halvo::cli::ParseCommandLine(app, argc, argv); status >= 0) return status;
  if (!scenarios.empty()) options.scenarios.clear();
  for (const std::string& name : scenarios) {
    tolvsim::Scenario s;
    if (!tolvsim::ParseScenario(name, &s)) {
      halvo::cli::RefuseCommandLine(usage, "--scenario: unknown scenario \"" + name +
                                               "\" (enrol, fetch, delete, busy, refuse, abort, silent, bad-key-size, wrong-cert)");
    }
    options.scenarios.push_back(s);
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);
  tolvsim::Server server(options);
  if (!server.Start(uint16_t(port))) {
    std::fprintf(stderr, "tolv-sim: %s (check that the port is free and the PEM files match)\n",
                 server.LastError().c_str());
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", unsigned(server.Port()));
  std::fflush(stdout);
  int signalNumber = 0;
  sigwait(&stop, &signalNumber);
  server.Stop();
  for (const auto& r : server.Records()) {
    std::printf("connection: %zu messages, %s%s\n", r.received.size(), r.error.empty() ? "ok" : "stopped: ",
                r.error.c_str());
  }
  return 0;
}
