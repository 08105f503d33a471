// The window's runs: begin and stop, undo, the counter and the live view as
// the window shows them, and the runs, their records and pacing on their own.
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <algorithm>
#include <chrono>

#include "FilmDecoding.h"
#include "Icon.h"
#include "PictureFiles.h"
#include "ScatterRuns.h"
#include "Writers.h"
#include "WindowFixture.h"
#include "engine/NumberedGrid.h"

// Most tests drive form_ through its buttons and hand RunScatter a lambda that acts while the run
// is on; the others call the runs, texts and pacing directly, with counted batches or made-up
// times in place of a user and a clock.
class RunsTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private:
    // Reads through QImage::pixel, which gives the same QRgb form whatever the image's format, so
    // a comparison is about colours and not about stored bytes or row padding.
    static std::vector<QRgb> ImagePixels(const QImage& image) {
        std::vector<QRgb> pixels;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) pixels.push_back(image.pixel(x, y));
        return pixels;
    }

    // Lets a loop go on until `batches` batches have run.
    static TScatterRuns::TBetweenBatches StopAfter(int batches) {
        // The count lives in the closure, hence mutable, and each StopAfter starts a new one.
        // StopAfter(3) answers true, true, false, so the third batch is the last; StopAfter(1)
        // answers false at once.
        return [batches, calls = 0]() mutable { return ++calls < batches; };
    }

