#pragma once
// Small path and text helpers shared by the fronts and the engine. They report failure through
// their result and never throw.

#include <filesystem>
#include <string>

namespace pelmora {

// An empty text stays empty; otherwise '/' is appended unless the text already ends with one.
std::string WithTrailingSeparator(const std::string& text);

// Replaces the first occurrence of oldText by newText, again and again from the start, until
// oldText no longer occurs (case-sensitive), so an occurrence formed by a replacement and its
// neighbours is replaced too. When oldText occurs inside newText (an empty oldText included),
// or the replacements would run away past a size no message ever needs, text comes back
// unchanged.
std::string ReplaceAll(const std::string& text, const std::string& oldText,
                       const std::string& newText);

// n characters, each a capital "A" to "Y" or a digit "0" to "8" (one or the other with equal
// chance), from a generator seeded once per thread from the system's entropy source.
std::string RandomString(int n);

// Creates a new, empty file named RandomString(n) + extension in the system temporary folder,
// exclusively and readable by the owner only, and returns its path; another name is drawn
// while the name is taken. Returns an empty path when no file could be created.
std::filesystem::path TempFileName(int n, const std::string& extension);

// True exactly when a file can be created in folder: a unique probe file is created there and
// removed again. False for a missing folder, a file, or a folder that refuses new files.
bool CanWriteFolder(const std::filesystem::path& folder);

}  // namespace pelmora
