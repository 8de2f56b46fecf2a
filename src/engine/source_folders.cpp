/*
 * Turns command-line arguments into a list of source files. A folder argument is walked through an
 * explicit stack of folders, and an entry is kept when it is visible, has an extension a
 * registered reader takes, passes the include and exclude globs and, if it is a link, resolves
 * inside the given tree. Globs are matched by a small recursive matcher over "/"-separated paths,
 * with the extension lower-cased on both sides. Each folder argument's finds are sorted by path
 * before being appended. Unreadable folders and special files become problems instead of sources.
 */
#include "engine/source_folders.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "decoders/mapped_file.h"
#include "decoders/reader_registry.h"

namespace pelmora {

namespace fs = std::filesystem;

namespace {

bool hidden(const fs::path& p) {
  const std::string name = p.filename().string();
  return !name.empty() && name.front() == '.';
}

bool readableExtension(const fs::path& p) {
  std::string ext = p.extension().string();
  // With no extension, or one of just "." (a name ending in a dot), there is nothing to look up;
  // otherwise the dot is dropped and the rest lower-cased, so "A.JPG" asks for "jpg".
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ReaderRegistry::instance().forExtension(ext) != nullptr;
}

// What p is when it is neither a folder nor a regular file (a named pipe, a socket, a device);
// empty otherwise.
std::string specialFileKind(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link to a pipe is reported as the pipe; a stat failure or a folder
  // gives no kind.
  if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return {};
  return nonRegularKind(st.st_mode);
}

// Whether p, once its links are resolved, lies inside root (already resolved).
bool insideTree(const fs::path& p, const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::canonical(p, ec);
  if (ec) return false;
  // A target outside root gives a path starting with ".." ("/a/c/x" against "/a/b" is "../c/x");
  // an empty result means no relative path exists; root itself gives "." and counts as inside.
  const auto rel = target.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// "[a-cx]" at the start of pattern against c; consumed is the length of the class.
bool classMatches(std::string_view pattern, char c, std::size_t& consumed) {
  // Index 0 is the "["; a "!" or "^" right after it negates the class.
  std::size_t i = 1;
  const bool negated = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negated) ++i;
  bool found = false;
  const std::size_t first = i;
  // A "]" in the first position of the class is a member, not the end, so "[]a]" takes "]" or "a".
  for (; i < pattern.size() && (pattern[i] != ']' || i == first); ++i) {
    // A range needs a character after the "-" that is not the closing bracket: in "[a-]" both "a"
    // and "-" are single members. Tracing "[a-c]" against "b": the range matches at index 1, i
    // jumps to 3, the loop stops at the "]" at 4, and consumed becomes 5.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      found = found || (pattern[i] <= c && c <= pattern[i + 2]);
      i += 2;
    } else {
      found = found || pattern[i] == c;
    }
  }
  if (i >= pattern.size()) {  // no closing bracket: a literal "["
    consumed = 1;
    return c == '[';
  }
  consumed = i + 1;
  return found != negated;
}

bool globMatches(std::string_view p, std::string_view s) {
  while (!p.empty()) {
    if (p.starts_with("**")) {
      p.remove_prefix(2);
      if (p.starts_with("/")) {  // zero or more whole folders
        p.remove_prefix(1);
        if (globMatches(p, s)) return true;
        for (std::size_t k = 0; k < s.size(); ++k)
          if (s[k] == '/' && globMatches(p, s.substr(k + 1))) return true;
        return false;
      }
      // A "**" not followed by "/" may swallow any text, slashes included.
      for (std::size_t k = 0; k <= s.size(); ++k)
        if (globMatches(p, s.substr(k))) return true;
      return false;
    }
    if (p.front() == '*') {
      p.remove_prefix(1);
      for (std::size_t k = 0; k <= s.size(); ++k) {
        if (globMatches(p, s.substr(k))) return true;
        // A single "*" may stop just before a "/" (the try at k comes first) but never swallows
        // one.
        if (k < s.size() && s[k] == '/') break;
      }
      return false;
    }
    // The text ran out while the pattern still needs a character: no match.
    if (s.empty()) return false;
    if (p.front() == '?') {
      if (s.front() == '/') return false;
      p.remove_prefix(1);
    } else if (p.front() == '[' && s.front() != '/') {
      std::size_t consumed = 1;
      if (!classMatches(p, s.front(), consumed)) return false;
      p.remove_prefix(consumed);
    } else {
      if (p.front() != s.front()) return false;
      p.remove_prefix(1);
    }
    s.remove_prefix(1);
  }
  return s.empty();
}

// The text after the last "." of the last folder level in lower case.
std::string withLowerExtension(std::string_view text) {
  std::string result(text);
  const auto dot = result.rfind('.');
  // No dot, or a dot only in a folder name ("v1.2/img"), leaves the text unchanged; otherwise
  // everything from the dot on is lowered.
  if (dot == std::string::npos || result.find('/', dot) != std::string::npos) return result;
  for (std::size_t i = dot; i < result.size(); ++i)
    result[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(result[i])));
  return result;
}

