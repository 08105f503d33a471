#pragma once

#include <QString>
#include <QStringList>

#include "Picture.h"

// The picture types the desktop knows for the registry's extensions, each once,
// in registration order. Extensions the desktop has no picture type for are left out,
// and so are the metafiles, which the program cannot show.
QStringList PictureMimeTypes(const TPictureFormats& formats);

// The desktop entry that makes the program a picture viewer in the menu and the file manager.
QString DesktopEntryText(const QStringList& mimeTypes);

// The sizes the icon is installed at in the hicolor theme, besides its scalable
// drawing; each is rendered from that drawing (app/resources/render-icons.sh).
inline constexpr int DesktopIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The icon at one of DesktopIconSizes, from the program's resources.
QString IconResource(int size);
// The icon's scalable drawing, from the program's resources.
inline constexpr char ScalableIconResource[] = ":/icons/kelvorin.svg";
