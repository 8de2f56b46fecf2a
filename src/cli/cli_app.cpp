/*
 * Builds the pelmora-cli command line from one CLI11 application, on which every subcommand
 * registers itself. The option spelling is checked before CLI11 parses, and a problem found by
 * either step ends with exit code 2 before any command runs. Otherwise the result is the exit code
 * the command left in the shared CommandContext.
 */
#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "cli/cli_commands.h"
#include "cli/cli_options.h"
#include "cli/cli_spelling.h"

namespace pelmora::cli {

void registerCommands(CLI::App& app, CommandContext& context) {
  addConvertCommand(app, context);
  addInfoCommand(app, context);
  addFormatsCommand(app, context);
}

int runCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  CLI::App app{"Pelmora batch image converter, command-line front.", "pelmora-cli"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pelmora-cli ") + PELMORA_VERSION);
  CommandContext context{out, err};
  registerCommands(app, context);
  try {
    checkOptionSpelling(app, args);
  } catch (const UsageError& e) {
    // The first argument without a leading dash is taken as the command's name, so the message
    // reads "pelmora-cli convert: ..."; with no such argument, only the program name is printed.
    const auto command = std::find_if(args.begin(), args.end(),
                                      [](const std::string& a) { return !a.starts_with("-"); });
    err << "pelmora-cli" << (command != args.end() ? " " + *command : std::string()) << ": "
        << e.what() << "\n";
    return 2;
  }
  try {
    // CLI11 takes the arguments after the program name, last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // app.exit prints the help, the version or the parse error; its zero code (help, --version)
    // stays 0, and any other code becomes 2.
    const int code = app.exit(e, out, err);
    return code == 0 ? 0 : 2;
  }
  return context.exitCode;
}

}  // namespace pelmora::cli
