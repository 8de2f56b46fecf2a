/*
 * Runs the command on its arguments, with library noise on standard error silenced.
 */
#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/quiet_stderr.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const pelmora::cli::QuietLibraryOutput quiet;
  return pelmora::cli::runCli(args, std::cout, std::cerr);
}
