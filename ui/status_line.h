// The status line: a sunken static text that, while an image goes out, fills
// from the left as far as the wire has carried it, so that a user sees how far
// the update is without reading page numbers. The text stays what the device
// code sets ("17 page").
#pragma once

#include <QLabel>
#include <optional>

namespace tolvarin::ui {

// The fill: the idle colour of the window's buttons.
inline constexpr QRgb kStatusFillColour = qRgb(150, 206, 235);

class StatusLine final : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

  // The part of the line filled, 0 to 1; nothing for no fill.
  void SetFill(std::optional<double> fraction);
  std::optional<double> Fill() const { return fill_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<double> fill_;
};

}  // namespace tolvarin::ui
