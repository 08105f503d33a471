// Writes the desktop entry and the icon at every theme size into a folder,
// for the install step: kelvorin-desktop-files FOLDER
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>

#include "DesktopEntry.h"
#include "ProgramFormats.h"

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvorin-desktop-files FOLDER\n");
        return 2;
    }
    // The platform plugin is picked while the application object is built, so the variable must be
    // set before that. Offscreen lets the tool run on a machine with no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    Q_INIT_RESOURCE(kelvorin);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    RegisterProgramFormats();
    QFile entry(folder.filePath(QStringLiteral("kelvorin.desktop")));
    const QByteArray text = DesktopEntryText(PictureMimeTypes(PictureFormats())).toUtf8();
    // The write is compared with the full length and then flushed, so an error that shows up only
    // when buffered bytes reach the disk still counts as a failure.
    const bool entryWritten = entry.open(QIODevice::WriteOnly) && entry.write(text) == text.size() && entry.flush();
    UnregisterProgramFormats();
    if (!entryWritten) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(entry.fileName()));
        return 1;
    }
    const QImage icon(QStringLiteral(":/icons/kelvorin.png"));
    // Size 48 gives icons/48x48/apps/kelvorin.png, since both %1 take the same number. A missing
    // icon resource is reported as a failure on the first path.
    for (const int size : DesktopIconSizes) {
        const QString subfolder = QStringLiteral("icons/%1x%1/apps").arg(size);
        const QString path = folder.filePath(subfolder + QStringLiteral("/kelvorin.png"));
        if (icon.isNull() || !folder.mkpath(subfolder) ||
            !icon.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
