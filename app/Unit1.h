#pragma once

#include <QImage>
#include <QMetaObject>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FileDialog.h"
#include "Picture.h"
#include "Scatter.h"

class QCheckBox;
class QDragEnterEvent;
class QDropEvent;
class QLabel;
class QMimeData;
class QLineEdit;
class QPropertyAnimation;
class QPushButton;
class QScreen;
class QScrollArea;

namespace Ui {
class TForm1;
}

// The application's title: the window caption starts with it and the message boxes carry it.
inline constexpr char ApplicationTitle[] = "Kelvorin";

// The save dialog's filter; its row number (from 1) picks the output format. The
// fourth row, PNG, follows the three of the original design.
inline constexpr char SavePictureFilter[] =
    "JPEG Image File (*.jpg)|*.jpg|JPEG Image File (*.jpeg)|*.jpeg|Bitmaps (*.bmp)|*.bmp|PNG (*.png)|*.png";
inline constexpr int SaveRowJpg = 1;
inline constexpr int SaveRowJpeg = 2;
inline constexpr int SaveRowBitmap = 3;
inline constexpr int SaveRowPng = 4;

// What the program sets up before making the window. It sets no application
// display name: X11 and Wayland would add that to every window title, and the
// window's title is its caption alone (the message boxes carry the title).
void SetUpApplication();

// Qt's own texts (dialog and message box buttons, "Look in") in the user's
// language, from Qt's translations; false when there are none for it.
bool InstallQtTranslations();

// The pixels a caller owns a copy of, ready to paint.
QImage ImageFromBitmap(const TBitmap& bitmap);

// A "Desc (*.a;*.b)|*.a;*.b|..." filter as Qt name filters, "Desc (*.a *.b)".
QStringList NameFiltersFromFilter(const std::string& filter);

// The first local file among the dropped items, as a local file name.
std::optional<QString> FirstLocalFile(const QMimeData* data);

// "1 234 567 890 перестановок": the count in groups of three, the noun in its Russian plural form.
QString SwapCountText(uint64_t swaps);
// "310 млн/с", with one decimal below 10 million per second ("2,5 млн/с").
QString SwapRateText(double swapsPerSecond);

// The key that begins a run, or stops the one going on.
inline constexpr Qt::Key RunKey = Qt::Key_F5;

// The image control: holds the current picture and, with AutoSize, takes its size.
class TImage : public QWidget {
    Q_OBJECT

public:
    explicit TImage(QWidget* parent = nullptr);

    TPicture& Picture() { return picture_; }
    // The Bitmap the canvas draws on: a blank one of the control's size when
    // the picture is empty; raises for pictures that are not Bitmaps.
    TBitmap& CanvasBitmap() { return picture_.CanvasBitmap(width(), height()); }
    // Call after the picture changed: redraws it and applies AutoSize.
    void PictureChanged();
    // Takes the picture's size when it has one.
    void ApplyAutoSize();
    const QImage& ShownImage() const { return shown_; }
    // Shows the grid's cells in the area instead of the picture's pixels, until
    // the next PictureChanged; the picture itself is untouched.
    void ShowGridArea(const TPixelGrid& grid, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture picture_;
    QImage shown_;
};

// The picture's pixels during a scattering run; empty between runs.
extern TPixelGrid PixelGrid;

// What the user picked in the save dialog.
struct TSaveChoice {
    QString FileName;
    int FilterIndex = SaveRowJpg;  // row of the filter, from 1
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

    int32_t LastScreenWidth = 0;
    int32_t LastScreenHeight = 0;

    // Everything that leaves the window goes through these, so that tests can
    // answer the dialogs and see the boxes and addresses without a desktop.
    std::function<void(const QString& address)> OpenUrl;
    // Hands an address to the desktop's browser or mail program; false when none took it.
    std::function<bool(const QString& address)> LaunchUrl;
    std::function<std::optional<QString>()> ChooseOpenFile;
    std::function<std::optional<TSaveChoice>()> ChooseSaveFile;
    std::function<void(const QString& text)> ShowMessage;  // the plain message box
    std::function<void(const QString& text)> ShowError;    // the standard error box

    void Open_ButtonClick();
    void Stop_ButtonClick();
    void begin_ButtonClick();
    void Go_to_Site_LabelClick();
    void send_e_mail_LabelClick();
    void save_ButtonClick();
    void FormCreate();
    void FormClose();
    void FormShow();
    void FormActivate();
    // The primary screen now has this resolution.
    void WMDisplayChange(uint16_t newWidth, uint16_t newHeight);
    void ScatterPixels();
    // The swaps of the run going on, or of the last one.
    uint64_t SwapCount() const { return swapCounter_.Swaps(); }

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

    // The system's rounded multiply-divide: number * numerator / denominator with
    // a 64-bit intermediate, halves rounded away from zero; -1 when the
    // denominator is 0 or the result does not fit.
    static int MulDiv(int number, int numerator, int denominator);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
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
    void ScaleBy(int m, int d);
    bool Scattering() const;
    void SetScatterButtons(bool running);
    void ShowRunLive();
    void EndScatterRun();
    std::optional<QString> RunOpenDialog();
    std::optional<TSaveChoice> RunSaveDialog();
    void RememberFolderOf(const QString& fileName);

    std::unique_ptr<Ui::TForm1> ui_;
    QPropertyAnimation* unfold_;
    QMetaObject::Connection screenConnection_;
    bool activated_ = false;
    bool closing_ = false;
    bool activationDone_ = false;
    std::optional<QString> startFile_;
    TSwapCounter swapCounter_;
};
