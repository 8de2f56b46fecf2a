#include "engine/naming.h"

#include <gtest/gtest.h>

#include <set>

namespace pelmora {
namespace {

TEST(Naming, OutputExtensionAndBaseName) {
  EXPECT_EQ(OutputExtension("TIFF (*.tif)"), ".tif");
  EXPECT_EQ(OutputExtension("WBMP (*.wbmp)"), ".wbmp");
  EXPECT_EQ(OutputExtension("原始格式"), "");
  struct Case {
    const char* name;
    const char* base;
  } cases[] = {{"photo.jpg", "photo"},
               {"a.b.c.png", "a.b.c"},
               {"README", "README"},
               {".hidden", ""},
               {"x.", "x"}};
  for (const auto& c : cases) EXPECT_EQ(BaseName(c.name), c.base) << c.name;
}

TEST(Naming, RenameTakesTheFirstFreeNumber) {
  std::set<std::filesystem::path> existing = {"/o/photo.png", "/o/photo-001.png"};
  auto exists = [&](const std::filesystem::path& p) { return existing.count(p) > 0; };
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", true, exists), "/o/photo-002.png");
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", false, exists), "/o/photo.png");
  EXPECT_EQ(BuildOutputName("/o", "other", ".PNG", true, exists), "/o/other.PNG");
  for (int n = 2; n <= 999; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "/o/photo-%03d.png", n);
    existing.insert(name);
  }
  EXPECT_EQ(BuildOutputName("/o", "photo", ".png", true, exists), "/o/photo-1000.png");
}

}  // namespace
}  // namespace pelmora
