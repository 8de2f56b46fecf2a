#pragma once
// What the command-line tests share: running the command in-process or as a program, writing
// small source pictures and reading back what a run left in a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "codecs/image_io.h"
#include "decoders/image_input.h"

namespace pelmora::test {

struct CliResult {
  int code;
  std::string out;
  std::string err;
};

inline CliResult cli(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = cli::runCli(args, out, err);
  return {code, out.str(), err.str()};
}

// A strongly coloured w x h picture; seed varies the pixels so that pictures differ.
inline void writePng(const std::filesystem::path& path, int w, int h, int seed = 0) {
  ImageBuffer img(w, h, pf24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < 3 * w; ++x)
      img.scanLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 3 + seed * 41);
  ImageIO io;
  io.attachedBitmap(&img);
  io.SaveFile(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
}

inline std::string fileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below folder by its path relative to folder, with its content.
inline std::map<std::string, std::string> folderContents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       it != std::filesystem::recursive_directory_iterator(); ++it)
    if (it->is_regular_file())
      files[it->path().lexically_relative(folder).string()] = fileBytes(it->path());
  return files;
}

// The lines of text, sorted.
inline std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

}  // namespace pelmora::test
