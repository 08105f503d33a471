#include "FilePreview.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>
#include <memory>

#include "Exception.h"
#include "LoadWatch.h"
#include "PictureFiles.h"
#include "PictureView.h"

QImage DesktopThumbnail(const QString& fileName) {
    const QFileInfo file(fileName);
    const QByteArray uri = QUrl::fromLocalFile(file.absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails/";
    const QString modified = QString::number(file.lastModified().toSecsSinceEpoch());
    // The largest first: they all fit the preview once reduced.
    for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
        QImageReader reader(cache + QString::fromLatin1(size) + u'/' + name, "png");
        if (!reader.canRead() || reader.text(QStringLiteral("Thumb::MTime")) != modified) continue;
        if (QImage image = reader.read(); !image.isNull()) return image;
    }
    return {};
}

namespace {

// What the preview shows: an image, or a word where there is none to show.
struct TPreview {
    QImage Image;
    QString Text;
};

TPreview MakePreview(const QString& fileName, TLoadWatch& watch) {
    QImage image = DesktopThumbnail(fileName);
    if (image.isNull()) {
        try {
            TLoadWatchScope scope(watch);
            TPicture picture;
            OpenPictureFile(picture, QFile::encodeName(fileName).toStdString());
            if (const TBitmap* shown = picture.DisplayBitmap()) image = ImageFromBitmap(*shown);
        } catch (const EOutOfResources&) {
            // Refused at its header by the preview's cap (or by the size cap itself).
            return {{}, QStringLiteral("Слишком большая картинка для эскиза")};
        } catch (const std::exception&) {
            return {};  // no reader reads it, or another file was highlighted; opening it says why
        }
    }
    if (image.width() > PreviewSize || image.height() > PreviewSize)
        image = image.scaled(PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return {image, {}};
}

}  // namespace

// The preview is made on a worker thread, so that highlighting a file never freezes the
// dialog; highlighting another file, or closing the dialog, stops it at its next read.
void AddPreview(QFileDialog& dialog) {
    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QStringLiteral("PicturePreview"));
    preview->setFixedSize(PreviewSize, PreviewSize);
    preview->setAlignment(Qt::AlignCenter);
    preview->setWordWrap(true);
    preview->setFrameShape(QFrame::StyledPanel);
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    // The watch of the preview being made; only the dialog's thread replaces it.
    auto current = std::make_shared<std::shared_ptr<TLoadWatch>>();
    const auto stop = [current] {
        if (*current) (*current)->Cancel = true;
    };
    QObject::connect(preview, &QObject::destroyed, stop);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview, [preview, current, stop](const QString& fileName) {
        stop();
        preview->clear();
        current->reset();
        if (!QFileInfo(fileName).isFile()) return;
        auto watch = std::make_shared<TLoadWatch>();
        watch->MaxPictureBytes = PreviewPictureBytes;
        *current = watch;
        const QPointer<QLabel> target(preview);
        QThreadPool::globalInstance()->start([target, watch, fileName] {
            if (watch->Cancel) return;  // another file was highlighted before this one began
            const TPreview made = MakePreview(fileName, *watch);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [target, watch, made] {
                    if (!target || watch->Cancel) return;
                    if (!made.Image.isNull())
                        target->setPixmap(QPixmap::fromImage(made.Image));
                    else
                        target->setText(made.Text);
                },
                Qt::QueuedConnection);
        });
    });
}
