// Carryover: saves the settings of an earlier installation and removes it
// (see Carryover.h).
#include <iostream>
#include <string>

#include "platform/process/Process.h"
#include "setup/carryover/Carryover.h"

int main(int argc, char** argv) {
  const std::string commandLine = halvo::JoinedCommandLine(argc, argv);
  halvo::setup::CarryoverContext context;
  context.registryTool = halvo::DirectoryOf(halvo::OwnExecutablePath()) + "/halvo-reg";
  context.packageManager = "/usr/bin/dpkg";
  context.out = &std::cout;
  context.err = &std::cerr;
  return halvo::setup::RunCarryover(commandLine, context);
}
