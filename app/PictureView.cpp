/*
 * Converts bitmaps to and from Qt images and paints the current picture at a scale. PictureChanged
 * renders the picture into shown_ at full size, and Reduced derives a control-sized copy from it
 * for scales below 1; paintEvent draws from one or the other. ShowGridArea writes a run's cells
 * straight into whichever of the two is being painted and leaves picture_ alone, so the cells last
 * until that image is rebuilt.
 */
#include "PictureView.h"

#include "Transparency.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

QImage ImageFromBitmap(const TBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) return image;  // nothing to show, or more than Qt can hold
    std::vector<TColor> colors(static_cast<size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.GetRowColors(y, colors);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (size_t x = 0; x < colors.size(); ++x)
            line[x] = qRgb(GetRValue(colors[x]), GetGValue(colors[x]), GetBValue(colors[x]));
    }
    return image;
}

QImage ImageWithAlpha(const TBitmap& bitmap) {
    // Only 32-bit rows have the four bytes per pixel that the loop below steps over.
    if (bitmap.PixelFormat() != TPixelFormat::pf32bit) return ImageFromBitmap(bitmap);
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_ARGB32);
    if (image.isNull()) return image;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);  // blue, green, red, alpha
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x, row += 4) line[x] = qRgba(row[2], row[1], row[0], row[3]);
    }
    return image;
}

TBitmap BitmapFromImage(const QImage& source) {
    // The format decides, not the pixels: an ARGB32 image that is opaque throughout still gives a
    // 32-bit bitmap. After the conversion each source pixel is one QRgb, whatever the image held
    // before.
    const bool alpha = source.hasAlphaChannel();
    const QImage image = source.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    TBitmap bitmap;
    bitmap.SetPixelFormat(alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
    bitmap.SetSize(image.width(), image.height());
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < image.width(); ++x) {
            *row++ = static_cast<uint8_t>(qBlue(line[x]));
            *row++ = static_cast<uint8_t>(qGreen(line[x]));
            *row++ = static_cast<uint8_t>(qRed(line[x]));
            if (alpha) *row++ = static_cast<uint8_t>(qAlpha(line[x]));
        }
    }
    if (alpha) bitmap.Metadata().HasAlpha = true;
    return bitmap;
}

// The bitmap must be 32-bit, since rows are read four bytes per pixel without a check. The squares
// are counted in picture pixels, so they grow with the picture when it is enlarged. Black at alpha
// 128 on a 255 square gives (0 + 255 * 127 + 127) / 255 = 127.
QImage ImageOverCheckerboard(const TBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) return image;
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* row = bitmap.ScanLine(y);  // blue, green, red, alpha
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < bitmap.Width(); ++x, row += 4) line[x] = OverCheckerboard(row[2], row[1], row[0], row[3], x, y);
    }
    return image;
}

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::PictureChanged() {
    const TBitmap* shown = picture_.DisplayBitmap();
    // ShowGridArea reads this flag later, so that a run's cells are blended the same way as the
    // still picture.
    alpha_ = shown && UsesAlpha(*shown);
    shown_ = !shown ? QImage() : alpha_ ? ImageOverCheckerboard(*shown) : ImageFromBitmap(*shown);
    reduced_ = QImage();
    ApplyAutoSize();
    update();
}

QSize TImage::PictureSize() const {
    const TGraphic* graphic = picture_.Graphic();
    return graphic && !graphic->Empty() ? QSize(graphic->Width(), graphic->Height()) : QSize();
}

void TImage::ApplyAutoSize() {
    const QSize size = PictureSize();
    if (size.isEmpty()) return;
    // A thin picture never shrinks to nothing: 1000 x 2 at 0.1 rounds to 100 x 0 and is held at
    // 100 x 1.
    resize(std::max(1, static_cast<int>(std::lround(size.width() * scale_))),
           std::max(1, static_cast<int>(std::lround(size.height() * scale_))));
}

void TImage::SetScale(double scale) {
    // An unchanged scale keeps the reduced copy, along with any cells a run has drawn into it.
    if (scale == scale_) return;
    scale_ = scale;
    reduced_ = QImage();
    ApplyAutoSize();
    update();
}

