/*
 * Keeps the window's layout right as the user resizes it and as the screen's resolution changes.
 * Record takes the current window size and control rectangles as a base, and FollowWindowSize
 * places the stretching controls by how far the window has moved from that base. ScaleToScreen
 * instead resizes the window and its controls in proportion to the screen, then records the result
 * as the new base. Record must therefore run before the other layout steps, and a flag holds
 * FollowWindowSize off while scaling is under way.
 */
#include "WindowGeometry.h"

#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "ScatterRuns.h"
#include "ui_Unit1.h"

namespace {

constexpr char DesignFontFamily[] = "MS Sans Serif";
constexpr int DesignFontPixels = 11;
// The design's fonts are sized at 96 pixels per inch whatever the screen says.
constexpr int DesignPixelsPerInch = 96;
constexpr int PointsPerInch = 72;
// The scroll box never gets smaller than this, either way.
constexpr int SmallestScrollBox = 64;

// newScreen * length / oldScreen: the product wraps as a 32-bit integer, the
// floating quotient rounds half to even (the default rounding mode).
int ScaledWindowLength(uint16_t newScreen, int length, int oldScreen) {
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(newScreen) * static_cast<uint32_t>(length));
    const double quotient = std::nearbyint(static_cast<double>(product) / oldScreen);
    // A product that wrapped to a negative number ends as 0, and the upper bound is the largest
    // size Qt allows a widget.
    return static_cast<int>(std::clamp(quotient, 0.0, static_cast<double>(QWIDGETSIZE_MAX)));
}

}  // namespace

// Rounds half away from zero by adding half the divisor to the magnitude and putting the sign back
// last: 6 * 96 / 72 gives (576 + 36) / 72 = 8. A zero denominator or a result beyond int gives -1.
int MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const int64_t product = int64_t{number} * numerator;
    const int64_t divisor = std::llabs(int64_t{denominator});
    const int64_t magnitude = (std::llabs(product) + divisor / 2) / divisor;
    const int64_t result = (product < 0) != (denominator < 0) ? -magnitude : magnitude;
    return result < INT_MIN || result > INT_MAX ? -1 : static_cast<int>(result);
}

// Takes the frame's thickness on each side from the two rectangles, centres the new outer size on
// the old frame and strips that thickness off again. A 600 wide outer size with 4 pixel borders
// leaves 592 inside.
QRect InnerGeometryForOuterSize(const QRect& inner, const QRect& frame, QSize outer) {
    const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                           frame.bottom() - inner.bottom());
    QRect outerGeometry(QPoint(0, 0), outer);
    outerGeometry.moveCenter(frame.center());
    return outerGeometry.marginsRemoved(margins);
}

void TWindowGeometry::FitFrameToDesignSize() {
    const QRect frame = window_.frameGeometry();
    // Acts only while the inside still has the design size, so once the window has shrunk a second
    // call changes nothing.
    if (window_.size() != designSize_ || frame.size() == window_.size()) return;
    window_.setGeometry(InnerGeometryForOuterSize(window_.geometry(), frame, designSize_));
}

void TWindowGeometry::ApplyDesignFont() {
    QFont designFont(QString::fromUtf8(DesignFontFamily));
    designFont.setStyleHint(QFont::SansSerif);
    // The size must be set in pixels, because ScaleControls reads pixelSize(), which is -1 for a
    // font set in points.
    designFont.setPixelSize(DesignFontPixels);
    window_.setFont(designFont);
    design_.File_name_Edit->setFont(designFont);
}

void TWindowGeometry::Record() {
    layoutSize_ = window_.size();
    // Only the first call sets the design size; later ones move the layout base alone.
    if (designSize_.isEmpty()) designSize_ = layoutSize_;
    scrollBoxAt_ = design_.ScrollBox1->geometry();
    nameAt_ = design_.File_name_Edit->geometry();
    counterAt_ = design_.SwapCount_Label->geometry();
    infoAt_ = design_.PictureInfo_Label->geometry();
    // Comes last, since SmallestSize works from the rectangles recorded above.
    window_.setMinimumSize(SmallestSize());
}

