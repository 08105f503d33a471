#pragma once

#include <QRect>
#include <QSize>
#include <cstdint>

class QWidget;

namespace Ui {
class TForm1;
}

// The system's rounded multiply-divide: number * numerator / denominator with
// a 64-bit intermediate, halves rounded away from zero; -1 when the
// denominator is 0 or the result does not fit.
int MulDiv(int number, int numerator, int denominator);

// The inner geometry that gives a window whose inner area is `inner` and whose frame is
// `frame` the outer size `outer`, frame included, centred where its frame was. Where
// there is no frame (offscreen) inner and outer are one.
QRect InnerGeometryForOuterSize(const QRect& inner, const QRect& frame, QSize outer);

// The window's geometry from its design: the design font, the controls that
// follow the window's size, the smallest size that clips no control, and the
// scaling of the window, its controls and fonts when the screen's resolution
// changes.
class TWindowGeometry {
public:
    // The controls of `design`, set up on `window`.
    TWindowGeometry(QWidget& window, Ui::TForm1& design) : window_(window), design_(design) {}

    // The design's font, which is given in pixels, as a .ui file cannot say.
    void ApplyDesignFont();
    // Takes the layout as it is now as the one the window's size is followed
    // from, and the smallest size that goes with it.
    void Record();
    // The size below which a control would be clipped.
    QSize SmallestSize() const;
    // The design's size is the window's outer size: once the window is shown and its frame is
    // known, a window still at the design's inner size takes off the frame's margins.
    void FitFrameToDesignSize();
    // After a resize of the window: the scroll box takes what the window gains
    // or loses, the name field its width, and the counter row moves with the
    // scroll box's bottom edge. False, and nothing moved, while a display
    // change is scaling the controls.
    bool FollowWindowSize();
    // The primary screen went from `oldWidth` x `oldHeight` (both above 0) to
    // the new size: the window's outer size scales in each direction, and when
    // the width changed the controls and fonts scale by the widths.
    void ScaleToScreen(int oldWidth, int oldHeight, uint16_t newWidth, uint16_t newHeight);

private:
    void ScaleControls(int m, int d);

    QWidget& window_;
    Ui::TForm1& design_;
    bool scaling_ = false;  // a display change is scaling the controls
    // The controls that follow the window's size, as laid out at layoutSize_.
    QSize layoutSize_;
    QSize designSize_;  // the form's size as designed, frame included
    QRect scrollBoxAt_, nameAt_, counterAt_, infoAt_;
};
