#include "DesktopEntry.h"

#include <QMimeDatabase>

#include "Icon.h"

QStringList PictureMimeTypes(const TPictureFormats& formats) {
    const QMimeDatabase database;
    QStringList types;
    for (const TPictureFormats::Row& row : formats.Rows()) {
        // Metafiles are listed in the dialogs but refused on loading: no file manager may offer us for them.
        if (row.Class->InheritsFrom(GraphicClassOf<TMetafile>())) continue;
        const QMimeType type = database.mimeTypeForFile(
            QStringLiteral("picture.") + QString::fromStdString(row.Extension), QMimeDatabase::MatchExtension);
        // An extension the desktop knows as something else (or not at all) is no picture of ours to claim.
        if (type.isValid() && type.name().startsWith(QStringLiteral("image/")) && !types.contains(type.name()))
            types << type.name();
    }
    return types;
}

QString DesktopEntryText(const QStringList& mimeTypes) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Kelvorin\n"
               "GenericName=Picture Scatterer\n"
               "GenericName[ru]=Рассеивание картинок\n"
               "Comment=Scatter a picture into diagonal noise and save it\n"
               "Comment[ru]=Рассеять пиксели картинки и сохранить её\n"
               "Exec=kelvorin %f\n"
               "Icon=kelvorin\n"
               "Terminal=false\n"
               "Categories=Graphics;2DGraphics;RasterGraphics;\n"
               "MimeType=") +
           mimeTypes.join(u';') + QStringLiteral(";\n");
}

QString IconResource(int size) { return QStringLiteral(":/icons/kelvorin-%1.png").arg(size); }