private slots:
    void initTestCase() { InitTestCase(); }
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // ---- Scattering ----------------------------------------------------------------------------

    void filmButtonWritesTheLastRunForwardsAndBackwards() {
        // Few colours, so that a GIF keeps every one exactly.
        const TBitmap original =
            MakeBitmap(40, 30, [](int x, int y) { return RGB(x * 16 % 256, y * 32 % 256, (x + y) % 2 * 200); });
        // The pattern has 128 colours: 16 reds that repeat with x and 8 greens that repeat with y,
        // while the blue follows from the parity of the same x and y. That fits the 256 entries of
        // a GIF colour table.
        Open(WritePicture("film.bmp", original));
        QVERIFY(!form_->Film_Button->isEnabled());  // no run to film yet
        RunScatter([this] { form_->Stop_Button->click(); });
        QVERIFY(form_->Film_Button->isEnabled());
        // Taken before any film is written, since it serves both as an end frame of the two films
        // and as proof that filming left the picture alone.
        const TBitmap scattered = Shown();
        QTemporaryDir folder;
        for (const bool reverse : {false, true}) {
            const QString path = QDir(folder.path()).filePath(reverse ? "back.gif" : "forth.gif");
            // Answers in place of the user. The lambda refers to path and reverse of this pass of
            // the loop, so it may be called only until the pass ends; the next pass sets a new
            // one.
            form_->ChooseFilmFile = [&] { return std::optional<TFilmChoice>({path, 5, reverse}); };
            form_->Film_Button->click();
            QVERIFY(errors_.empty());
            const TDecodedFilm film = DecodeGifFilm(QFile::encodeName(path).toStdString());
            QVERIFY(film.Valid);
            QCOMPARE(film.Frames.size(), size_t{5});
            const TBitmap& first = reverse ? scattered : original;
            const TBitmap& last = reverse ? original : scattered;
            // FilmRgba gives alpha 255 throughout, while the decoder's canvas starts with alpha 0,
            // so equality also means that the first frame paints the whole canvas.
            QVERIFY(film.Frames.front().Rgba == FilmRgba(first, false));
            // Later frames may store only a part of the canvas, so the last one matches only if
            // all the frames before it add up correctly.
            QVERIFY(film.Frames.back().Rgba == FilmRgba(last, false));
        }
        QCOMPARE(PixelsOf(Shown()), PixelsOf(scattered));  // the picture itself stays as it was
        QVERIFY(Idle());
    }

    void beginThenStopScattersAlongDiagonals() {
        const TBitmap original = MakeBitmap(40, 30);
        Open(WritePicture("scatter.bmp", original));
        RunScatter([this] { form_->Stop_Button->click(); });
        // Without this the test could pass on a run that had never been seen running, as the
        // window is idle both before and after.
        QVERIFY(runningSeen_);
        QVERIFY(errors_.empty());
        QVERIFY(Idle());
        // The grid holds pixels only for the time of a run; ending one has to empty it as well as
        // put the result into the picture.
        QVERIFY(PixelGrid.Empty());
        VerifyScatteredFrom(original);
    }

    void threeByThreeMovesOnlyCentreAndCorners() {
        const TBitmap original = MakeBitmap(3, 3);
        Open(WritePicture("three.bmp", original));
        RunScatter([this] { form_->Stop_Button->click(); });
        // Five pixels swapped a whole number of 10,000-swap batches are back in
        // place in a few runs out of a hundred.
        VerifyScatteredFrom(original, true);
        const TBitmap& shown = Shown();
        std::vector<TColor> before, after;
        for (QPoint p : {QPoint(0, 0), QPoint(2, 0), QPoint(1, 1), QPoint(0, 2), QPoint(2, 2)}) {
            before.push_back(original.GetPixel(p.x(), p.y()));
            after.push_back(shown.GetPixel(p.x(), p.y()));
        }
        // Sorting drops the positions, so equality says that the five colours are all still there,
        // none lost or doubled, wherever each has gone. The four middles of the sides are compared
        // in place instead: (1, 0) and (0, 1) touch diagonally too, yet must not be swapped with
        // each other.
        std::sort(before.begin(), before.end());
        std::sort(after.begin(), after.end());
        QCOMPARE(after, before);
        for (QPoint p : {QPoint(1, 0), QPoint(0, 1), QPoint(2, 1), QPoint(1, 2)})
            QCOMPARE(shown.GetPixel(p.x(), p.y()), original.GetPixel(p.x(), p.y()));
    }

    void secondRunContinuesFromTheFirst() {
        const TBitmap original = MakeBitmap(20, 20);
        Open(WritePicture("twice.bmp", original));
        RunScatter([this] { form_->Stop_Button->click(); });
        // A copy of the state between the runs: the second run has to change it, or starting again
        // would have done nothing.
        const TBitmap afterFirst = Shown();
        RunScatter([this] { form_->Stop_Button->click(); });
        QVERIFY(PixelsOf(Shown()) != PixelsOf(afterFirst));
        // Checked against the opened picture and not against afterFirst, since the two runs
        // together must still be a scattering of it.
        VerifyScatteredFrom(original);
    }

    void beginWithoutPictureScattersABlankOfTheControlsSize() {
        RunScatter([this] { form_->Stop_Button->click(); });
        QVERIFY(errors_.empty());
        const TBitmap& shown = Shown();
        QCOMPARE(shown.Width(), 100);
        QCOMPARE(shown.Height(), 100);
        const std::vector<TColor> pixels = PixelsOf(shown);
        // Swapping equal pixels changes nothing, so a blank must still have one colour after the
        // run; a second colour would mean that cells were read from elsewhere.
        QVERIFY(std::all_of(pixels.begin(), pixels.end(), [&](TColor c) { return c == pixels.front(); }));
    }

    void tooSmallPictureIsRefused() {
        // The height of 5 would do; the width of 2 alone has to cause the refusal, and before the
        // grid is filled.
        Open(WritePicture("thin.bmp", MakeBitmap(2, 5)));
        form_->begin_Button->click();
        QCOMPARE(errors_,
                 std::vector<QString>{QStringLiteral("The picture must be at least 3 x 3 pixels to scatter.")});
        QVERIFY(Idle());
        QVERIFY(PixelGrid.Empty());
    }

    void beginOnAnIconFailsAndStaysIdle() {
        // Puts the icon straight into the control, so the failure comes from begin and not from
        // opening a file.
        form_->Image1->Picture().SetGraphic(std::make_unique<TIcon>());
        form_->begin_Button->click();
        QCOMPARE(errors_, std::vector<QString>{QStringLiteral("Can only modify an image if it contains a bitmap")});
        QVERIFY(Idle());
    }

    void openingDuringARunEndsItFirst() {
        Open(WritePicture("first.bmp", MakeBitmap(30, 20)));
        // Other colours and another size than the first picture, so that anything the ended run
        // still wrote would show in the last comparison.
        const TBitmap second = MakeBitmap(25, 15, SecondColors);
        const QString secondPath = WritePicture("second.bmp", second);
        RunScatter([this, secondPath] { Open(secondPath); });
        QVERIFY(runningSeen_);
        QVERIFY(errors_.empty());
        QVERIFY(Idle());
        QVERIFY(PixelGrid.Empty());
        QCOMPARE(form_->File_name_Edit->text(), secondPath);
        // Exact equality: the run's result belongs to the first picture and must not land on the
        // second, which takes its place only once the run is over.
        QCOMPARE(PixelsOf(Shown()), PixelsOf(second));
    }

    void savingDuringARunWritesThePictureAsBeforeTheRun() {
        const TBitmap original = MakeBitmap(30, 20);
        Open(WritePicture("during.bmp", original));
        QTemporaryDir target;
        // The name is given without an extension, yet the file is read back as during.bmp: saving
        // adds the one that belongs to the chosen row.
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath("during"), SaveRowBitmap};
        // Saves first and stops after it, both from inside the run, so that the file is written
        // while the grid is already scattered and the picture is not.
        RunScatter([this] {
            form_->save_Button->click();
            form_->Stop_Button->click();
        });
        TBitmap saved;
        saved.LoadFromFile(QFile::encodeName(QDir(target.path()).filePath("during.bmp")).toStdString());
        QCOMPARE(PixelsOf(saved), PixelsOf(original));
        VerifyScatteredFrom(original);
    }

    void closingDuringARunEndsTheRunAndTheWindow() {
        const TBitmap original = MakeBitmap(30, 20);
        Open(WritePicture("closing.bmp", original));
        // Shown first, because a window that was never visible would pass the later check for
        // invisibility without having been closed.
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        RunScatter([this] { form_->close(); });
        QVERIFY(runningSeen_);
        QVERIFY(!form_->isVisible());
        QVERIFY(Idle());
        QVERIFY(PixelGrid.Empty());
        // Closing ends the run as the stop button does: its result still goes into the picture,
        // which can be read because form_ outlives the closing.
        VerifyScatteredFrom(original);
    }

    void focusGoesToStopDuringARunAndBackToBegin() {
        // Keyboard focus exists only in an active window, so without this focusWidget() could be
        // null.
        ShowActive();
        Open(WritePicture("focus.bmp", MakeBitmap(30, 20)));
        form_->begin_Button->setFocus();
        // Noted during the run and compared after it. A failing QCOMPARE returns from the function
        // it stands in, which inside the lambda would leave only the lambda and let the test go
        // on.
        QWidget* during = nullptr;
        RunScatter([&] {
            during = QApplication::focusWidget();
            // Space presses the focused button: it must be stop.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        });
        QCOMPARE(during, static_cast<QWidget*>(form_->Stop_Button));
        QVERIFY(Idle());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form_->begin_Button));
    }

    // ---- Undo ----------------------------------------------------------------------------------

    void undoReturnsTheOpenedPictureRunByRun() {
        ShowActive();
        const TBitmap original = MakeBitmap(60, 40);
        Open(WritePicture("undo.bmp", original));
        QVERIFY(!form_->Undo_Button->isEnabled());  // nothing to undo yet
        // after[n] is the picture after n runs, with after[0] the opened one, so undoing run n has
        // to give after[n - 1].
        std::vector<std::vector<TColor>> after{PixelsOf(Shown())};
        for (int run = 0; run < 3; ++run) {
            bool undoDuringRun = true;
            // Several batches each, so that an undo can stop in the middle of one.
            RunScatter([&] {
                undoDuringRun = form_->Undo_Button->isEnabled();
                // The window is the timer's context object, so the timer is dropped if the window
                // goes first.
                QTimer::singleShot(30, form_.get(), [this] { form_->Stop_Button->click(); });
            });
            QVERIFY(!undoDuringRun);
            QVERIFY(form_->Undo_Button->isEnabled());
            QCOMPARE(form_->Runs().back().Swaps, form_->SwapCount());
            after.push_back(PixelsOf(Shown()));
        }
        QCOMPARE(form_->Runs().size(), size_t{3});
        // A precondition of the next part: with a single batch there would be no middle in which
        // to stop the undo.
        QVERIFY(form_->Runs().back().Swaps > SwapsPerBatch);

        // Stopped after its first batch: the run stays, with the swaps not yet undone.
        const uint64_t thirdRun = form_->Runs().back().Swaps;
        // Starts as true, the failing value, so that the test also fails if the timer never fires
        // during the undo.
        bool idleDuringUndo = true;
        // Queued before the click, because click() returns only when the undo has ended. The undo
        // has to handle events between its batches for this to fire and press stop.
        QTimer::singleShot(0, form_.get(), [&] {
            idleDuringUndo = Idle() || form_->Undo_Button->isEnabled();
            form_->Stop_Button->click();
        });
        form_->Undo_Button->click();
        QVERIFY(!idleDuringUndo);
        QVERIFY(Idle() && PixelGrid.Empty());
        QCOMPARE(form_->Runs().size(), size_t{3});
        // A run is a whole number of batches and is undone batch by batch from its end, so what
        // remains is a whole number too: more than none, fewer than before.
        const uint64_t left = form_->Runs().back().Swaps;
        QVERIFY(left > 0 && left < thirdRun);
        QCOMPARE(left % SwapsPerBatch, uint64_t{0});
        QVERIFY(PixelsOf(Shown()) != after[3]);
        // After a stopped undo the counter shows the swaps that are left, not the number undone.
        QCOMPARE(form_->SwapCount_Label->text(), SwapCountText(left));

        // The rest of the third run, then the others: Ctrl+Z undoes as the button does.
        for (int run = 3; run > 0; --run) {
            // The first pass, run 3, finishes the half-undone run: two records remain and the
            // picture is after[2]. The passes for runs 2 and 1 then lead to after[1] and after[0].
            QTest::keyClick(form_.get(), Qt::Key_Z, Qt::ControlModifier);
            QVERIFY(errors_.empty());
            QCOMPARE(form_->Runs().size(), size_t(run - 1));
            QCOMPARE(PixelsOf(Shown()), after[run - 1]);
        }
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        QVERIFY(!form_->Undo_Button->isEnabled());
        QVERIFY(form_->begin_Button->isEnabled());
    }

    void openingAPictureClearsWhatCanBeUndone() {
        Open(WritePicture("first.bmp", MakeBitmap(30, 20)));
        RunScatter([this] { form_->Stop_Button->click(); });
        QVERIFY(form_->Undo_Button->isEnabled());
        Open(folder_.filePath("missing.bmp"));  // a failed open keeps the picture and its runs
        QVERIFY(form_->Undo_Button->isEnabled());
        Open(WritePicture("second.bmp", MakeBitmap(20, 10)));
        // A record is good only for the picture it was made on: undoing swaps of a 30 x 20 picture
        // in one of 20 x 10 would move pixels that were never scattered.
        QVERIFY(form_->Runs().empty());
        QVERIFY(!form_->Undo_Button->isEnabled());
    }

    // ---- Swap counter --------------------------------------------------------------------------

    void swapTextsFollowRussianGrammar_data() {
        // The column's type and the ull literals have to agree, as Qt Test matches data and QFETCH
        // by exact type.
        QTest::addColumn<qulonglong>("swaps");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0ull << "0 перестановок";
        QTest::newRow("1") << 1ull << "1 перестановка";
        QTest::newRow("3") << 3ull << "3 перестановки";
        // The last digit usually chooses the ending, as 21 follows 1 and 104 follows 4, but 11 and
        // 12 are exceptions and take the same form as 0.
        QTest::newRow("11") << 11ull << "11 перестановок";
        QTest::newRow("12") << 12ull << "12 перестановок";
        QTest::newRow("21") << 21ull << "21 перестановка";
        QTest::newRow("104") << 104ull << "104 перестановки";
        QTest::newRow("10 000") << 10000ull << "10 000 перестановок";
        QTest::newRow("1 234 567 890") << 1234567890ull << "1 234 567 890 перестановок";
    }
    void swapTextsFollowRussianGrammar() {
        QFETCH(qulonglong, swaps);
        QFETCH(QString, text);
        QCOMPARE(SwapCountText(swaps), text);
    }

    void rateTextIsInMillionsPerSecond() {
        // A large rate is shown in whole millions and a small one with one decimal, after a
        // Russian decimal comma: 2.46 becomes 2,5 and zero keeps its decimal.
        QCOMPARE(SwapRateText(310.4e6), QStringLiteral("310 млн/с"));
        QCOMPARE(SwapRateText(2.46e6), QStringLiteral("2,5 млн/с"));
        QCOMPARE(SwapRateText(0), QStringLiteral("0,0 млн/с"));
    }

    void counterShowsTheRunAndItsTotal() {
        Open(WritePicture("count.bmp", MakeBitmap(40, 30)));
        QVERIFY(form_->SwapCount_Label->text().isEmpty());
        QString during;
        RunScatter([this, &during] {
            // Long enough for the counter to be shown at least once.
            QTimer::singleShot(400, form_.get(), [this, &during] {
                during = form_->SwapCount_Label->text();
                form_->Stop_Button->click();
            });
        });
        const uint64_t swaps = form_->SwapCount();
        QVERIFY(swaps >= SwapsPerBatch);
        // Stopping takes effect between batches, so a count that is not a multiple of the batch
        // would mean a batch cut short or counted wrongly.
        QCOMPARE(swaps % SwapsPerBatch, uint64_t{0});
        // Looks only for the part of the word that all its endings share, since the count at that
        // moment is not known; the rate at the end is what marks a run in progress.
        QVERIFY2(during.endsWith(" млн/с") && during.contains("перестан"), qPrintable(during));
        QString total = form_->SwapCount_Label->text();
        // Takes out the spaces that group the digits, so that a label of 10 000 can be compared
        // with the plain number 10000. remove() changes the string itself, which is why total is
        // not const.
        QVERIFY2(total.remove(u' ').startsWith(QString::number(swaps) + "перестанов"), qPrintable(total));
    }

    void counterReachesOneBatchAfterOneBatch() {
        Open(WritePicture("batch.bmp", MakeBitmap(10, 10)));
        RunScatter([this] { form_->Stop_Button->click(); });
        // Even a stop pressed at the first chance comes after a complete batch, so a run is never
        // recorded with no swaps.
        QVERIFY(form_->SwapCount() >= SwapsPerBatch);
    }

    // ---- The runs apart from the window ----------------------------------------------------------

    void runsAreRecordedAndUndoneExactly() {
        TPixelGrid grid = NumberedGrid(13, 9);
        // The cells before anything ran; the last undo has to bring back exactly these.
        const std::vector<TColor> start = CellsOf(grid);
        TScatterRuns runs;
        runs.Scatter(grid, 12345, StopAfter(3));
        // The run is the engine's own swaps from the seed, a whole number of batches.
        TPixelGrid expected = NumberedGrid(13, 9);
        TScatterRandom random(12345);
        // One call with all the swaps must equal the three batches, so the way a run is cut into
        // batches leaves no trace in its result.
        ScatterSwaps(expected, random, 3 * SwapsPerBatch);
        QCOMPARE(CellsOf(grid), CellsOf(expected));
        QCOMPARE(runs.Runs().size(), size_t{1});
        QCOMPARE(runs.Runs().back().Swaps, 3 * SwapsPerBatch);
        // The record keeps the generator's state after the last swap, not the 12345 that the run
        // started from.
        QCOMPARE(runs.Runs().back().EndSeed, random.Seed());
        QCOMPARE(runs.EndText(), SwapCountText(3 * SwapsPerBatch));
        const std::vector<TColor> afterFirst = CellsOf(grid);

        runs.Scatter(grid, 999, StopAfter(2));
        QCOMPARE(runs.Swaps(), 2 * SwapsPerBatch);  // each run counts from 0
        // Stopped after one batch, the undo leaves the second run's first batch, as if it had stopped there.
        QVERIFY(!runs.UndoLast(grid, StopAfter(1)));
        // The expected grid still holds the first run's result, so one batch from the second run's
        // seed gives the state that the stopped undo must have reached.
        random.SetSeed(999);
        ScatterSwaps(expected, random, SwapsPerBatch);
        QCOMPARE(CellsOf(grid), CellsOf(expected));
        QCOMPARE(runs.Runs().size(), size_t{2});
        QCOMPARE(runs.Runs().back().Swaps, SwapsPerBatch);
        // The end seed has moved back along with the swaps, so the shortened record looks like
        // that of a run of one batch and the next undo can go on from it.
        QCOMPARE(runs.Runs().back().EndSeed, random.Seed());
        QCOMPARE(runs.EndText(), SwapCountText(SwapsPerBatch));  // left to undo

        // Undone to the end, a run's record goes, and the grid is as before it.
        QVERIFY(runs.UndoLast(grid, StopAfter(1)));
        QCOMPARE(CellsOf(grid), afterFirst);
        QCOMPARE(runs.Runs().size(), size_t{1});
        // The callback allows just the three batches that the record holds. The result is true
        // because the run was undone to its end, whatever the callback last answered.
        QVERIFY(runs.UndoLast(grid, StopAfter(3)));
        QCOMPARE(CellsOf(grid), start);
        QVERIFY(!runs.CanUndo());
        QCOMPARE(runs.Swaps(), 3 * SwapsPerBatch);  // the swaps the undo undid
        QCOMPARE(runs.EndText(), SwapCountText(0));
    }

    void liveViewFramesArePacedByWhatTheyCost() {
        using namespace std::chrono_literals;
        // The times are passed in, so the test needs no waiting and its limits are exact to the
        // millisecond.
        const TLiveViewPacing::Clock::time_point start{};
        TLiveViewPacing pacing(start);
        QVERIFY(pacing.FrameDue(start));  // the first at once
        // A cheap frame: the next one an interval after it ended.
        pacing.FrameDrawn(start, start + 1ms);
        // The pause counts from the frame's end at 1 ms, not from its start, so 50 ms is still too
        // early and 51 ms is due. At 3 % a cost of 1 ms would ask for only 33 ms, so the 50 ms
        // interval decides.
        QVERIFY(!pacing.FrameDue(start + 50ms));
        QVERIFY(pacing.FrameDue(start + 51ms));
        // A frame of 10 ms takes 3 % of 333 ms.
        pacing.FrameDrawn(start + 51ms, start + 61ms);
        // 10 ms / 0.03 is 333.3 ms, counted from the frame's end at 61 ms, so the next frame is
        // due at 394.3 ms: not at 394, but at 395.
        QVERIFY(!pacing.FrameDue(start + 394ms));
        QVERIFY(pacing.FrameDue(start + 395ms));
    }

    // ---- Live view -----------------------------------------------------------------------------

    void liveViewShowsTheRunButLeavesThePicture_data() {
        QTest::addColumn<bool>("live");
        QTest::newRow("off, as designed") << false;
        QTest::newRow("on") << true;
    }
    void liveViewShowsTheRunButLeavesThePicture() {
        QFETCH(bool, live);
        QVERIFY(!form_->LiveView_CheckBox->isChecked());
        form_->LiveView_CheckBox->setChecked(live);
        const TBitmap original = MakeBitmap(40, 30);
        Open(WritePicture("live.bmp", original));
        const std::vector<QRgb> before = ImagePixels(form_->Image1->ShownImage());
        // pictureKept starts with the value that fails, so a timer that never fires cannot pass
        // the test.
        bool pictureKept = false, screenKept = true;
        RunScatter([&] {
            // The lambda refers to locals of the test. They are still there when it runs, since
            // RunScatter returns only after the run has ended and it is this timer that stops the
            // run.
            QTimer::singleShot(300, form_.get(), [&] {
                pictureKept = PixelsOf(Shown()) == PixelsOf(original);
                screenKept = ImagePixels(form_->Image1->ShownImage()) == before;
                form_->Stop_Button->click();
            });
        });
        QVERIFY(pictureKept);
        // With the live view off, the screen must not change until the run stops; with it on, the
        // screen must have changed while the picture had not.
        QCOMPARE(screenKept, !live);
        VerifyScatteredFrom(original);  // after stop, screen and picture agree again
    }

    void liveViewShowsTransparentCellsOverTheCheckerboard_data() {
        QTest::addColumn<bool>("fit");
        QTest::newRow("100 %") << false;
        QTest::newRow("fitted") << true;
    }
    void liveViewShowsTransparentCellsOverTheCheckerboard() {
        // Transparent magenta in the left half, opaque colours with no red in the right.
        QFETCH(bool, fit);
        ShowUnfolded();
        form_->Fit_CheckBox->setChecked(fit);
        form_->LiveView_CheckBox->setChecked(true);
        // 1200 x 900 is larger than the scroll box, so fitting has to shrink it, while 200 x 150
        // is shown at full size. The check of the scale below makes sure that each row takes its
        // own path.
        const int width = fit ? 1200 : 200, height = fit ? 900 : 150;
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf32bit);
        bitmap.SetSize(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* pixel = bitmap.ScanLine(y) + 4 * x;  // blue, green, red, alpha
                const bool clear = x < width / 2;
                // The hidden colour has full red, so a transparent cell drawn as if it were opaque
                // shows up as magenta. The opaque half has no red at all, which leaves the
                // checkerboard as the one proper source of red.
                pixel[0] = clear ? 255 : static_cast<uint8_t>(x), pixel[1] = clear ? 0 : static_cast<uint8_t>(y);
                pixel[2] = clear ? 255 : 0, pixel[3] = clear ? 0 : 255;
            }
        // Marks the fourth byte of each pixel as alpha, so that the written picture keeps its left
        // half transparent.
        bitmap.Metadata().HasAlpha = true;
        TPicture picture;
        picture.SetGraphic(std::make_unique<TBitmap>(bitmap));
        const QString path = folder_.filePath("clear.png");
        SavePicture(*FindWriter("png"), picture, QFile::encodeName(path).toStdString());
        Open(path);
        QVERIFY(errors_.empty());
        QCOMPARE(fit, form_->Image1->Scale() < 1);
        // Grabs the control as painted, checkerboard included, and not merely the image it holds.
        const QImage before = form_->Image1->grab().toImage();
        QImage during;
        RunScatter([&] {
            QTimer::singleShot(400, form_.get(), [&] {
                during = form_->Image1->grab().toImage();
                form_->Stop_Button->click();
            });
        });
        QVERIFY(during != before);  // the run is shown
        int grey = 0;
        for (int y = 0; y < during.height(); ++y)
            for (int x = 0; x < during.width(); ++x) {
                const QRgb shown = during.pixel(x, y);
                const bool checkerboard = qRed(shown) == qGreen(shown) && qGreen(shown) == qBlue(shown) &&
                                          (qRed(shown) == 255 || qRed(shown) == 204);
                // Scattering mixes both kinds of cell, so each shown pixel must be wholly one or
                // the other. A half-and-half blend of a 204 square with an opaque cell would have
                // red 102 and fail.
                QVERIFY2(checkerboard || qRed(shown) == 0, qPrintable(QStringLiteral("at %1, %2").arg(x).arg(y)));
                grey += checkerboard;
            }
        // An image with no red anywhere would pass the loop above, so at least one checkerboard
        // pixel has to show through.
        QVERIFY(grey > 0);
    }

    void liveViewDrawsOnlyTheVisiblePart() {
        form_->LiveView_CheckBox->setChecked(true);
        const TBitmap original = MakeBitmap(1000, 30);  // wider than the scroll box
        Open(WritePicture("wide.bmp", original));
        const QImage before = form_->Image1->ShownImage();
        // The view is not scrolled, so the visible columns are 0 up to seen - 1 and the hidden
        // ones run from seen to 999.
        const int seen = form_->ScrollBox1->viewport()->width();
        QImage during;
        RunScatter([&] {
            QTimer::singleShot(300, form_.get(), [&] {
                during = form_->Image1->ShownImage();
                form_->Stop_Button->click();
            });
        });
        // The comparison of the hidden part needs a width above 0; without one it would compare
        // two empty images and pass.
        QVERIFY(seen < 1000);
        // The hidden columns must be untouched while the visible ones have changed: drawing costs
        // follow what is seen and not the picture's size.
        QCOMPARE(during.copy(seen, 0, 1000 - seen, 30), before.copy(seen, 0, 1000 - seen, 30));
        QVERIFY(during.copy(0, 0, seen, 30) != before.copy(0, 0, seen, 30));
    }

    void liveViewFittedShowsTheWholePictureScattering() {
        ShowUnfolded();
        form_->Fit_CheckBox->setChecked(true);
        form_->LiveView_CheckBox->setChecked(true);
        Open(WritePicture("whole.bmp", MakeBitmap(1200, 900)));
        const QSize shown = form_->Image1->size();
        // Makes sure that the picture really is shrunk; at full size only a part of it would be
        // visible and the corners could not all change.
        QVERIFY(shown.width() < 1200);
        const QImage before = form_->Image1->grab().toImage();
        QImage during;
        RunScatter([&] {
            QTimer::singleShot(400, form_.get(), [&] {
                during = form_->Image1->grab().toImage();
                form_->Stop_Button->click();
            });
        });
        QCOMPARE(during.size(), shown);
        // Every corner of the picture shows the run.
        const int w = shown.width() / 2, h = shown.height() / 2;
        // The four quarters are compared separately, because one changed area would be enough to
        // make the whole images differ. With an odd side the halves round down and the last row or
        // column is left out.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w, 0), QPoint(0, h), QPoint(w, h)})
            QVERIFY(during.copy(QRect(corner, QSize(w, h))) != before.copy(QRect(corner, QSize(w, h))));
    }
};

QTEST_MAIN(RunsTest)
#include "RunsTest.moc"
