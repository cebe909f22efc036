/*
 * Hands the arguments to ProvsetupMain and returns its exit status.
 */
#include "updater/watcher/ProvsetupProgram.h"

int main(int argc, char** argv) { return halvo::updater::ProvsetupMain(argc, argv); }
