#pragma once

#include <QImage>
#include <QWidget>

#include "Picture.h"
#include "Scatter.h"

// The picture view: the image control that holds the current picture and shows
// it at a scale, 100 % or fitted or zoomed, and that draws a run's cells while
// the picture itself stays untouched. The form decides the scale; the view
// takes its size from the picture times the scale (the design's AutoSize).

// The pixels a caller owns a copy of, ready to paint.
QImage ImageFromBitmap(const TBitmap& bitmap);
// Transparent pixels are shown over a checkerboard of light and darker grey squares of
// CheckerboardSquare pixels, as viewers show them.
constexpr int CheckerboardSquare = 8;
constexpr int CheckerboardShade(int x, int y) { return (x / CheckerboardSquare + y / CheckerboardSquare) % 2 ? 204 : 255; }
QImage ImageOverCheckerboard(const TBitmap& bitmap);
// A colour of this alpha laid over the checkerboard's square at picture pixel (x, y).
inline QRgb OverCheckerboard(int red, int green, int blue, int alpha, int x, int y) {
    const int back = CheckerboardShade(x, y);
    const auto over = [&](int c) { return (c * alpha + back * (255 - alpha) + 127) / 255; };
    return qRgb(over(red), over(green), over(blue));
}
// The bitmap's pixels with their alpha where a 32-bit bitmap has it, for other programs.
QImage ImageWithAlpha(const TBitmap& bitmap);
// A 32-bit bitmap of the image's pixels, alpha kept; 24-bit where the image has no alpha.
TBitmap BitmapFromImage(const QImage& image);

class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    TPicture& Picture() { return picture_; }
    // The Bitmap the canvas draws on: a blank one of the control's size when
    // the picture is empty; raises for pictures that are not Bitmaps.
    TBitmap& CanvasBitmap() { return picture_.CanvasBitmap(width(), height()); }
    // Call after the picture changed: redraws it and applies AutoSize.
    void PictureChanged();
    // Takes the picture's size times the scale when it has a size.
    void ApplyAutoSize();
    // The picture's own size; empty when it has none.
    QSize PictureSize() const;
    // The picture at 100 %.
    const QImage& ShownImage() const { return shown_; }
    // Screen pixels per picture pixel; 1 until the form sets another.
    double Scale() const { return scale_; }
    void SetScale(double scale);
    // Shows the grid's cells in the visible area (in the control's own
    // coordinates) instead of the picture's pixels, until the next
    // PictureChanged; the picture itself is untouched. A reduced picture
    // shows one cell per screen pixel; a picture with alpha shows its cells
    // over the checkerboard, as it is shown still.
    void ShowGridArea(const TPixelGrid& grid, const QRect& visible);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The picture smoothly reduced to the control's size, made when first painted.
    QImage& Reduced();

    TPicture picture_;
    QImage shown_;
    QImage reduced_;
    double scale_ = 1;
    bool alpha_ = false;  // the picture is shown over the checkerboard
};
