#pragma once

// The window as its tests drive it: a fresh form for every test, whose dialogs,
// boxes and addresses answer here instead of on a desktop, pictures written to
// a scratch folder, and runs begun and checked as the user sees them. A test
// class derives from QObject first and from this, and calls InitTestCase,
// Init and Cleanup from its slots of those names.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Exception.h"
#include "FirstRun.h"
#include "ProgramFormats.h"
#include "Unit1.h"

using ColorFunction = TColor (*)(int x, int y);

// Every pixel a colour of its own, so each one can be followed through a run.
inline TColor FirstColors(int x, int y) { return RGB(static_cast<uint8_t>(x * 6), static_cast<uint8_t>(y * 8), 128); }
inline TColor SecondColors(int x, int y) {
    return RGB(static_cast<uint8_t>(255 - x * 6), static_cast<uint8_t>(y * 8), 30);
}

inline TBitmap MakeBitmap(int width, int height, ColorFunction color = FirstColors) {
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) bitmap.SetPixel(x, y, color(x, y));
    return bitmap;
}

inline std::vector<TColor> PixelsOf(const TBitmap& bitmap) {
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.GetPixel(x, y));
    return pixels;
}

class TWindowFixture {
protected:
    void InitTestCase() {
        RegisterProgramFormats();
        QVERIFY(folder_.isValid());
        // The file dialogs keep Qt's settings; the user's own must neither steer nor take them.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder_.path()));
        // Every form activates in here; the first-run marker must not land in the build tree.
        QVERIFY(QDir::setCurrent(folder_.path()));
        markerName_ = QString::fromStdString(
            FirstRunMarkerName(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString()));
    }

    void Init() {
        // Quiet starts unless a test removes the marker.
        CreateFirstRunMarker(markerName_.toStdString());
        urls_.clear();
        messages_.clear();
        errors_.clear();
        errorTexts_.clear();
        openAnswer_.reset();
        saveAnswer_.reset();
        runningSeen_ = false;
        for (const char* setting : {"LiveView", "Fit", "Window"})
            QSettings("Kelvorin", "Kelvorin").remove(setting);  // each test starts with the default
        form_ = std::make_unique<TForm1>();
        realOpenDialog_ = form_->ChooseOpenFile;
        realSaveDialog_ = form_->ChooseSaveFile;
        realOpenUrl_ = form_->OpenUrl;
        realShowError_ = form_->ShowError;
        form_->OpenUrl = [this](const QString& address) { urls_.push_back(address); };
        form_->ShowMessage = [this](const QString& text) { messages_.push_back(text); };
        // The library's message, and apart from it what the window says failed.
        form_->ShowError = [this](const QString& text, const QString& detail) {
            errorTexts_.push_back(text);
            errors_.push_back(detail);
        };
        form_->ChooseOpenFile = [this] { return openAnswer_; };
        form_->ChooseSaveFile = [this] { return saveAnswer_; };
    }

    void Cleanup() {
        form_.reset();
        PixelGrid.Clear();
    }

    QString WritePicture(const QString& name, const TBitmap& bitmap) {
        const QString path = folder_.filePath(name);
        TBitmap(bitmap).SaveToFile(QFile::encodeName(path).toStdString());
        return path;
    }

    void Open(const QString& path) {
        openAnswer_ = path;
        form_->Open_Button->click();
    }

    const TBitmap& Shown() {
        const auto* bitmap = dynamic_cast<const TBitmap*>(form_->Image1->Picture().Graphic());
        if (!bitmap) throw Exception("the window shows no Bitmap");
        return *bitmap;
    }

    void ShowUnfolded() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // The design's size is the outer one, frame included.
        QTRY_COMPARE(form_->frameGeometry().size(), QSize(711, 482));
    }

    void ShowActive() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
    }

    bool Idle() { return form_->begin_Button->isEnabled() && !form_->Stop_Button->isEnabled(); }

    // Clicks begin; `during` runs from the event loop while the run goes on.
    void RunScatter(const std::function<void()>& during) {
        QTimer::singleShot(20, form_.get(), [this, during] {
            runningSeen_ = !form_->begin_Button->isEnabled() && form_->Stop_Button->isEnabled() && !PixelGrid.Empty();
            during();
        });
        form_->begin_Button->click();
    }

    // The pixels are the original ones, each where x + y has its original parity,
    // and some have moved unless `mayComeBackWhole`.
    void VerifyScatteredFrom(const TBitmap& original, bool mayComeBackWhole = false) {
        const TBitmap& shown = Shown();
        QCOMPARE(shown.Width(), original.Width());
        QCOMPARE(shown.Height(), original.Height());
        std::map<TColor, QPoint> home;
        for (int y = 0; y < original.Height(); ++y)
            for (int x = 0; x < original.Width(); ++x) home[original.GetPixel(x, y)] = QPoint(x, y);
        std::map<TColor, int> seen;
        int moved = 0;
        for (int y = 0; y < shown.Height(); ++y)
            for (int x = 0; x < shown.Width(); ++x) {
                const TColor color = shown.GetPixel(x, y);
                const auto from = home.find(color);
                QVERIFY2(from != home.end(), "a colour that was not in the picture");
                QCOMPARE((from->second.x() + from->second.y()) % 2, (x + y) % 2);
                QCOMPARE(++seen[color], 1);
                moved += from->second != QPoint(x, y);
            }
        QVERIFY(moved > 0 || mayComeBackWhole);
        // What the window paints is what the picture holds.
        const QImage& image = form_->Image1->ShownImage();
        for (int y = 0; y < shown.Height(); ++y)
            for (int x = 0; x < shown.Width(); ++x) {
                const TColor c = shown.GetPixel(x, y);
                QCOMPARE(image.pixel(x, y), qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
            }
    }

    QTemporaryDir folder_;
    QString markerName_;
    std::unique_ptr<TForm1> form_;
    std::vector<QString> urls_;
    std::vector<QString> messages_;
    std::vector<QString> errors_;
    std::vector<QString> errorTexts_;
    std::optional<QString> openAnswer_;
    std::optional<TSaveChoice> saveAnswer_;
    std::function<std::optional<QString>()> realOpenDialog_;
    std::function<std::optional<TSaveChoice>()> realSaveDialog_;
    std::function<void(const QString&)> realOpenUrl_;
    std::function<void(const QString&, const QString&)> realShowError_;
    bool runningSeen_ = false;
};