bool anyMatches(const std::vector<std::string>& patterns, std::string_view path) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return matchesSourcePattern(p, path); });
}

bool passes(const SourceFilter& filter, const fs::path& below) {
  // Files are matched by their path below the walked folder in "/" form, whatever the platform
  // separator; an empty include list takes everything.
  const std::string path = below.generic_string();
  return (filter.include.empty() || anyMatches(filter.include, path)) &&
         !anyMatches(filter.exclude, path);
}

bool samePlace(const fs::path& folder, const fs::path& resolved) {
  std::error_code ec;
  // An empty skipped folder skips nothing, and an error from equivalent counts as a different
  // place.
  return !resolved.empty() && fs::equivalent(folder, resolved, ec);
}

void walk(const fs::path& root, const fs::path& resolvedRoot, bool recursive,
          const SourceFilter& filter, std::vector<SourceFile>& found,
          std::vector<SourceProblem>& problems) {
  std::error_code ec;
  // Folders wait on a stack instead of being recursed into; the depth-first visit order is undone
  // by the caller's sort.
  std::vector<fs::path> folders{root};
  while (!folders.empty()) {
    const fs::path folder = folders.back();
    folders.pop_back();
    fs::directory_iterator it(folder, ec);
    if (ec) {
      problems.push_back({folder, "cannot read the folder: " + ec.message()});
      ec.clear();
      continue;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path p = it->path();
      if (hidden(p)) continue;
      const bool link = it->is_symlink(ec);
      if (it->is_directory(ec)) {
        // A link to a folder is never pushed, which prevents loops and second visits; the skipped
        // folder is compared by identity, so another spelling of it is still skipped.
        if (recursive && !link && !samePlace(p, filter.skippedFolder)) folders.push_back(p);
      } else if (it->is_regular_file(ec) && readableExtension(p) &&
                 (!link || insideTree(p, resolvedRoot)) &&
                 passes(filter, p.lexically_relative(root))) {
        // A file directly in root gets "." as its subfolder, which expandSources clears.
        found.push_back({p, p.parent_path().lexically_relative(root)});
      } else if (const std::string kind = specialFileKind(p);
                 !kind.empty() && readableExtension(p) &&
                 passes(filter, p.lexically_relative(root))) {
        // A named pipe would hold the run until something writes into it: told, never read.
        problems.push_back({p, kind});
      }
    }
    // An error left in ec when the folder's loop ends is reported against the folder, and the walk
    // continues with the next one.
    if (ec) {
      problems.push_back({folder, "cannot read the folder: " + ec.message()});
      ec.clear();
    }
  }
}

}  // namespace

bool matchesSourcePattern(std::string_view pattern, std::string_view path) {
  const std::string p = withLowerExtension(pattern);
  // A pattern with a "/" is matched against the whole relative path, one without only against the
  // last name, so "*.jpg" takes "2024/a.JPG".
  if (p.find('/') != std::string::npos) return globMatches(p, withLowerExtension(path));
  const auto slash = path.rfind('/');
  return globMatches(
      p, withLowerExtension(slash == std::string_view::npos ? path : path.substr(slash + 1)));
}

std::vector<SourceFile> expandSources(const std::vector<std::string>& arguments, bool recursive,
                                      std::vector<SourceProblem>& problems,
                                      const SourceFilter& filter) {
  std::vector<SourceFile> sources;
  for (const auto& argument : arguments) {
    std::error_code ec;
    const fs::path given(argument);
    // Anything that is not a folder, including a path that does not exist or cannot be checked, is
    // passed on as given.
    if (!fs::is_directory(given, ec)) {
      sources.push_back({given, {}});
      continue;
    }
    const fs::path resolved = fs::canonical(given, ec);
    std::vector<SourceFile> found;
    // When the folder cannot be resolved, the given path serves as the root that links are checked
    // against.
    walk(given, ec ? given : resolved, recursive, filter, found, problems);
    // Sorting per argument keeps the arguments in their given order while the files of one folder
    // come out by path.
    std::sort(found.begin(), found.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    for (auto& f : found) {
      if (f.subfolder == ".") f.subfolder.clear();
      sources.push_back(std::move(f));
    }
  }
  return sources;
}

}  // namespace pelmora
