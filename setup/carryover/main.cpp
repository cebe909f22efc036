// Carryover: saves the settings of an earlier installation and removes it
// (see Carryover.h).
#include <iostream>
#include <string>

#include "platform/process/Process.h"
#include "setup/carryover/Carryover.h"

int main(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  halvo::setup::CarryoverContext context;
  context.registryTool = halvo::DirectoryOf(halvo::OwnExecutablePath()) + "/halvo-reg";
  context.packageManager = "/usr/bin/dpkg";
  context.out = &std::cout;
  context.err = &std::cerr;
  return halvo::setup::RunCarryover(commandLine, context);
}
