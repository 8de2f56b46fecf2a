#pragma once
// The text watermark editor: a canvas of chosen size, colour and background opacity on which
// the user places text boxes, each with its own font, size, colour, style, angle and shadow.
// OK renders the canvas into an image with alpha; the canvas is kept in Temp/Wobj.w so that the
// next use opens with the same texts. The canvas view takes the room the dialog gains; Enter
// presses OK and Escape cancels.

#include <QGraphicsView>
#include <filesystem>
#include <functional>
#include <vector>

#include "app/shell/frameless_dialog.h"
#include "app/watermark/text_canvas.h"
#include "settings/app_folders.h"

class QCheckBox;
class QFontComboBox;
class QGraphicsRectItem;
class QSpinBox;
class QToolButton;

namespace pelmora {

class ColorComboBox;
class UiServices;

// The canvas view: white around the canvas, a chessboard under it, a click that places a new
// box while placing is armed, and the editing keys while no box text is being edited; Escape
// ends the editing of a text (and only then, cancels the dialog).
class CanvasView : public QGraphicsView {
  Q_OBJECT
 public:
  CanvasView(QGraphicsScene* scene, QWidget* parent);
  void setCanvasRect(const QRectF& rect);
  void setPlacing(bool on);
  bool placing() const { return placing_; }
  // Answers a key pressed while no text is being edited; true when it was used.
  std::function<bool(int key)> onKey;

 signals:
  void placeRequested(QPointF scenePos);

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QBrush chess_;
  QRectF canvas_;
  bool placing_ = false;
};

class TextWatermarkEditor : public FramelessDialog {
  Q_OBJECT
 public:
  // folders: the language files, and the scratch folder that keeps the editor state between
  // uses.
  TextWatermarkEditor(QWidget* parent, UiServices& services, AppFolders folders);
  ~TextWatermarkEditor() override;

  // The language's font and texts, then the title (the caller's words for this use).
  void applyLanguage(const QString& language, const QString& title);
  // A new canvas: width x height, white, transparent, no boxes; new text comes in black.
  void newCanvas(int width, int height);
  // The canvas of a state record, with its last text box selected.
  void loadCanvas(const TextCanvasState& canvas);
  TextCanvasState canvasState() const;

  // The boxes in canvas order (the order they are drawn in).
  const std::vector<TextBoxItem*>& textBoxes() const { return boxes_; }
  std::vector<TextBoxItem*> selectedBoxes() const;
  CanvasView* view() const { return view_; }
  double zoom() const { return zoom_; }

  // The OK step: false (target untouched, nothing saved) when the canvas would be invisible;
  // otherwise saves the state when Temp/ exists, renders into target and returns true.
  bool renderTextWatermark(QImage& target);

 private:
  void onAddClicked(bool down);
  void onCanvasPlaceRequested(QPointF scenePos);
  void onCanvasSelectionChanged();
  bool onCanvasKey(int key);
  void onFontChanged(QObject* sender);
  void onWidthChanged();
  void onColorClicked();
  void onFitClicked();
  void setZoom(double zoom);
  void onOkClicked();
  void clearBoxes();
  TextBoxItem* addBox(const TextBoxState& state);
  TextBoxState toolbarBox() const;
  void refillBackground();
  void showCanvasState();
  void showPanelColor();

  UiServices& services_;
  AppFolders folders_;
  QGraphicsScene* scene_;
  CanvasView* view_;
  QGraphicsRectItem* background_;
  std::vector<TextBoxItem*> boxes_;
  QColor backgroundColor_ = Qt::white;
  double zoom_ = 1.0;
  bool updating_ = false;

  QToolButton* btnAdd_;
  QFontComboBox* fontName_;
  QSpinBox* fontSize_;
  ColorComboBox* fontColor_;
  QToolButton* btnBold_;
  QToolButton* btnItalic_;
  QToolButton* btnUnderline_;
  QSpinBox* angle_;
  QCheckBox* shadow_;
  QSpinBox* canvasWidth_;
  QSpinBox* canvasHeight_;
  QSpinBox* canvasOpacity_;
  QToolButton* panelColor_;
};

// Runs the editor: the state of Wobj.w in the scratch folder when it can be read, else a new
// canvas of defaultWidth x defaultHeight. True when OK wrote a new watermark image into target.
bool editTextWatermark(QWidget* parent, UiServices& services, const QString& language,
                       const AppFolders& folders, const QString& title, int defaultWidth,
                       int defaultHeight, QImage& target);

}  // namespace pelmora
