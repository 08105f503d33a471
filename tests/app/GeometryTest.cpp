// The window's geometry: the controls that follow its size, its smallest size,
// and the scaling of window, controls and fonts when the screen changes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <climits>
#include <cmath>

#include "WindowFixture.h"
#include "WindowGeometry.h"

namespace {

// Half to even, written out: the window's own rounding goes through the FPU mode.
int RoundHalfEven(double value) {
    // std::floor goes towards minus infinity, so the fraction lies from 0 up to but not including
    // 1 for negative values too: -2.5 gives lower -3 and fraction 0.5, and since -3 is odd the
    // result is -2.
    const double lower = std::floor(value);
    const double fraction = value - lower;
    if (fraction > 0.5) return static_cast<int>(lower) + 1;
    if (fraction < 0.5) return static_cast<int>(lower);
    // An exact half picks the even neighbour: 1066.5 becomes 1066, while 1.5 has the odd lower 1
    // and becomes 2.
    return static_cast<int>(lower) % 2 == 0 ? static_cast<int>(lower) : static_cast<int>(lower) + 1;
}

// Halves away from zero, as the system's multiply-divide rounds.
int ScaleEdge(int edge, int m, int d) { return static_cast<int>(std::round(static_cast<double>(edge) * m / d)); }

// Scales the edges and takes the size as their difference, so controls that share an edge still
// share it afterwards. At 800/1024 a box with x 8 and width 689 gets the edges 6 and 545, so width
// 539, where scaling 689 alone would give 538. The far edge is x + width because QRect::right() is
// one less.
QRect ScaleRect(const QRect& r, int m, int d) {
    const int left = ScaleEdge(r.x(), m, d), top = ScaleEdge(r.y(), m, d);
    return QRect(left, top, ScaleEdge(r.x() + r.width(), m, d) - left, ScaleEdge(r.y() + r.height(), m, d) - top);
}

}  // namespace

// Compares the geometry that form_, the fixture's window, has reached with numbers worked out
// here. QObject has to stay the first base, as moc requires.
class GeometryTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private:
    // The controls that must neither move nor grow with the window. They are read from form_ at
    // each call, because a test may put another window there.
    QList<QWidget*> LeftColumn() {
        return {form_->Open_Button, form_->save_Button,       form_->begin_Button, form_->Stop_Button,
                form_->Undo_Button, form_->LiveView_CheckBox, form_->Fit_CheckBox};
    }

    // The controls checked across a display change. Their order must not vary between calls: that
    // test pairs the geometry saved before the change with the control at the same index.
    QList<QWidget*> Controls() {
        return {form_->Go_to_Site_Label, form_->send_e_mail_Label, form_->File_name_Edit, form_->Open_Button,
                form_->save_Button,      form_->begin_Button,      form_->Stop_Button,    form_->ScrollBox1};
    }

