#include "FilePreview.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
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

namespace {

// The words of a PNG's tEXt chunk of this key, before its pixels; empty when there is none.
QByteArray PngText(const QString& fileName, const QByteArray& key) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return {};
    constexpr quint32 LongestChunk = 1 << 20;  // a thumbnail's text is short
    for (;;) {
        const QByteArray head = file.read(8);
        if (head.size() != 8) return {};
        const auto* b = reinterpret_cast<const uchar*>(head.constData());
        const quint32 length = quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | b[3];
        const QByteArray type = head.mid(4);
        if (type == "IDAT" || length > LongestChunk) return {};
        const QByteArray data = file.read(length);
        if (data.size() != static_cast<qsizetype>(length) || !file.skip(4)) return {};  // the CRC
        if (type == "tEXt" && data.startsWith(key + '\0')) return data.mid(key.size() + 1);
    }
}

QImage PictureImage(const QString& fileName) {
    TPicture picture;
    OpenPictureFile(picture, QFile::encodeName(fileName).toStdString());
    const TBitmap* shown = picture.DisplayBitmap();
    return shown ? ImageFromBitmap(*shown) : QImage();
}

}  // namespace

QImage DesktopThumbnail(const QString& fileName) {
    const QFileInfo file(fileName);
    const QByteArray uri = QUrl::fromLocalFile(file.absoluteFilePath()).toEncoded();
    const QString name = QString::fromLatin1(QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex()) + ".png";
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + "/thumbnails/";
    const QByteArray modified = QByteArray::number(file.lastModified().toSecsSinceEpoch());
    // The largest first: they all fit the preview once reduced.
    for (const char* size : {"xx-large", "x-large", "large", "normal"}) {
        const QString thumbnail = cache + QString::fromLatin1(size) + u'/' + name;
        if (PngText(thumbnail, "Thumb::MTime") != modified) continue;
        try {
            if (QImage image = PictureImage(thumbnail); !image.isNull()) return image;
        } catch (const std::exception&) {
            // a damaged thumbnail: the next size, or the picture itself
        }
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
            const TLoadWatchScope scope(watch);
            image = PictureImage(fileName);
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
