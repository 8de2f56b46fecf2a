#pragma once
// The soft shadow around a borderless window: a click-through translucent window placed 16
// pixels up and left of its form, 32 pixels larger, showing a blurred silhouette of the form
// that is fully transparent under the form itself.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace pelmora {

inline constexpr int kShadowMargin = 16;

// 32-bit pixels in the order blue, green, red, alpha, premultiplied; row after row.
struct ShadowBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
  std::uint8_t alphaAt(int x, int y) const {
    return bgra[(static_cast<std::size_t>(y) * width + x) * 4 + 3];
  }
};

// The shadow of a form of that size in colour (0xRRGGBB): the form's rectangle white on black
// at (16, 16), blurred in place with radius 1, 2 and 3 (each pixel the average of its four
// diagonal neighbours at that distance, clamped to the bitmap), the rectangle made black again,
// alpha taken from blue and the colour premultiplied by it.
ShadowBitmap computeShadowBitmap(int formWidth, int formHeight, std::uint32_t colour);
// Gives the shadow another colour without blurring again; the alpha stays as it is.
void recolourShadowBitmap(ShadowBitmap& bitmap, std::uint32_t colour);

// The shadow window of one form. It follows the form's moves and size changes, hides while the
// form is minimised, maximised or hidden, and lets every mouse click through.
class ShadowWindow : public QWidget {
  Q_OBJECT
 public:
  ShadowWindow();
  ~ShadowWindow() override;
  void attach(QWidget* form);
  void setShown(bool shown);
  void setColor(std::uint32_t colour);
  const ShadowBitmap& bitmap() const { return bitmap_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  QPointer<QWidget> form_;
  bool shown_ = false;
  bool dirty_ = true;
  std::uint32_t colour_ = 0;
  ShadowBitmap bitmap_;
};

}  // namespace pelmora
