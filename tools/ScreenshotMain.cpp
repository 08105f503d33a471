// Shows the window, opens a generated picture, scatters it for a while and
// writes what the window then shows to a PNG file:
//     kelvorin-screenshot OUTPUT.png [SCATTER_MILLISECONDS [live|fit|open FILE]]
//     kelvorin-screenshot --sample PICTURE.png
// With "live", the live view is on and the picture is taken in the middle of the
// run; "fit" does the same with the window filling the screen and a picture four
// times as large fitted into it; "open FILE" shows FILE as opened, with no run.
// --sample writes the generated picture, for other programs to make files of.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <vector>

#include "ProgramFormats.h"
#include "Unit1.h"

namespace {

constexpr int PictureWidth = 584;
constexpr int PictureHeight = 372;
constexpr int DefaultScatterMs = 150;
constexpr int SettleMs = 800;  // the window has unfolded by then
constexpr int FitEnlargement = 4;

// A sunset over hills and a lake: large smooth areas and sharp edges, so the
// scattering shows well.
QImage DrawSamplePicture(int enlargement) {
    QImage image(PictureWidth * enlargement, PictureHeight * enlargement, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(enlargement, enlargement);
    const int horizon = PictureHeight * 62 / 100;

    QLinearGradient sky(0, 0, 0, horizon);
    sky.setColorAt(0.0, QColor(38, 52, 120));
    sky.setColorAt(0.55, QColor(214, 92, 110));
    sky.setColorAt(1.0, QColor(255, 190, 92));
    painter.fillRect(0, 0, PictureWidth, horizon, sky);

    QRadialGradient sun(QPointF(370, horizon - 40), 60);
    sun.setColorAt(0.0, QColor(255, 250, 210));
    sun.setColorAt(0.7, QColor(255, 214, 110));
    sun.setColorAt(1.0, QColor(255, 190, 92, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(sun);
    painter.drawEllipse(QPointF(370, horizon - 40), 60, 60);

    QPainterPath hills(QPointF(0, horizon));
    hills.cubicTo(90, horizon - 110, 180, horizon - 30, 260, horizon - 70);
    hills.cubicTo(330, horizon - 105, 430, horizon - 20, PictureWidth, horizon - 80);
    hills.lineTo(PictureWidth, horizon);
    hills.closeSubpath();
    painter.setBrush(QColor(58, 40, 78));
    painter.drawPath(hills);

    QLinearGradient lake(0, horizon, 0, PictureHeight);
    lake.setColorAt(0.0, QColor(240, 150, 96));
    lake.setColorAt(1.0, QColor(30, 44, 96));
    painter.fillRect(0, horizon, PictureWidth, PictureHeight - horizon, lake);
    painter.setPen(QPen(QColor(255, 236, 180), 3));
    for (int i = 0; i < 6; ++i) {
        const int y = horizon + 12 + i * 16;
        const int half = 70 - i * 10;
        painter.drawLine(370 - half, y, 370 + half, y);
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    RegisterProgramFormats();
    // Work in a folder of our own, so the first-run marker and the window's
    // settings land there and go with it, never in the user's own.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/kelvorin-XXXXXX"));
    if (folder.isValid()) qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder.path()));
    QApplication application(argc, argv);
    SetUpApplication();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--sample"))
        return DrawSamplePicture(1).save(arguments[2]) ? 0 : 1;
    const QString mode = arguments.value(3);
    const bool fit = mode == QStringLiteral("fit");
    const bool live = fit || mode == QStringLiteral("live");
    const bool still = mode == QStringLiteral("open");
    if (arguments.size() < 2 || (still && arguments.size() != 5)) {
        std::fprintf(stderr, "usage: kelvorin-screenshot OUTPUT.png [SCATTER_MILLISECONDS [live|fit|open FILE]]\n"
                             "       kelvorin-screenshot --sample PICTURE.png\n");
        return 2;
    }
    const QString output = QDir::current().absoluteFilePath(arguments[1]);
    const int scatterMs = arguments.size() > 2 ? arguments[2].toInt() : DefaultScatterMs;
    const QString opened = still ? QDir::current().absoluteFilePath(arguments[4]) : QString();

    if (!folder.isValid() || !QDir::setCurrent(folder.path())) {
        std::fprintf(stderr, "kelvorin-screenshot: cannot make a working folder\n");
        return 1;
    }
    QString picturePath = opened;
    if (!still) {
        picturePath = folder.filePath(QStringLiteral("sunset.bmp"));
        BitmapFromImage(DrawSamplePicture(fit ? FitEnlargement : 1))
            .SaveToFile(QFile::encodeName(picturePath).toStdString());
    }

    int exitCode = 1;
    TForm1 form;
    form.OpenUrl = [](const QString&) {};
    form.ShowMessage = [](const QString&) {};
    form.ShowError = [](const QString& text, const QString& detail) {
        std::fprintf(stderr, "kelvorin-screenshot: %s %s\n", qPrintable(text), qPrintable(detail));
    };
    form.ChooseOpenFile = [picturePath] { return std::optional<QString>(picturePath); };
    form.LiveView_CheckBox->setChecked(live);
    form.Fit_CheckBox->setChecked(fit || still);  // an opened picture is seen whole
    form.show();
    QTimer::singleShot(SettleMs, &form, [&] {
        // Maximised as a window manager would, which a bare virtual display has not.
        if (fit) form.setGeometry(form.screen()->availableGeometry());
        form.Open_Button->click();
        QImage shot;
        if (still) {
            shot = form.grab().toImage();
        } else {
            QTimer::singleShot(scatterMs, &form, [&] {
                if (live) shot = form.grab().toImage();  // in the middle of the run
                form.Stop_Button->click();
            });
            form.begin_Button->click();  // returns once the stop button has been clicked
            if (!live) shot = form.grab().toImage();
        }
        exitCode = shot.save(output) ? 0 : 1;
        if (exitCode != 0) std::fprintf(stderr, "kelvorin-screenshot: cannot write %s\n", qPrintable(output));
        QApplication::quit();
    });
    QApplication::exec();
    UnregisterProgramFormats();
    return exitCode;
}
