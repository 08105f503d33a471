// What the live view costs a run in the window, Qt's painting included: the
// window's own loop on a 4000 x 3000 picture with the live view off and on, at
// 100 % and fitted, at the design's size and filling a 1920 x 1080 screen. The
// runs go in pairs, which of the two first taking turns, so that a busy machine
// slows both alike; prints the median of the pairs' ratios against the target
// (at most 5% slower with the live view). Runs on Qt's offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "PairedRuns.h"
#include "ProgramFormats.h"
#include "Unit1.h"

namespace {

constexpr int Width = 4000, Height = 3000;
constexpr int RunMs = 1500;
constexpr int Pairs = 7;
constexpr double Target = 0.95;

struct TCase {
    const char* Name;
    QSize Window;
    bool Fit;
};

const TCase Cases[] = {{"100 %, design size", {711, 482}, false},
                       {"fitted, design size", {711, 482}, true},
                       {"fitted, 1920 x 1080", {1920, 1080}, true}};

QString WritePicture(const QTemporaryDir& folder) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(Width, Height);
    for (int y = 0; y < Height; ++y) {
        const std::span<uint8_t> row = bitmap.Row(y);
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(y));
    }
    const QString path = folder.filePath(QStringLiteral("bench.bmp"));
    bitmap.SaveToFile(QFile::encodeName(path).toStdString());
    return path;
}

// Swaps a second in the middle of one run: from the first look at the messages
// to the stop, so that capture and write-back count for neither side.
double SwapsPerSecond(TForm1& form, bool live) {
    form.LiveView_CheckBox->setChecked(live);
    uint64_t first = 0, last = 0;
    double seconds = 0;
    QElapsedTimer clock;
    QTimer::singleShot(0, &form, [&] {
        clock.start();
        first = form.SwapCount();
        QTimer::singleShot(RunMs, &form, [&] {
            last = form.SwapCount();
            seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
            form.Stop_Button->click();
        });
    });
    form.begin_Button->click();
    return static_cast<double>(last - first) / seconds;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The first-run marker and the window's settings land in a folder of our own.
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    QApplication application(argc, argv);
    QDir::setCurrent(folder.path());
    RegisterProgramFormats();
    int exitCode = 0;
    {
        TForm1 form;
        form.OpenUrl = [](const QString&) {};
        form.ShowMessage = [](const QString&) {};
        form.ShowError = [&](const QString& text, const QString& detail) {
            std::fprintf(stderr, "%s %s\n", qPrintable(text), qPrintable(detail));
            exitCode = 1;
        };
        form.show();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 800) QApplication::processEvents();  // unfolded
        form.OpenPicture(WritePicture(folder));
        std::printf("live view on a %d x %d picture, %d ms runs, %d pairs\n", Width, Height, RunMs, Pairs);
        std::printf("%-22s %12s %12s %8s\n", "case", "off (M/s)", "on (M/s)", "on/off");
        for (const TCase& test : Cases) {
            form.resize(test.Window);
            form.Fit_CheckBox->setChecked(test.Fit);
            QApplication::processEvents();
            TPairedRuns runs;
            for (int pair = 0; pair < Pairs; ++pair) runs.Add([&](bool live) { return SwapsPerSecond(form, live); });
            const double ratio = Median(runs.Ratios);
            std::printf("%-22s %12.1f %12.1f %8.3f  target >= %.2f %s\n", test.Name, Median(runs.Without) / 1e6,
                        Median(runs.With) / 1e6, ratio, Target, ratio >= Target ? "met" : "MISSED");
        }
    }
    UnregisterProgramFormats();
    return exitCode;
}
