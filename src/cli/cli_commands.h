#pragma once
// The subcommands of pelmora-cli. Each command lives in its own file and registers itself on
// the CLI11 application through one add...Command function; registerCommands calls them all.

#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace pelmora::cli {

// Where commands write and the exit code they leave behind (0 success, 1 some input failed).
struct CommandContext {
  std::ostream& out;
  std::ostream& err;
  int exitCode = 0;
};

void addFormatsCommand(CLI::App& app, CommandContext& context);
void addInfoCommand(CLI::App& app, CommandContext& context);
void addConvertCommand(CLI::App& app, CommandContext& context);

// Registers every subcommand. A new command adds one line here.
void registerCommands(CLI::App& app, CommandContext& context);

// Parses the arguments and runs the chosen command; returns the process exit code
// (2 for a usage error).
int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The commands' work, callable without argument parsing.
int printFormats(std::ostream& out);
// density: that of drawn sources (PDF, SVG) as LoadOptions::density; 0 for their own.
int printInfo(const std::vector<std::string>& files, std::ostream& out, int density = 0);

}  // namespace pelmora::cli
