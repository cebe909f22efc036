#pragma once
// The program Provsetup [--yes|--no] [INSTANCE] (its main): the auto-update
// program the provider starts when it has found a newer provider on the
// server (see Watcher.h and UpdateProcedure.h).
namespace halvo::updater {

// Exit status: 0 ended by TerminateAutoInstall, by --help or as a second
// copy; 1 no such instance, a registry it cannot use, or its own unit that
// cannot be started; 2 a bad command line.
int ProvsetupMain(int argc, char** argv);

}  // namespace halvo::updater
