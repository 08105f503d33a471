#pragma once

#include <QImage>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "FileDialog.h"
#include "Picture.h"
#include "PictureView.h"
#include "Scatter.h"
#include "ScatterRuns.h"
#include "WindowGeometry.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QResizeEvent;
class QScreen;
class QScrollArea;
struct TLoadWatch;

namespace Ui {
class TForm1;
}

// The application's title: the window caption starts with it and the message boxes carry it.
inline constexpr char ApplicationTitle[] = "Kelvorin";

// The save dialog's rows come from the table of writers (SaveRows); a row's number
// (from 1) picks the output format. The three of the original design come first,
// then PNG.
inline constexpr int SaveRowJpg = 1;
inline constexpr int SaveRowBitmap = 3;
inline constexpr int SaveRowPng = 4;

// The format a save writes and the name it writes to: a typed name that ends in
// the extension of one of the save rows (any case) decides the format itself;
// otherwise the chosen row does, and its extension is added unless the name
// already ends in it.
struct TSaveTarget {
    std::string FileName;
    int Row = SaveRowJpg;
};
TSaveTarget SaveTargetFor(const std::string& typedName, int chosenRow);
// The name the save dialog suggests for the shown picture: its folder and name, the extension
// of save row `row` (counted from 1).
QString SuggestedSaveName(const QString& shownFileName, int row);

// "4000 x 3000, 24 бит, TIFF": the picture's size, bits per pixel and the
// format its file's extension names; empty for a picture with no size.
QString PictureInfoText(const TGraphic* graphic, const QString& fileName);
// What the name field shows for a picture pasted from the clipboard.
inline const QString ClipboardPictureName = QStringLiteral("Буфер обмена");
// A load longer than this shows its progress in the counter label, renewed this often.
inline constexpr int SlowLoadMs = 500;
inline constexpr int LoadProgressMs = 100;
// How long the counter says that a load was cancelled.
inline constexpr int CancelNoticeMs = 3000;
// "Открывается «name»… 42 %": how far the reader has read the file.
QString LoadProgressText(const QString& fileName, int64_t bytesRead, int64_t fileBytes);

// The pictures of the file's folder that a reader takes, in the file manager's order.
QStringList FolderPictures(const QString& fileName);
bool NaturalLess(const QString& a, const QString& b);
// The info with the scale the picture is shown at: "4000 x 3000, 24 бит, TIFF, 33 %".
QString PictureInfoWithScale(const QString& info, double scale);

// The zoom steps, screen pixels per picture pixel.
inline constexpr double ZoomSteps[] = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 3, 1.0 / 2, 2.0 / 3, 1,
                                       3.0 / 2,  2,       3,       4,       6,       8,       16};
// The step after `scale` inwards (direction +1) or outwards (-1); `scale` itself
// when there is no further step.
double NextZoomStep(double scale, int direction);

// What the program sets up before making the window. It sets no application
// display name: X11 and Wayland would add that to every window title, and the
// window's title is its caption alone (the message boxes carry the title).
void SetUpApplication();

// Qt's own texts (dialog and message box buttons, "Look in") in the user's
// language, from Qt's translations; false when there are none for it.
bool InstallQtTranslations();

// A "Desc (*.a;*.b)|*.a;*.b|..." filter as Qt name filters, "Desc (*.a *.b)".
QStringList NameFiltersFromFilter(const std::string& filter);

// The first local file among the dropped items, as a local file name.
std::optional<QString> FirstLocalFile(const QMimeData* data);

// The key that begins a run, or stops the one going on.
inline constexpr Qt::Key RunKey = Qt::Key_F5;

// The picture's pixels during a scattering run; empty between runs.
extern TPixelGrid PixelGrid;

// What the user picked in the save dialog.
struct TSaveChoice {
    QString FileName;
    int FilterIndex = SaveRowJpg;  // row of the filter, from 1
};

// What the film dialog returns: the file (its type by its extension), how many frames, which way.
struct TFilmChoice {
    QString FileName;
    int Frames = 60;
    bool Reverse = false;
};

class TForm1 : public QWidget {
    Q_OBJECT

public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, under their design names; the window owns them.
    QPushButton* Open_Button;
    TFileDialog* OpenPictureDialog1;
    TImage* Image1;
    QPushButton* Stop_Button;
    QPushButton* begin_Button;
    QLabel* Go_to_Site_Label;
    QLabel* send_e_mail_Label;
    TFileDialog* SavePictureDialog1;
    QPushButton* save_Button;
    QLineEdit* File_name_Edit;
    QScrollArea* ScrollBox1;
    QLabel* SwapCount_Label;
    QCheckBox* LiveView_CheckBox;
    QPushButton* Undo_Button;
    QPushButton* Film_Button;
    QCheckBox* Fit_CheckBox;
    QLabel* PictureInfo_Label;

    int32_t LastScreenWidth = 0;
    int32_t LastScreenHeight = 0;

