/*
 * Builds a palette of at most N colours for a picture and maps colours to palette indexes. The
 * Quantizer constructor tries, in order, the source's own pf8p palette, a grey ramp, an exact list
 * of the picture's colours, and then either NeuQuant or variance box splitting, recording the
 * choice in Impl::kind. Impl::indexOf then dispatches on that kind: ramp arithmetic, a cell-to-box
 * table, the network's cell candidates or a hash lookup. Every pixel path reads pf24RGB bytes in
 * blue, green, red order, so other colour formats are converted first. The quantizerSettings()
 * values are read only while a quantizer is being built.
 */
#include "codecs/quantizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "image/convert.h"
#include "image/error.h"

namespace pelmora {

// A function-local static, so every quantizer in the process shares one settings object, created
// on first call.
QuantizerSettings& quantizerSettings() {
  static QuantizerSettings settings;
  return settings;
}

// Strict less-than keeps the earliest entry on ties: for entries {0,0,10} and {10,0,0} and the
// colour {5,0,5}, both distances are 10 and index 0 wins. Clamping count to the palette size keeps
// the loop in bounds.
int nearestPaletteIndex(const std::vector<Rgb>& palette, std::size_t count, Rgb colour) {
  count = std::min(count, palette.size());
  int best = 0;
  int bestDistance = 1 << 30;
  for (std::size_t i = 0; i < count; ++i) {
    const Rgb& e = palette[i];
    const int d = std::abs(e.r - colour.r) + std::abs(e.g - colour.g) + std::abs(e.b - colour.b);
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

namespace {

// Packs a colour into 24 bits, red highest: (1,2,3) gives 0x010203.
constexpr std::uint32_t keyOf(int r, int g, int b) {
  return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
         static_cast<std::uint32_t>(b);
}

// Round half to even, the rounding used throughout the colour arithmetic.
int roundEven(double v) {
  return static_cast<int>(std::nearbyint(v));
}

// ---------------------------------------------------------------------------------------------
// NeuQuant: Anthony Dekker's Kohonen network quantizer (1994), integer arithmetic as published.

class NeuQuant {
 public:
  static constexpr int kNetBiasShift = 4;
  static constexpr int kIntBiasShift = 16;
  static constexpr int kIntBias = 1 << kIntBiasShift;
  static constexpr int kGammaShift = 10;
  static constexpr int kBetaShift = 10;
  static constexpr int kBeta = kIntBias >> kBetaShift;                       // 64
  static constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
  static constexpr int kRadiusBiasShift = 6;
  static constexpr int kRadiusDec = 30;
  static constexpr int kAlphaBiasShift = 10;
  static constexpr int kInitAlpha = 1 << kAlphaBiasShift;  // 1024
  static constexpr int kRadBiasShift = 8;
  static constexpr int kRadBias = 1 << kRadBiasShift;
  static constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);  // 2^18
  static constexpr int kCycles = 100;

  // Neuron i starts as a grey of level i scaled by 16 (with 256 neurons, neuron 10 holds 160 in
  // every channel), which is 8-bit level i shifted by kNetBiasShift. Frequencies start equal at
  // 65536 / size, so 256 with 256 neurons.
  explicit NeuQuant(int netSize) : size_(netSize), net_(netSize), freq_(netSize), bias_(netSize) {
    for (int i = 0; i < size_; ++i) {
      const int v = (i << (kNetBiasShift + 8)) / size_;
      net_[i] = {v, v, v, i};
      freq_[i] = kIntBias / size_;
      bias_[i] = 0;
    }
  }

  // Reads the buffer as packed 3-byte pixels, so it must be pf24RGB. Takes pixels / sampleFac
  // samples. After every delta samples, alpha shrinks by 1/alphaDec and the radius by 1/30, so the
  // learning rate and the neighbourhood narrow over about 100 steps.
  void learn(const ImageBuffer& image, int sampleFac) {
    const std::int64_t width = image.width();
    const std::int64_t pixels = width * image.height();
    const std::int64_t lengthCount = 3 * pixels;
    const int alphaDec = 30 + (sampleFac - 1) / 3;
    const std::int64_t samplePixels = lengthCount / (3 * static_cast<std::int64_t>(sampleFac));
    std::int64_t delta = samplePixels / kCycles;
    if (delta == 0) delta = 1;
    int alpha = kInitAlpha;
    // The radius carries 6 fraction bits: 256 neurons give 32 << 6 = 2048, so rad starts at 32.
    int radius = (size_ / 8) << kRadiusBiasShift;
    // rad never exceeds size_ / 8 because the radius only shrinks, so size_ / 8 + 1 slots cover
    // every radPower index.
    std::vector<int> radPower(static_cast<std::size_t>(std::max(size_ / 8, 1)) + 1);
    int rad = 0;
    auto setRadius = [&] {
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      // Weight falls off with distance i from the winner: at i = 0 with alpha 1024 it is 1024 *
      // 256 = 2^18, so dividing by kAlphaRadBias moves a neuron all the way to the sample.
      for (int i = 0; i < rad; ++i)
        radPower[i] = alpha * (((rad * rad - i * i) * kRadBias) / (rad * rad));
    };
    setRadius();

    std::int64_t step;
    // The stride is the first of these primes that does not divide 3 * pixels, which keeps the
    // sampling from falling into a pattern over the pixels.
    if (lengthCount % 499 != 0)
      step = 499;
    else if (lengthCount % 491 != 0)
      step = 491;
    else if (lengthCount % 487 != 0)
      step = 487;
    else
      step = 503;
    // Reduces the stride below the pixel count so the single subtraction on wrap-around keeps
    // index inside the picture.
    step %= pixels;

    std::int64_t index = 0;
    for (std::int64_t i = 0; i < samplePixels;) {
      const std::uint8_t* p = image.scanLine(static_cast<int>(index / width)) + 3 * (index % width);
      // The byte order is blue, green, red, and each sample is scaled by 16 to match the neurons.
      const int b = p[0] << kNetBiasShift;
      const int g = p[1] << kNetBiasShift;
      const int r = p[2] << kNetBiasShift;
      const int j = contest(b, g, r);
      alterSingle(alpha, j, b, g, r);
      if (rad) alterNeighbours(radPower, rad, j, b, g, r);
      index += step;
      if (index >= pixels) index -= pixels;
      ++i;
      if (i % delta == 0) {
        alpha -= alpha / alphaDec;
        radius -= radius / kRadiusDec;
        setRadius();
      }
    }
  }

  // Rounds the neurons back to 8-bit values; returns the palette in neuron order.
  std::vector<Rgb> unbias() {
    // Must run before buildIndex: net_[i][3] = i records each neuron's palette position before
    // sorting moves it.
    std::vector<Rgb> palette(size_);
    for (int i = 0; i < size_; ++i) {
      for (int c = 0; c < 3; ++c)
        net_[i][c] = std::min(255, (net_[i][c] + (1 << (kNetBiasShift - 1))) >> kNetBiasShift);
      net_[i][3] = i;
      palette[i] = Rgb{static_cast<std::uint8_t>(net_[i][2]), static_cast<std::uint8_t>(net_[i][1]),
                       static_cast<std::uint8_t>(net_[i][0])};
    }
    return palette;
  }

  // Sorts the network by green and builds the green index for searches.
  void buildIndex() {
    // Selection-sorts the neurons by green. index_[g] becomes the middle of the run of neurons
    // whose green first reached g, and a green with no neuron points at the first neuron above it.
    // For sorted greens 10, 10, 20 this gives index_[10] = 1, index_[11..19] = 2 and
    // index_[20..255] = 2.
    int previous = 0;
    int start = 0;
    const int maxPos = size_ - 1;
    for (int i = 0; i < size_; ++i) {
      int smallPos = i;
      int smallVal = net_[i][1];
      for (int j = i + 1; j < size_; ++j) {
        if (net_[j][1] < smallVal) {
          smallPos = j;
          smallVal = net_[j][1];
        }
      }
      if (smallPos != i) std::swap(net_[i], net_[smallPos]);
      if (smallVal != previous) {
        index_[previous] = (start + i) >> 1;
        for (int j = previous + 1; j < smallVal; ++j) index_[j] = i;
        previous = smallVal;
        start = i;
      }
    }
    index_[previous] = (start + maxPos) >> 1;
    for (int j = previous + 1; j < 256; ++j) index_[j] = maxPos;
  }

  // The starting bound of 1000 exceeds 765, the largest possible sum of absolute differences, so
  // the first neuron visited is always taken. Returns the winner's palette position, not its
  // sorted slot.
  int search(int b, int g, int r) const {
    int bestD = 1000;
    int best = -1;
    int i = index_[g];
    int j = i - 1;
    while (i < size_ || j >= 0) {
      if (i < size_) {
        const auto& p = net_[i];
        int dist = p[1] - g;
        // Neurons are sorted by green, so once the green gap alone reaches the best distance
        // nothing further on this side can win, and the side stops.
        if (dist >= bestD) {
          i = size_;
        } else {
          ++i;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
      if (j >= 0) {
        const auto& p = net_[j];
        int dist = g - p[1];
        if (dist >= bestD) {
          j = -1;
        } else {
          --j;
          dist = std::abs(dist) + std::abs(p[0] - b);
          if (dist < bestD) {
            dist += std::abs(p[2] - r);
            if (dist < bestD) {
              bestD = dist;
              best = p[3];
            }
          }
        }
      }
    }
    return best;
  }

  // Prepares exact lookups for the colours of image: for every 8 x 8 x 8 cell of colour space
  // the picture touches, the neurons that can be nearest to some colour in it (those whose
  // distance to the cell is at most the smallest farthest-corner distance of any neuron).
  void buildCells(const ImageBuffer& image) {
    // Cells are indexed by the top 5 bits of blue, green and red, in that order. Call after unbias
    // and buildIndex, because candidates copy the 8-bit values and the sorted positions.
    std::vector<std::uint8_t> used(kCells, 0);
    for (int y = 0; y < image.height(); ++y) {
      const std::uint8_t* p = image.scanLine(y);
      for (int x = 0; x < image.width(); ++x, p += 3) used[cellIndex(p[0], p[1], p[2])] = 1;
    }
    cellStart_.assign(kCells + 1, 0);
    std::vector<int> nearDist(static_cast<std::size_t>(size_));
    for (int cell = 0; cell < kCells; ++cell) {
      cellStart_[cell] = static_cast<std::uint32_t>(candidates_.size());
      if (!used[cell]) continue;
      // The cell's lowest corner, so the cell spans lo to lo + 7 on each channel.
      const int lo[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
      int bound = 1 << 30;
      for (int k = 0; k < size_; ++k) {
        int nearest = 0, farthest = 0;
        for (int c = 0; c < 3; ++c) {
          const int v = net_[k][c], a = lo[c], b = lo[c] + 7;
          // nearest is the smallest distance from neuron k to any colour in the cell, and farthest
          // is the largest. The neuron with the smallest farthest distance is within bound of
          // every colour, so a neuron whose nearest exceeds bound can never win. Keeping ties (<=)
          // preserves search()'s tie order.
          nearest += v < a ? a - v : v > b ? v - b : 0;
          farthest += std::max(std::abs(v - a), std::abs(v - b));
        }
        nearDist[static_cast<std::size_t>(k)] = nearest;
        bound = std::min(bound, farthest);
      }
      for (int k = 0; k < size_; ++k)
        if (nearDist[static_cast<std::size_t>(k)] <= bound)
          candidates_.push_back(Candidate{
              static_cast<std::uint8_t>(net_[k][0]), static_cast<std::uint8_t>(net_[k][1]),
              static_cast<std::uint8_t>(net_[k][2]), static_cast<std::uint16_t>(k),
              static_cast<std::uint16_t>(net_[k][3])});
      // Marks the cell as prepared. Untouched cells stay 0 and get an empty candidate range,
      // because cellStart_ is still written for them.
      used[cell] = 2;
    }
    cellStart_[kCells] = static_cast<std::uint32_t>(candidates_.size());
    cellReady_ = std::move(used);
  }

  // The entry search() finds, through the candidates of the colour's cell when it has them.
  // search() keeps the first neuron of smallest distance in its visiting order (outwards from
  // the green index, upper side first), so ties go to the candidate earliest in that order.
  int lookup(int b, int g, int r) const {
    const int cell = cellIndex(b, g, r);
    if (cellReady_.empty() || cellReady_[static_cast<std::size_t>(cell)] != 2)
      return search(b, g, r);
    const int start = index_[g];
    int bestKey = 1 << 30;
    int best = -1;
    for (std::uint32_t i = cellStart_[cell]; i < cellStart_[cell + 1]; ++i) {
      const Candidate& c = candidates_[i];
      const int pos = c.position;
      // Turns a sorted position into search()'s visiting rank: with start 5, position 5 ranks 0, 4
      // ranks 1, 6 ranks 2 and 3 ranks 3. The rank fits in 13 bits because at most 4096 neurons
      // give ranks below 8192, so the distance decides and the rank breaks ties.
      const int visit = pos >= start ? 2 * (pos - start) : 2 * (start - pos) - 1;
      const int key = ((std::abs(c.b - b) + std::abs(c.g - g) + std::abs(c.r - r)) << 13) | visit;
      if (key < bestKey) {
        bestKey = key;
        best = c.entry;
      }
    }
    return best;
  }

 private:
  static constexpr int kCells = 1 << 15;
  static int cellIndex(int b, int g, int r) {
    return ((b >> 3) << 10) | ((g >> 3) << 5) | (r >> 3);
  }

  struct Candidate {
    std::uint8_t b, g, r;
    std::uint16_t position;  // in the green-sorted network
    std::uint16_t entry;     // palette index
  };

  // Finds the closest neuron, moves the frequencies and biases, returns the biased winner.
  int contest(int b, int g, int r) {
    // Each neuron's frequency decays by 1/1024 and that share is added to its bias. The neuron
    // nearest by plain distance gains frequency and loses bias, so neurons that win often lose
    // later contests when bias is counted.
    int bestD = 0x7FFFFFFF;
    int bestBiasD = bestD;
    int bestPos = -1;
    int bestBiasPos = -1;
    for (int i = 0; i < size_; ++i) {
      const auto& n = net_[i];
      const int dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
      if (dist < bestD) {
        bestD = dist;
        bestPos = i;
      }
      // Bias carries 16 fraction bits against the neurons' 4, so shifting by 12 brings it to
      // distance units.
      const int biasDist = dist - (bias_[i] >> (kIntBiasShift - kNetBiasShift));
      if (biasDist < bestBiasD) {
        bestBiasD = biasDist;
        bestBiasPos = i;
      }
      const int betaFreq = freq_[i] >> kBetaShift;
      freq_[i] -= betaFreq;
      bias_[i] += betaFreq << kGammaShift;
    }
    freq_[bestPos] += kBeta;
    bias_[bestPos] -= kBetaGamma;
    return bestBiasPos;
  }

  void alterSingle(int alpha, int i, int b, int g, int r) {
    auto& n = net_[i];
    // Moves the neuron alpha / 1024 of the way to the sample; at alpha 1024 it lands on the
    // sample.
    n[0] -= (alpha * (n[0] - b)) / kInitAlpha;
    n[1] -= (alpha * (n[1] - g)) / kInitAlpha;
    n[2] -= (alpha * (n[2] - r)) / kInitAlpha;
  }

  void alterNeighbours(const std::vector<int>& radPower, int rad, int i, int b, int g, int r) {
    // lo and hi are exclusive limits clamped to the network, so neurons up to rad - 1 away on each
    // side move, with radPower[q] weighting distance q.
    const int lo = std::max(i - rad, -1);
    const int hi = std::min(i + rad, size_);
    int j = i + 1;
    int k = i - 1;
    std::size_t q = 0;
    auto move = [&](std::array<int, 4>& p, std::int64_t a) {
      p[0] -= static_cast<int>((a * (p[0] - b)) / kAlphaRadBias);
      p[1] -= static_cast<int>((a * (p[1] - g)) / kAlphaRadBias);
      p[2] -= static_cast<int>((a * (p[2] - r)) / kAlphaRadBias);
    };
    while (j < hi || k > lo) {
      const std::int64_t a = radPower[++q];
      if (j < hi) move(net_[j++], a);
      if (k > lo) move(net_[k--], a);
    }
  }

  int size_;
  std::vector<std::array<int, 4>> net_;  // blue, green, red, palette position
  std::vector<int> freq_;
  std::vector<int> bias_;
  std::array<int, 256> index_{};
  std::vector<std::uint8_t> cellReady_;  // 2 where a cell's candidates are listed
  std::vector<std::uint32_t> cellStart_;
  std::vector<Candidate> candidates_;
};

// ---------------------------------------------------------------------------------------------
// Variance-based box splitting over a 32 x 32 x 32 histogram.

constexpr int kLevels = 32;
using Histogram3 = std::vector<std::uint32_t>;  // index (r << 10) | (g << 5) | b

// Same 5-bit cells as NeuQuant::cellIndex but in red, green, blue order, matching the histogram
// layout.
constexpr int cellOf(int r, int g, int b) {
  return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
}

// lo, hi and mean are in 5-bit levels (0..32), not 8-bit values. hist holds per-channel counts for
// the pixels inside the box only. error is the box's summed squared deviation divided by the
// picture's pixel count.
struct Box {
  std::array<int, 3> lo{0, 0, 0};     // red, green, blue
  std::array<int, 3> hi{32, 32, 32};  // exclusive
  std::array<std::array<std::uint64_t, kLevels>, 3> hist{};
  std::uint64_t count = 0;
  std::array<double, 3> mean{};
  double error = 0;
};

class BoxSplitter {
 public:
  BoxSplitter(const Histogram3& histogram, std::uint64_t totalPixels)
      : h_(histogram), total_(static_cast<double>(totalPixels)) {}

  // Recounts a box's per-channel histograms from the 3-D histogram, shrinks its ranges to the
  // occupied levels and recomputes its statistics. False when the box holds no pixel.
  bool rebuild(Box& box) const {
    // Rows of the 3-D histogram run along blue, so each row's sum feeds the red and green
    // histograms once.
    for (auto& ch : box.hist) ch.fill(0);
    box.count = 0;
    for (int r = box.lo[0]; r < box.hi[0]; ++r) {
      for (int g = box.lo[1]; g < box.hi[1]; ++g) {
        const std::uint32_t* row = &h_[static_cast<std::size_t>((r << 10) | (g << 5))];
        std::uint64_t rowSum = 0;
        for (int b = box.lo[2]; b < box.hi[2]; ++b) {
          const std::uint32_t v = row[b];
          if (!v) continue;
          box.hist[2][b] += v;
          rowSum += v;
        }
        box.hist[0][r] += rowSum;
        box.hist[1][g] += rowSum;
        box.count += rowSum;
      }
    }
    if (box.count == 0) return false;
    for (int c = 0; c < 3; ++c) {
      int lo = box.lo[c];
      int hi = box.hi[c];
      while (lo < hi && box.hist[c][lo] == 0) ++lo;
      while (hi > lo && box.hist[c][hi - 1] == 0) --hi;
      box.lo[c] = lo;
      box.hi[c] = hi;
    }
    statistics(box);
    return true;
  }

  void statistics(Box& box) const {
    double sum = 0;
    const double count = static_cast<double>(box.count);
    for (int c = 0; c < 3; ++c) {
      double s1 = 0, s2 = 0;
      for (int k = box.lo[c]; k < box.hi[c]; ++k) {
        const double hk = static_cast<double>(box.hist[c][k]);
        s1 += k * hk;
        s2 += static_cast<double>(k) * k * hk;
      }
      const double m = s1 / count;
      box.mean[c] = m;
      // s2 - count * m^2 is the sum of squared deviations from the mean on this channel.
      sum += s2 - count * m * m;
    }
    // Dividing by the whole picture's pixel count rather than the box's makes errors comparable
    // between boxes of different sizes.
    box.error = sum / total_;
  }

  // Splits box along channel c into lower and upper; false when no split is possible.
  bool split(const Box& box, int c, Box& lower, Box& upper) const {
    const int lo = box.lo[c];
    const int hi = box.hi[c];
    if (hi <= lo + 1) return false;
    const double m = box.mean[c];
    const double total = static_cast<double>(box.count);
    // Candidate cut levels lie between the midpoint of lo and the mean and the midpoint of the
    // mean and hi: for lo 0, hi 32 and mean 10 that is levels 5 to 21.
    const int first = std::max(lo, roundEven((lo + m) / 2));
    const int last = std::min(hi - 1, roundEven((m + hi) / 2));
    std::uint64_t c1 = 0;
    for (int k = lo; k < first; ++k) c1 += box.hist[c][k];
    double t = 0;
    double bestScore = -1;
    int bestLevel = -1;
    for (int s = first; s <= last; ++s) {
      c1 += box.hist[c][s];
      t += s * static_cast<double>(box.hist[c][s]) / total;
      // Stops once the lower part would hold every pixel, because the upper part would then be
      // empty and the ratio would divide by zero.
      if (c1 == box.count) break;
      const double d = m - t;
      const double score = static_cast<double>(c1) / static_cast<double>(box.count - c1) * d * d;
      if (score > bestScore) {
        bestScore = score;
        bestLevel = s;
      }
    }
    if (bestLevel < 0) return false;
    lower = box;
    upper = box;
    lower.hi[c] = bestLevel + 1;
    upper.lo[c] = bestLevel + 1;
    // The lower box keeps levels up to and including bestLevel. Rebuilding shrinks both boxes to
    // their occupied levels.
    return rebuild(lower) && rebuild(upper);
  }

  std::vector<Box> run(int colours) const {
    std::vector<Box> boxes(1);
    // A histogram with no pixels yields no boxes, and so an empty palette.
    if (!rebuild(boxes[0])) return {};
    while (static_cast<int>(boxes.size()) < colours) {
      int pick = -1;
      // Takes the box with the largest positive error. A box with zero error (one occupied cell)
      // is never split.
      for (std::size_t i = 0; i < boxes.size(); ++i)
        if (boxes[i].error > 0 && (pick < 0 || boxes[i].error > boxes[pick].error))
          pick = static_cast<int>(i);
      if (pick < 0) break;
      Box bestLower, bestUpper;
      double bestSum = 0;
      bool found = false;
      // Tries a cut on each channel and keeps the pair with the smallest combined error.
      for (int c = 0; c < 3; ++c) {
        Box lower, upper;
        if (!split(boxes[pick], c, lower, upper)) continue;
        const double sum = lower.error + upper.error;
        if (!found || sum < bestSum) {
          found = true;
          bestSum = sum;
          bestLower = lower;
          bestUpper = upper;
        }
      }
      if (!found) {
        // A box that no channel can split gets error 0 so it is not picked again. The loop ends
        // when every box has error 0 or there are colours boxes.
        boxes[pick].error = 0;
        continue;
      }
      boxes[pick] = bestLower;
      boxes.push_back(bestUpper);
    }
    return boxes;
  }

 private:
  const Histogram3& h_;
  double total_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

int neuQuantSampleFactor(std::int64_t pixels, int quality) {
  // With automatic quality, the factor grows with size: 100000 pixels give (1300000 - 26000) /
  // 148000 + 2 = 10.6, rounded to 11, and about 1000000 pixels or more reach the cap of 30. The
  // min with 1e6 keeps the double in int range before rounding.
  if (quality < 0) {
    if (pixels < 2000) return 1;
    const double f = static_cast<double>(pixels * 13 - 26000) / 148000.0 + 2.0;
    return std::clamp(roundEven(std::min(f, 1e6)), 1, 30);
  }
  // Quality 100 gives 1 (every pixel), 50 gives 50 * 29 / 100 + 1 = 15, and 0 gives 30.
  quality = std::min(quality, 100);
  // trunc((100 - q) / 100 * 29) in exact integer arithmetic.
  return (100 - quality) * 29 / 100 + 1;
}

struct Quantizer::Impl {
  QuantizerKind kind = QuantizerKind::GreyRamp;
  int colours = 0;
  bool grey = false;
  std::vector<Rgb> palette;
  std::unordered_map<std::uint32_t, int> exact;  // colour key -> first position
  std::vector<std::uint16_t> table;              // box splitting: cell -> box
  std::unique_ptr<NeuQuant> net;

  // A grey ramp reads only red, because its pixels have equal channels: with 16 colours, red 200
  // gives 200 * 16 / 256 = 12. NeuQuant takes its channels in blue, green, red order.
  int indexOf(int r, int g, int b) const {
    switch (kind) {
      case QuantizerKind::GreyRamp:
        return r * colours / 256;
      case QuantizerKind::BoxSplit:
        return table[static_cast<std::size_t>(cellOf(r, g, b))];
      case QuantizerKind::NeuQuant:
        return net->lookup(b, g, r);
      case QuantizerKind::Exact:
      case QuantizerKind::OwnPalette: {
        auto it = exact.find(keyOf(r, g, b));
        return it == exact.end() ? -1 : it->second;
      }
    }
    return -1;
  }

  template <typename T>
  void indexRow(const std::uint8_t* p, int width, T* out) const {
    // Neighbouring pixels often repeat; reuse the last answer for an equal colour.
    std::uint32_t lastKey = 0xFFFFFFFF;
    int last = 0;
    for (int x = 0; x < width; ++x, p += 3) {
      const std::uint32_t key = keyOf(p[2], p[1], p[0]);
      if (key != lastKey) {
        lastKey = key;
        // A colour missing from an exact or own palette (-1) becomes index 0.
        last = std::max(indexOf(p[2], p[1], p[0]), 0);
      }
      out[x] = static_cast<T>(last);
    }
  }
};

namespace {

// Only the first three bytes of each 4-byte pixel are compared, so alpha does not count. A pf8p
// buffer is judged by its palette entries, not by its pixels.
bool isGreyBuffer(const ImageBuffer& image) {
  switch (image.pixelFormat()) {
    case pf8p:
      return std::all_of(image.palette().begin(), image.palette().end(),
                         [](const Rgb& c) { return c.r == c.g && c.g == c.b; });
    case pf24RGB:
      for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 3)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    case pfRGB48:
      for (int y = 0; y < image.height(); ++y) {
        const auto* p = reinterpret_cast<const std::uint16_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x, p += 3)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    case pfRGBA32:
      for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4)
          if (p[0] != p[1] || p[1] != p[2]) return false;
      }
      return true;
    case pfCMYK:
    case pfCIELab:
      return false;  // decided on their RGB reading
    default:
      return true;
  }
}

}  // namespace

Quantizer::Quantizer(const ImageBuffer& source, int colours) : impl_(std::make_unique<Impl>()) {
  if (colours < 1 || colours > 4096)
    throw Error("cannot reduce a picture to " + std::to_string(colours) + " colours");
  if (source.empty()) throw Error("cannot build a palette for an empty picture");
  Impl& q = *impl_;
  q.colours = colours;

  // A pf8p source keeps its own palette, truncated to colours entries, and never looks at pixels.
  if (source.pixelFormat() == pf8p) {
    q.grey = isGreyBuffer(source);
    q.kind = QuantizerKind::OwnPalette;
    const auto& own = source.palette();
    q.palette.assign(own.begin(), own.begin() + std::min<std::size_t>(own.size(), colours));
    // The first entry holding a colour answers for it.
    for (std::size_t i = q.palette.size(); i-- > 0;)
      q.exact[keyOf(q.palette[i].r, q.palette[i].g, q.palette[i].b)] = static_cast<int>(i);
    return;
  }

  // Colour formats other than 24-bit are read through their 24-bit form: a quantizer that
  // prepared nothing for them would leave every lookup undefined.
  ImageBuffer converted;
  const ImageBuffer* image = &source;
  q.grey = isGreyBuffer(source);
  // A grey source in any format stays as it is, because the ramp needs no pixel reads. Otherwise a
  // non-24-bit source is converted and tested for grey again.
  if (!q.grey && source.pixelFormat() != pf24RGB) {
    converted = convertTo(source, pf24RGB);
    image = &converted;
    q.grey = isGreyBuffer(converted);
  }
  if (q.grey) {
    q.kind = QuantizerKind::GreyRamp;
    q.palette.resize(colours);
    for (int i = 0; i < colours; ++i) {
      // Entry i is 256 * i / colours: with 4 colours the greys are 0, 64, 128 and 192.
      const auto v = static_cast<std::uint8_t>(256 * i / colours);
      q.palette[i] = Rgb{v, v, v};
    }
    return;
  }

  // Exact palette when the picture has at most N colours, in order of first appearance.
  {
    // 2^18 words of 64 bits give one bit for each of the 2^24 colours.
    std::vector<std::uint64_t> seen(1u << 18, 0);  // one bit per 24-bit colour
    bool tooMany = false;
    for (int y = 0; y < image->height() && !tooMany; ++y) {
      const std::uint8_t* p = image->scanLine(y);
      for (int x = 0; x < image->width(); ++x, p += 3) {
        const std::uint32_t key = keyOf(p[2], p[1], p[0]);
        std::uint64_t& word = seen[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        if (word & bit) continue;
        word |= bit;
        // Fails on the first new colour after colours are already stored: with 2 colours, a third
        // distinct colour sets tooMany.
        if (static_cast<int>(q.palette.size()) == colours) {
          tooMany = true;
          break;
        }
        q.exact.emplace(key, static_cast<int>(q.palette.size()));
        q.palette.push_back(Rgb{p[2], p[1], p[0]});
      }
    }
    if (!tooMany) {
      q.kind = QuantizerKind::Exact;
      return;
    }
    q.exact.clear();
    q.palette.clear();
  }

  const int method = quantizerSettings().method;
  // Method 0 forces NeuQuant and 1 forces box splitting. Any other value picks NeuQuant from 128
  // colours on.
  const bool useNeuQuant = method == 0 || (method != 1 && colours >= 128);
  if (useNeuQuant) {
    q.kind = QuantizerKind::NeuQuant;
    const std::int64_t pixels = static_cast<std::int64_t>(image->width()) * image->height();
    // The network has one neuron per colour, so it can have up to 4096, which the 16-bit Candidate
    // fields hold. The calls after learn must run in this order.
    q.net = std::make_unique<NeuQuant>(colours);
    q.net->learn(*image, neuQuantSampleFactor(pixels, quantizerSettings().neuQuantQuality));
    q.palette = q.net->unbias();
    q.net->buildIndex();
    q.net->buildCells(*image);
    return;
  }

  q.kind = QuantizerKind::BoxSplit;
  Histogram3 histogram(kLevels * kLevels * kLevels, 0);
  for (int y = 0; y < image->height(); ++y) {
    const std::uint8_t* p = image->scanLine(y);
    for (int x = 0; x < image->width(); ++x, p += 3) ++histogram[cellOf(p[2], p[1], p[0])];
  }
  const BoxSplitter splitter(histogram, static_cast<std::uint64_t>(image->width()) *
                                            static_cast<std::uint64_t>(image->height()));
  const std::vector<Box> boxes = splitter.run(colours);
  q.table.assign(histogram.size(), 0);
  q.palette.resize(boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    const Box& box = boxes[i];
    // Box means are in 5-bit levels, so multiplying by 8 returns to 8-bit values: mean 10.4 gives
    // 80.
    q.palette[i] = Rgb{static_cast<std::uint8_t>(roundEven(box.mean[0]) * 8),
                       static_cast<std::uint8_t>(roundEven(box.mean[1]) * 8),
                       static_cast<std::uint8_t>(roundEven(box.mean[2]) * 8)};
    // Boxes cover disjoint cells, so each occupied cell maps to exactly one box. Cells outside
    // every box keep index 0.
    for (int r = box.lo[0]; r < box.hi[0]; ++r)
      for (int g = box.lo[1]; g < box.hi[1]; ++g)
        for (int b = box.lo[2]; b < box.hi[2]; ++b)
          q.table[static_cast<std::size_t>((r << 10) | (g << 5) | b)] =
              static_cast<std::uint16_t>(i);
  }
}

// Defined here, where Impl is complete, as destroying the unique_ptr requires.
Quantizer::~Quantizer() = default;

const std::vector<Rgb>& Quantizer::palette() const {
  return impl_->palette;
}
bool Quantizer::isGrey() const {
  return impl_->grey;
}
QuantizerKind Quantizer::kind() const {
  return impl_->kind;
}

int Quantizer::IndexOf(Rgb colour) const {
  return impl_->indexOf(colour.r, colour.g, colour.b);
}

void Quantizer::indexRow(const std::uint8_t* bgr, int width, std::uint8_t* out) const {
  impl_->indexRow(bgr, width, out);
}
void Quantizer::indexRow(const std::uint8_t* bgr, int width, std::uint16_t* out) const {
  impl_->indexRow(bgr, width, out);
}

// Only exact and own palettes return -1, so only they fall back to the nearest-colour scan.
int Quantizer::nearestIndex(Rgb colour) const {
  const int i = IndexOf(colour);
  if (i >= 0) return i;
  return nearestPaletteIndex(impl_->palette, impl_->palette.size(), colour);
}

}  // namespace pelmora