namespace {

// A run's cell as the live view shows it at picture pixel (x, y): a 32-bit picture's alpha
// rides in the cell's top byte.
QRgb ShownCell(TColor cell, bool alpha, int x, int y) {
    if (!alpha) return qRgb(GetRValue(cell), GetGValue(cell), GetBValue(cell));
    return OverCheckerboard(GetRValue(cell), GetGValue(cell), GetBValue(cell), static_cast<int>(cell >> 24), x, y);
}

}  // namespace

QImage& TImage::Reduced() {
    // Rebuilt only when the size differs or the copy was dropped. Cells written by ShowGridArea
    // keep the size, so the repaint that follows shows them instead of scaling the picture again.
    if (reduced_.size() != size() && !shown_.isNull())
        reduced_ = shown_.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reduced_;
}

void TImage::ShowGridArea(const TPixelGrid& grid, const QRect& visible) {
    // The grid's coordinates index shown_ directly and its lines are written as 32-bit pixels, so
    // both size and format must match.
    if (shown_.size() != QSize(grid.Width(), grid.Height()) || shown_.format() != QImage::Format_RGB32) return;
    // Both corners are inclusive: at scale 2, screen columns 5 to 9 come from picture columns 2 to
    // 4.
    if (scale_ >= 1) {
        // The picture pixels under the visible area, which painting then enlarges.
        const QRect source =
            QRect(QPoint(static_cast<int>(visible.left() / scale_), static_cast<int>(visible.top() / scale_)),
                  QPoint(static_cast<int>(visible.right() / scale_), static_cast<int>(visible.bottom() / scale_))) &
            shown_.rect();
        if (source.isEmpty()) return;
        if (alpha_) {
            for (int y = source.top(); y <= source.bottom(); ++y) {
                auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
                for (int x = source.left(); x <= source.right(); ++x) line[x] = ShownCell(grid.At(x, y), true, x, y);
            }
        } else {  // the grid's own reading, quicker than a cell at a time
            // The destination starts at the area's top left pixel, and the stride is passed in
            // pixels, not bytes.
            auto* first = reinterpret_cast<uint32_t*>(shown_.scanLine(source.top())) + source.left();
            grid.ReadArea(source.left(), source.top(), source.width(), source.height(), first,
                          static_cast<size_t>(shown_.bytesPerLine()) / sizeof(uint32_t));
        }
        repaint(visible);
        return;
    }
    // Reduced: the cell under each screen pixel's centre, so that a frame costs
    // what the screen shows, not what the picture holds.
    QImage& screen = Reduced();
    const QRect part = visible & screen.rect();
    if (part.isEmpty()) return;
    std::vector<int> columns(static_cast<size_t>(part.width()));
    // The columns are worked out once and serve every row. At scale 0.5 a picture 3 wide is shown
    // 2 wide: x = 0 takes column 1, while x = 1 gives 1.5 / 0.5 = 3, past the end, and is held at
    // 2.
    for (int x = part.left(); x <= part.right(); ++x)
        columns[static_cast<size_t>(x - part.left())] =
            std::min(grid.Width() - 1, static_cast<int>((x + 0.5) / scale_));
    for (int y = part.top(); y <= part.bottom(); ++y) {
        const int row = std::min(grid.Height() - 1, static_cast<int>((y + 0.5) / scale_));
        auto* line = reinterpret_cast<QRgb*>(screen.scanLine(y)) + part.left();
        for (const int column : columns) *line++ = ShownCell(grid.At(column, row), alpha_, column, row);
    }
    repaint(part);
}

void TImage::paintEvent(QPaintEvent* event) {
    if (shown_.isNull()) return;
    QPainter painter(this);
    const QRect area = event->rect();
    if (scale_ == 1) {
        painter.drawImage(area, shown_, area);
    } else if (scale_ < 1) {
        painter.drawImage(area, Reduced(), area);
    } else {
        // Enlarged pixels stay sharp squares.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // The whole picture is mapped to the whole control even for a partial repaint, so pixel
        // edges fall in the same place each time; the painter clips to the exposed area.
        painter.drawImage(QRectF(rect()), shown_, QRectF(shown_.rect()));
    }
}
