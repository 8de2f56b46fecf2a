// The recognition of SVG, which is ours (the drawing itself is librsvg's): the walk over the
// XML prolog (declaration, comments, processing instructions, a DOCTYPE with its internal
// subset) to the first element, and the gzip start of SVGZ. Any input must give a yes or a no;
// a crash or a sanitizer report is a finding. The answer must stay when the same bytes come
// after a byte-order mark, and be no when they come after text that is no markup.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoders/svg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const bool yes = pelmora::looksLikeSvg(input);
  if (size == 0 || data[0] == 0x1F || data[0] == 0xEF) return 0;
  std::vector<std::uint8_t> marked{0xEF, 0xBB, 0xBF};
  marked.insert(marked.end(), data, data + size);
  if (marked.size() <= 64 * 1024 && pelmora::looksLikeSvg(marked) != yes) __builtin_trap();
  std::vector<std::uint8_t> texted{'x'};
  texted.insert(texted.end(), data, data + size);
  if (pelmora::looksLikeSvg(texted)) __builtin_trap();
  return 0;
}
