// Writes the desktop entry, the icon's drawing and its fixed sizes into a folder,
// for the install step: kelvorin-desktop-files FOLDER
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <utility>
#include <vector>

#include "DesktopEntry.h"
#include "ProgramFormats.h"

// Writes the desktop entry first, then each icon, and stops at the first file that fails. Returns
// 2 for a wrong argument count, 1 for a failed write and 0 once everything is written; files
// finished before a failure stay in place.
int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvorin-desktop-files FOLDER\n");
        return 2;
    }
    // Qt picks its platform plugin while the application object is constructed, so this must come
    // first; it lets the tool run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    Q_INIT_RESOURCE(kelvorin);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    RegisterProgramFormats();
    QFile entry(folder.filePath(QStringLiteral("kelvorin.desktop")));
    const QByteArray text = DesktopEntryText(PictureMimeTypes(PictureFormats())).toUtf8();
    // Written data may still sit in QFile's buffer, so a full disk can show only at the flush.
    const bool entryWritten = entry.open(QIODevice::WriteOnly) && entry.write(text) == text.size() && entry.flush();
    UnregisterProgramFormats();
    const auto cannotWrite = [](const QFile& file) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        return 1;
    };
    if (!entryWritten) return cannotWrite(entry);
    // The drawing and the sizes rendered from it, as they are.
    std::vector<std::pair<QString, QString>> icons{
        {ScalableIconResource, QStringLiteral("icons/scalable/apps/kelvorin.svg")}};
    // Both %1 markers take the same number: 48 would give icons/48x48/apps/kelvorin.png.
    for (const int size : DesktopIconSizes)
        icons.emplace_back(IconResource(size), QStringLiteral("icons/%1x%1/apps/kelvorin.png").arg(size));
    for (const auto& [resource, target] : icons) {
        QFile from(resource);
        QFile to(folder.filePath(target));
        // QFile creates no missing folders, so mkpath has to run before the target is opened.
        const bool copied = from.open(QIODevice::ReadOnly) && folder.mkpath(QFileInfo(target).path()) &&
                            to.open(QIODevice::WriteOnly) && to.write(from.readAll()) == from.size() && to.flush();
        if (!copied) return cannotWrite(to);
    }
    return 0;
}
