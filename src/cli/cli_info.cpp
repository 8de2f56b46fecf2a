/*
 * Implements the "info" subcommand, which prints one tab-separated line per page of each named
 * file. addInfoCommand registers the subcommand and its FILE and --density options, and its
 * callback runs printInfo and stores the exit code in the shared context. printInfo counts each
 * file's pages and asks pageInfo for each page's header, falling back to a full load when the
 * header gives no size. A failure anywhere in a file prints one error line for that file, sets the
 * exit code to 1 and moves on to the next file.
 */
#include <CLI/CLI.hpp>
#include <ostream>

#include "cli/cli_commands.h"
#include "decoders/image_input.h"
#include "image/error.h"
#include "photo/colour_profile.h"

namespace pelmora::cli {

namespace {

// The header of one page; a header that cannot be read or states no size is taken from a
// full load of the page instead.
ImageInfo pageInfo(const std::string& file, int page, int density) {
  // The density goes to both the header read and the fallback load, so a PDF or SVG page is
  // measured at the same rendering size either way; 0 is the value when --density is not given.
  LoadOptions options;
  options.density = density;
  try {
    ImageInfo info = ImageInput::readInfo(file, page, options);
    // Only a header reporting 0x0 counts as sizeless: 800x0 is returned as read, while 0x0 or an
    // Error thrown by readInfo leads to the full load below.
    if (info.width != 0 || info.height != 0) return info;
  } catch (const Error&) {
  }
  // Exceptions from the full load are not caught here and reach printInfo's handler for the whole
  // file.
  ImageInfo info;
  ImageInput::load(file, page, options, &info);
  return info;
}

// Replaces tabs and line breaks with spaces and gives "-" for an empty text, so each field stays
// one column of one line.
std::string orDash(std::string text) {
  // A tab or line break inside a description would break the columns.
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text.empty() ? "-" : text;
}

}  // namespace

// Returns 0 when every file was described and 1 when any failed; a file that fails on a later page
// keeps the lines of its earlier pages before its error line.
int printInfo(const std::vector<std::string>& files, std::ostream& out, int density) {
  int exitCode = 0;
  for (const auto& file : files) {
    try {
      // A file reporting zero pages prints nothing and leaves the exit code unchanged.
      const int pages = ImageInput::pageCount(file);
      for (int page = 0; page < pages; ++page) {
        const ImageInfo info = pageInfo(file, page, density);
        // Pages are printed from 1, and an orientation below 1 is shown as "-".
        out << file << '\t' << page + 1 << '\t' << SizeText(info) << '\t' << info.dpiX << '\t'
            << info.dpiY << '\t' << (info.exifPresent ? "exif" : "-") << '\t'
            << (info.orientation >= 1 ? std::to_string(info.orientation) : "-") << '\t'
            << orDash(profileDescription(info.iccProfile)) << '\n';
      }
    } catch (const std::exception& e) {
      out << file << '\t' << "error: " << e.what() << '\n';
      exitCode = 1;
    }
  }
  return exitCode;
}

void addInfoCommand(CLI::App& app, CommandContext& context) {
  auto* cmd = app.add_subcommand(
      "info",
      "Print one line per page of every FILE: path, page (from 1), size text "
      "(\"1024x768  24bit\", the size of the page turned upright), horizontal and vertical DPI, "
      "\"exif\" or \"-\", the EXIF orientation (1..8) or \"-\", and the description of the "
      "embedded colour profile or \"-\", separated by tabs. An unreadable file prints its path "
      "and \"error: \" with the reason, and the exit code becomes 1. PDF and SVG pages are "
      "measured as convert renders them (see --density).");
  // CLI11 binds the options to *files and *density, which must outlive this function; the shared
  // pointers keep them alive for as long as the callback holds them.
  auto files = std::make_shared<std::vector<std::string>>();
  auto density = std::make_shared<int>(0);
  cmd->add_option("FILE", *files, "Image files to describe")->required();
  cmd->add_option("--density", *density,
                  "Measure PDF and SVG pages rendered at DPI dots per inch, 10..1200 (default: "
                  "PDF 150, SVG at its own size)")
      ->check(CLI::Range(kSmallestDensity, kLargestDensity))
      ->option_text("DPI");
  // context is captured by reference, so it must outlive the parse that runs this callback.
  cmd->callback([&context, files, density] {
    context.exitCode = printInfo(*files, context.out, *density);
  });
}

}  // namespace pelmora::cli