private slots:
    void initTestCase() { InitTestCase(); }
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // ---- Window size ---------------------------------------------------------------------------

    void placeSizeAndMaximisedStateAreKeptBetweenStarts() {
        ShowUnfolded();
        const QRect available = form_->screen()->availableGeometry();
        // Differs from the design's 711 x 482 and sits away from the screen's corner, so that a
        // window at its default size cannot pass for a restored one.
        const QRect moved(available.left() + 20, available.top() + 25, 740, 520);
        form_->setGeometry(moved);
        QTRY_COMPARE(form_->geometry(), moved);
        form_->close();

        // make_unique builds the second window before the assignment destroys the first, so the
        // placement has to be stored by the time close() is done; the destructor would be too
        // late.
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        QTRY_COMPARE(form_->geometry(), moved);
        form_->showMaximized();
        QTRY_VERIFY(form_->isMaximized());
        form_->close();

        form_ = std::make_unique<TForm1>();
        form_->show();
        QTRY_VERIFY(form_->isMaximized());
        // Closed while maximised, the window must still remember the rectangle it returns to, not
        // the maximised one.
        QCOMPARE(form_->normalGeometry(), moved);
    }

    void controlsFollowTheWindowSizeDownToTheSmallest() {
        ShowUnfolded();
        QList<QRect> left;
        for (QWidget* w : LeftColumn()) left << w->geometry();
        form_->resize(1100, 800);
        // The window grew from 711 x 482 by 389 and 318. The scroll box takes both, the file name
        // only the width, and the swap counter moves down by 318.
        QTRY_COMPARE(form_->ScrollBox1->geometry(), QRect(96, 48, 597 + 389, 385 + 318));
        QCOMPARE(form_->File_name_Edit->geometry(), QRect(8, 24, 689 + 389, 21));
        QCOMPARE(form_->SwapCount_Label->y(), 440 + 318);
        QCOMPARE(form_->PictureInfo_Label->geometry().right(), form_->ScrollBox1->geometry().right());
        for (qsizetype i = 0; i < left.size(); ++i) QCOMPARE(LeftColumn()[i]->geometry(), left[i]);

        // Asks for less than the window allows. Qt holds a resize to the minimum size, and the
        // check that both sides exceed 400 and 250 shows that both were held.
        form_->resize(400, 250);
        QTRY_COMPARE(form_->size(), form_->minimumSize());
        QVERIFY(form_->width() > 400 && form_->height() > 250);
        QWidget* const labels[] = {form_->Go_to_Site_Label, form_->send_e_mail_Label};
        for (QWidget* control :
             Controls() + LeftColumn() + QList<QWidget*>{form_->SwapCount_Label, form_->PictureInfo_Label})
            QVERIFY2(form_->rect().contains(control->geometry()), qPrintable(control->objectName()));
        for (QWidget* label : labels) QVERIFY(label->width() >= label->sizeHint().width());
        QVERIFY(form_->ScrollBox1->width() >= 64 && form_->ScrollBox1->height() >= 64);
        // Back at the design's size, the design's geometry.
        form_->resize(711, 482);
        // Coming back from the smallest size must leave no remainder: the geometry depends on the
        // present size, not on the way there.
        QTRY_COMPARE(form_->ScrollBox1->geometry(), QRect(96, 48, 597, 385));
        QCOMPARE(form_->File_name_Edit->geometry(), QRect(8, 24, 689, 21));
    }

    // ---- The design size, frame included ---------------------------------------------------

    void designSizeIsTheOuterSize_data() {
        QTest::addColumn<QRect>("inner");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("expected");
        // A title bar of 30 and borders of 2: the inner area loses them and the frame keeps its middle.
        QTest::newRow("title bar and borders") << QRect(102, 130, 711, 482) << QRect(100, 100, 715, 514)
                                               << QRect(104, 146, 707, 450);
        // All margins are 0 and the size is already right, so the rectangle must come back
        // untouched.
        QTest::newRow("no frame (offscreen)") << QRect(40, 50, 711, 482) << QRect(40, 50, 711, 482)
                                              << QRect(40, 50, 711, 482);
    }
    void designSizeIsTheOuterSize() {
        QFETCH(QRect, inner);
        QFETCH(QRect, frame);
        QFETCH(QRect, expected);
        // In the framed row the margins are 2 left, 30 top, 2 right and 2 bottom, so an outer 711
        // x 482 leaves 707 x 450 inside. Kept on the old middle, the outer left goes from 100 to
        // 102 and the top from 100 to 116; adding the margins gives 104 and 146.
        const QRect fitted = InnerGeometryForOuterSize(inner, frame, QSize(711, 482));
        QCOMPARE(fitted, expected);
        // The frame around it, margins as before, is the design's size.
        const QRect around = fitted.marginsAdded(QMargins(inner.left() - frame.left(), inner.top() - frame.top(),
                                                          frame.right() - inner.right(), frame.bottom() - inner.bottom()));
        QCOMPARE(around.size(), QSize(711, 482));
        QCOMPARE(around.center(), frame.center());
    }

    // ---- Display changes -----------------------------------------------------------------------

    void displayChangeScalesTheWindow_data() {
        QTest::addColumn<int>("lastWidth");
        QTest::addColumn<int>("lastHeight");
        QTest::addColumn<int>("newWidth");
        QTest::addColumn<int>("newHeight");
        QTest::newRow("1024x768 to 800x600") << 1024 << 768 << 800 << 600;
        QTest::newRow("halves go to even") << 1024 << 768 << 1536 << 192;
        QTest::newRow("same resolution") << 1024 << 768 << 1024 << 768;
        // Only the width decides whether the controls scale: here the rule halves the window's
        // height, while the controls and the font are not scaled.
        QTest::newRow("same width, other height") << 800 << 600 << 800 << 300;
    }
    void displayChangeScalesTheWindow() {
        QFETCH(int, lastWidth);
        QFETCH(int, lastHeight);
        QFETCH(int, newWidth);
        QFETCH(int, newHeight);
        Open(WritePicture("large.bmp", MakeBitmap(900, 700)));
        ShowUnfolded();
        form_->ScrollBox1->horizontalScrollBar()->setValue(50);
        // setValue holds a value to the bar's range, so this makes sure that the picture is wide
        // enough to scroll; otherwise the later check for 0 would prove nothing.
        QCOMPARE(form_->ScrollBox1->horizontalScrollBar()->value(), 50);
        form_->LastScreenWidth = lastWidth;
        form_->LastScreenHeight = lastHeight;
        QList<QRect> before;
        for (QWidget* control : Controls()) before << control->geometry();
        // The rule works on the outer size, frame included.
        const QSize window = form_->frameGeometry().size();

        form_->WMDisplayChange(static_cast<uint16_t>(newWidth), static_cast<uint16_t>(newHeight));

        // Never smaller than what shows every control whole: what the smallest
        // size adds goes to the scroll box, as any growth of the window does.
        const QSize frame = form_->frameGeometry().size() - form_->size();
        // Each side has its own ratio. For a frameless 711 x 482 window the second row gives 711 *
        // 1.5 = 1066.5, so 1066, and 482 * 0.25 = 120.5, so 120, which the minimum height then
        // replaces.
        const QSize rule(RoundHalfEven(double(newWidth) * window.width() / lastWidth),
                         RoundHalfEven(double(newHeight) * window.height() / lastHeight));
        QCOMPARE(form_->frameGeometry().size(), rule.expandedTo(form_->minimumSize() + frame));
        const QSize added = form_->frameGeometry().size() - rule;
        const bool scaled = newWidth != lastWidth;
        const QList<QWidget*> controls = Controls();
        for (qsizetype i = 0; i < controls.size(); ++i) {
            // Both axes use the width's ratio, even where the window's height follows another one.
            QRect expected = scaled ? ScaleRect(before[i], newWidth, lastWidth) : before[i];
            if (controls[i] == form_->ScrollBox1) expected.adjust(0, 0, added.width(), added.height());
            if (controls[i] == form_->File_name_Edit) expected.adjust(0, 0, added.width(), 0);
            QCOMPARE(controls[i]->geometry(), expected);
        }
        // The point size scales, read at the design's 96 pixels per inch: 11 px is 8 pt.
        const int designPoints = ScaleEdge(11, 72, 96);
        // From 1024 to 800 the 8 points become 6.25, so 6, and 6 points are 8 pixels. From 1024 to
        // 1536 they become 12 points, 16 pixels. Each step rounds, so their order matters.
        const int font = scaled ? ScaleEdge(ScaleEdge(designPoints, newWidth, lastWidth), 96, 72) : 11;
        QCOMPARE(form_->font().pixelSize(), font);
        QCOMPARE(form_->File_name_Edit->font().pixelSize(), font);
        QCOMPARE(form_->Open_Button->font().pixelSize(), font);
        // The image keeps its picture's size; the scroll box is back at the start when it scaled.
        QCOMPARE(form_->Image1->size(), QSize(900, 700));
        QCOMPARE(form_->ScrollBox1->horizontalScrollBar()->value(), scaled ? 0 : 50);
        // The screen's own size is recorded, not the numbers the change carried.
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(form_->LastScreenWidth, screen.width());
        QCOMPARE(form_->LastScreenHeight, screen.height());
    }

    void displayChangeExampleFromTheDesign() {
        form_->LastScreenWidth = 1024;
        form_->LastScreenHeight = 768;
        form_->WMDisplayChange(800, 600);
        // 711 * 800 / 1024 is 555.47, so 555, and 482 * 600 / 768 is 376.56, so 377.
        QCOMPARE(form_->size(), QSize(555, 377));
    }

    void mulDivRoundsHalvesAwayFromZero_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("numerator");
        QTest::addColumn<int>("denominator");
        QTest::newRow("down") << 711 << 800 << 1024;
        // 2.5 must become 3 and, in the next row, -2.5 must become -3. The later rows with a
        // negative denominator are halves as well: 21 / -2 gives -11 and -21 / -2 gives 11.
        QTest::newRow("half up") << 5 << 1 << 2;
        QTest::newRow("negative half") << -5 << 1 << 2;
        QTest::newRow("negative font height") << -11 << 800 << 1024;
        QTest::newRow("negative denominator") << 7 << 3 << -2;
        QTest::newRow("both negative") << -7 << 3 << -2;
        QTest::newRow("64-bit intermediate") << 100000 << 100000 << 50000;
    }
    void mulDivRoundsHalvesAwayFromZero() {
        QFETCH(int, number);
        QFETCH(int, numerator);
        QFETCH(int, denominator);
        // The cast comes before the multiplication, since 100000 * 100000 does not fit an int
        // although the result, 200000, does.
        const long double exact = static_cast<long double>(number) * numerator / denominator;
        QCOMPARE(MulDiv(number, numerator, denominator), static_cast<int>(std::round(exact)));
    }

    void mulDivFailsWithMinusOne() {
        QCOMPARE(MulDiv(1, 1, 0), -1);
        // Twice INT_MAX and twice INT_MIN lie outside int. As -1 is also a proper quotient, the
        // result alone does not tell a failure from a success.
        QCOMPARE(MulDiv(INT_MAX, 2, 1), -1);
        QCOMPARE(MulDiv(INT_MIN, 2, 1), -1);
    }
};

QTEST_MAIN(GeometryTest)
#include "GeometryTest.moc"
