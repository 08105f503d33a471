#include "FileDialog.h"

#include <QDir>
#include <QFileInfo>

QIcon TFileNameIconProvider::icon(const QFileInfo& info) const {
    if (!info.isFile()) return icon(info.isDir() ? Folder : File);
    const QMimeType mimeType = mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return QIcon::fromTheme(mimeType.iconName(), QIcon::fromTheme(mimeType.genericIconName(), icon(File)));
}

QString TFileNameIconProvider::type(const QFileInfo& info) const {
    // Folders, drives and links are told apart without reading anything.
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType mimeType = mimeTypes_.mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
    return mimeType.comment().isEmpty() ? mimeType.name() : mimeType.comment();
}

TFileDialog::TFileDialog(QWidget* owner, QFileDialog::AcceptMode mode) : QObject(owner), owner_(owner), mode_(mode) {}

bool TFileDialog::Execute() {
    const QFileInfo last(FileName);
    const QString folder =
        !FileName.isEmpty() ? last.absolutePath() : (InitialDir.isEmpty() ? QDir::currentPath() : InitialDir);
    // The folder goes in at construction: a dialog made without one lists the
    // working folder first. The model sends its first listing to the event
    // loop, so the icon provider set next is the one that judges it.
    QFileDialog dialog(owner_, QString(), folder);
    dialog.setIconProvider(&icons_);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(mode_);
    if (mode_ == QFileDialog::AcceptOpen)
        dialog.setFileMode(QFileDialog::ExistingFile);
    else  // the window asks itself, about the name it will write, extension added
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters(NameFilters);
    if (FilterIndex >= 1 && FilterIndex <= NameFilters.size()) dialog.selectNameFilter(NameFilters[FilterIndex - 1]);
    // Just the name, which the dialog selects, so typing a new one replaces it.
    if (!FileName.isEmpty()) dialog.selectFile(last.fileName());
    if (Customize) Customize(dialog);

    if (dialog.exec() != QDialog::Accepted) return false;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return false;
    FileName = files.first();
    FilterIndex = static_cast<int>(NameFilters.indexOf(dialog.selectedNameFilter())) + 1;
    return true;
}
