#pragma once

#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

// Icons and type names judged by a file's name alone. Qt's own provider reads a
// file's first bytes when its name says too little, which blocks on special
// files (/proc/kmsg) and costs a read per file in a folder of large ones.
class TFileNameIconProvider : public QFileIconProvider {
public:
    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

private:
    QMimeDatabase mimeTypes_;
};

// A file dialog as the window keeps it between uses: its filter, the row and
// the file last chosen. The Qt dialog, whose model lists and watches a folder,
// exists only while Execute runs, so nothing reads a folder before the user
// opens a dialog.
class TFileDialog : public QObject {
    Q_OBJECT

public:
    TFileDialog(QWidget* owner, QFileDialog::AcceptMode mode);

    QStringList NameFilters;
    int FilterIndex = 1;  // the chosen row, from 1
    QString FileName;     // the file last chosen, with its folder
    QString InitialDir;   // where a dialog with no file of its own starts; empty: the working folder
    // Called on each new dialog before it shows, to add to it.
    std::function<void(QFileDialog& dialog)> Customize;

    // Runs the dialog in the folder of the last file, with that file's name in
    // the name field, selected. False when the user cancelled.
    bool Execute();

private:
    QWidget* owner_;
    QFileDialog::AcceptMode mode_;
    TFileNameIconProvider icons_;
};
