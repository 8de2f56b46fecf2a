/*
 * Registers a "formats" subcommand that prints every type held by ReaderRegistry as a
 * tab-separated line of numeric code, description and pattern, then stores the printer's result as
 * the exit code.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/cli_commands.h"
#include "decoders/reader_registry.h"

namespace pelmora::cli {

int printFormats(std::ostream& out) {
  for (const auto& type : ReaderRegistry::instance().types())
    out << static_cast<int>(type.code) << '\t' << type.description << '\t' << type.pattern()
        << '\n';
  return 0;
}

void addFormatsCommand(CLI::App& app, CommandContext& context) {
  auto* cmd = app.add_subcommand(
      "formats",
      "List the readable image types, one a line: code, description and patterns, "
      "separated by tabs.");
  // The context is captured by reference, so it must outlive the app's parsing and callbacks.
  cmd->callback([&context] { context.exitCode = printFormats(context.out); });
}

}  // namespace pelmora::cli
