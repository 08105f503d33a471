#pragma once

#include <QImage>
#include <QString>

class QFileDialog;

// The open dialog's preview of the highlighted file, made off the dialog's thread from
// what costs little: the desktop's thumbnail of the file where one is cached and current,
// else the picture itself when it is small enough; a large picture is read only as far
// as its header, which says it is too large, and is not decoded.
inline constexpr int PreviewSize = 160;
// The largest picture the preview decodes: 16 megapixels at 32 bits.
inline constexpr int64_t PreviewPictureBytes = int64_t{64} << 20;

// The desktop's thumbnail of the file (the freedesktop.org cache under
// $XDG_CACHE_HOME/thumbnails), or a null image when none is there for its present
// contents (the thumbnail records the file's time of change).
QImage DesktopThumbnail(const QString& fileName);

// Adds the preview to the dialog, beside its list of files.
void AddPreview(QFileDialog& dialog);
