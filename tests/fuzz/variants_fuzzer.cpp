// The text of output variants and size budgets (the Variants key of settings files and
// templates, --variant, --max-size): any bytes must give a list of variants or end in
// pelmora::Error; a list read must write back as text that reads to the same list, and a size
// read is within the budget's range.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/error.h"
#include "settings/output_variants.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto variants = pelmora::parseVariantList(text);
    if (pelmora::parseVariantList(pelmora::variantListText(variants)) != variants) __builtin_trap();
    for (const auto& v : variants) (void)pelmora::variantSuffix(v);
  } catch (const pelmora::Error&) {
  }
  try {
    const std::int64_t bytes = pelmora::parseByteSize(text);
    if (bytes < 1 || bytes > pelmora::kMaxSizeBudget) __builtin_trap();
  } catch (const pelmora::Error&) {
  }
  return 0;
}