QSize TWindowGeometry::SmallestSize() const {
    const Ui::TForm1& d = design_;
    const int margin = d.Open_Button->x();
    const QWidget* const fixedControls[] = {d.Go_to_Site_Label, d.send_e_mail_Label, d.Open_Button,
                                            d.save_Button,      d.begin_Button,      d.Stop_Button,
                                            d.Undo_Button,      d.LiveView_CheckBox, d.Fit_CheckBox,
                                            d.Film_Button};
    QRect fixed;
    for (const QWidget* control : fixedControls) fixed |= control->geometry();
    // The counter keeps room for a long run's count and rate.
    const int counterText = d.SwapCount_Label->fontMetrics().horizontalAdvance(SwapProgressText(9999999999, 999e6));
    // The counter and scroll box stretch with the window, so their limits are the layout width
    // less their own width plus the least they need: 700 - 200 + 150 = 650.
    const int width = std::max({fixed.right() + 1 + margin, layoutSize_.width() - counterAt_.width() + counterText,
                                layoutSize_.width() - scrollBoxAt_.width() + SmallestScrollBox});
    const int height =
        std::max(fixed.bottom() + 1 + margin, layoutSize_.height() - scrollBoxAt_.height() + SmallestScrollBox);
    return {width, height};
}

bool TWindowGeometry::FollowWindowSize() {
    if (scaling_) return false;
    // Measured from the recorded layout, not the last size, so repeated resizes add up no rounding
    // or drift; it is negative when the window shrinks.
    const QSize grown = window_.size() - layoutSize_;
    design_.ScrollBox1->setGeometry(scrollBoxAt_.adjusted(0, 0, grown.width(), grown.height()));
    design_.File_name_Edit->setGeometry(nameAt_.adjusted(0, 0, grown.width(), 0));
    design_.SwapCount_Label->setGeometry(counterAt_.translated(0, grown.height()).adjusted(0, 0, grown.width(), 0));
    design_.PictureInfo_Label->setGeometry(infoAt_.translated(grown.width(), grown.height()));
    return true;
}

void TWindowGeometry::ScaleToScreen(int oldWidth, int oldHeight, uint16_t newWidth, uint16_t newHeight) {
    const QRect outer = window_.frameGeometry();
    const QSize frame = outer.size() - window_.size();
    // The controls scale from where they are, not from where the new size would put them.
    scaling_ = true;
    const auto scaled = qScopeGuard([this] {
        scaling_ = false;
        Record();
    });
    // The old minimum would otherwise stop the window from shrinking to a smaller screen.
    window_.setMinimumSize(0, 0);
    // The outer size scales but the frame keeps its thickness: 608 outside with 8 of frame, from
    // 1024 to 800, gives 475 - 8 = 467.
    window_.resize(ScaledWindowLength(newWidth, outer.width(), oldWidth) - frame.width(),
                   ScaledWindowLength(newHeight, outer.height(), oldHeight) - frame.height());
    // Controls and fonts follow the width ratio on both axes, so a change of height alone resizes
    // only the window.
    if (newWidth != oldWidth) ScaleControls(newWidth, oldWidth);
}

void TWindowGeometry::ScaleControls(int m, int d) {
    Ui::TForm1& c = design_;
    // Scrolling shifts the picture's position inside the box, and that offset would be scaled as
    // if it were part of the layout.
    c.ScrollBox1->horizontalScrollBar()->setValue(0);
    c.ScrollBox1->verticalScrollBar()->setValue(0);
    QWidget* const controls[] = {
        c.Go_to_Site_Label,  c.send_e_mail_Label, c.File_name_Edit, c.Open_Button, c.save_Button,
        c.begin_Button,      c.Stop_Button,       c.Undo_Button,    c.ScrollBox1,  c.SwapCount_Label,
        c.PictureInfo_Label, c.LiveView_CheckBox, c.Fit_CheckBox,   c.Film_Button, c.Image1};
    for (QWidget* control : controls) {
        const QRect bounds = control->geometry();
        const int left = MulDiv(bounds.x(), m, d);
        const int top = MulDiv(bounds.y(), m, d);
        // Edges are scaled rather than sizes, so controls that touch still touch: x 10 and width
        // 75 at 800/1024 run from 8 to 66, and a neighbour at 85 also starts at 66.
        const int right = MulDiv(bounds.x() + bounds.width(), m, d);
        const int bottom = MulDiv(bounds.y() + bounds.height(), m, d);
        control->setGeometry(left, top, right - left, bottom - top);
    }
    c.Image1->ApplyAutoSize();
    // Fonts scale by their point size, as the design's fonts do: 11 px is 8 pt,
    // which at 800/1024 becomes 6 pt, 8 px (the pixel height alone would give 9).
    for (QWidget* owner : {&window_, static_cast<QWidget*>(c.File_name_Edit)}) {
        QFont scaled = owner->font();
        const int points = MulDiv(MulDiv(scaled.pixelSize(), PointsPerInch, DesignPixelsPerInch), m, d);
        // Qt needs a pixel size above zero, hence the floor of 1.
        scaled.setPixelSize(std::max(1, MulDiv(points, DesignPixelsPerInch, PointsPerInch)));
        owner->setFont(scaled);
    }
}