    // Everything that leaves the window goes through these, so that tests can
    // answer the dialogs and see the boxes and addresses without a desktop.
    std::function<void(const QString& address)> OpenUrl;
    // Hands an address to the desktop's browser or mail program; false when none took it.
    std::function<bool(const QString& address)> LaunchUrl;
    std::function<std::optional<QString>()> ChooseOpenFile;
    std::function<std::optional<TSaveChoice>()> ChooseSaveFile;
    std::function<std::optional<TFilmChoice>()> ChooseFilmFile;
    std::function<void(const QString& text)> ShowMessage;  // the plain message box
    // The standard error box: what failed, in the window's words, and under it
    // the library's own message.
    std::function<void(const QString& text, const QString& detail)> ShowError;
    // Reads a picture file, on the load's worker thread (OpenPictureFile); tests make it slow.
    std::function<void(TPicture& picture, const std::string& fileName)> ReadPictureFile;
    // The desktop's question before a save replaces a file; true to replace.
    std::function<bool(const QString& fileName)> ConfirmReplace;

    void Open_ButtonClick();
    void Stop_ButtonClick();
    void begin_ButtonClick();
    void Go_to_Site_LabelClick();
    void send_e_mail_LabelClick();
    void save_ButtonClick();
    // Undoes the last run that is not undone yet, swap for swap, back from where it ended.
    void Undo_ButtonClick();
    void Film_ButtonClick();
    void FormCreate();
    void FormClose();
    void FormShow();
    void FormActivate();
    // The primary screen now has this resolution.
    void WMDisplayChange(uint16_t newWidth, uint16_t newHeight);
    void ScatterPixels();
    // The swaps of the run going on, or of the last one.
    uint64_t SwapCount() const { return scatterRuns_.Swaps(); }
    // The runs on the picture as opened, oldest first.
    const std::vector<TRunRecord>& Runs() const { return scatterRuns_.Runs(); }

    // Zoom steps, from the fitted scale when the picture is fitted; each ends
    // fitting. The picture's point under `anchor` (a point of the scroll box's
    // view; its middle when not given) stays where it is.
    void ZoomIn(std::optional<QPoint> anchor = std::nullopt);
    void ZoomOut(std::optional<QPoint> anchor = std::nullopt);
    void ZoomToActualSize();

    // Opens a picture the way the open button does once the dialog has answered.
    void OpenPicture(const QString& fileName);
    // Opens a picture given at start, once the first activation (and its
    // first-run notice) is over; at once when that has already happened.
    void OpenAfterStart(const QString& fileName);

    // Runs a handler; an exception that escapes it is shown in the error box.
    void RunHandler(const std::function<void()>& handler);

    // Hands the address to the desktop; when nothing there takes it, shows it
    // in a message the user can copy it from.
    void OpenAddress(const QString& address);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void WireButton(QPushButton* button, void (TForm1::*handler)());
    void AddKeys();
    void OpenStartFile();
    void WatchPrimaryScreen(QScreen* screen);
    void ScreenGeometryChanged(const QRect& geometry);
    void RecordScreenSize();
    bool Scattering() const;
    void SetScatterButtons(bool running);
    void StartRun();
    // Between a run's batches: shows the run and lets the user stop it; false when stopped.
    bool BetweenBatches(TLiveViewPacing& pacing);
    void ShowRunProgress();
    void ShowRunLive(TLiveViewPacing& pacing);
    void SetZoom(double scale, std::optional<QPoint> anchor = std::nullopt);
    void ApplyScale();
    void ShowPictureInfo();
    bool PanPicture(QEvent* event);
    // Shows the picture just put into Image1 as new: no runs, its info, its top-left corner.
    void ShowNewPicture(const QString& fileName);
    std::optional<TPicture> LoadOffTheInterfaceThread(const QString& fileName);
    std::optional<TFilmChoice> RunFilmDialog();
    std::atomic<bool>* filmCancel_ = nullptr;  // set while a film is written: Стоп cancels it
    TLoadWatch* loadWatch_ = nullptr;  // the load going on: Escape and closing stop it
    void CopyPicture();
    void PastePicture();
    // Opens the next (1) or previous (-1) picture of the shown picture's folder.
    void StepThroughFolder(int step);
    void EndScatterRun();
    std::optional<QString> RunOpenDialog();
    std::optional<TSaveChoice> RunSaveDialog();
    void RememberFolderOf(const QString& fileName);

    std::unique_ptr<Ui::TForm1> ui_;
    TWindowGeometry geometry_;
    QPropertyAnimation* unfold_;
    QMetaObject::Connection screenConnection_;
    bool activated_ = false;
    bool closing_ = false;
    bool activationDone_ = false;
    std::optional<QString> startFile_;
    TScatterRuns scatterRuns_;
    QString shownFileName_;
    double zoom_ = 1;
    QString pictureInfo_;  // the shown picture's size, bits and format, without the scale
    std::optional<std::pair<int, int>> folderPlace_;  // the shown picture's place among its folder's, and their count
    int wheelAngle_ = 0;  // Ctrl + wheel turned since the last zoom step
    std::optional<QPoint> panFrom_;  // where the pointer was while the left button drags the picture
};
