/*
 * Runs the main window: it opens a picture, swaps its pixels at random until told to stop, and
 * saves the result. A run copies the picture into the shared PixelGrid, scatters it there in
 * batches on the window's own thread, and writes it back on stopping. The loop handles events
 * between batches, so opening, closing and stopping all happen inside it, and the first two end
 * the run before going on. The disabled begin button is the one sign that a run is on. Handlers go
 * through RunHandler, which turns exceptions into error boxes, and dialogs and links go through
 * replaceable function members.
 */
#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "Exception.h"
#include "FirstRun.h"
#include "PCXGraphic.h"
#include "PictureFiles.h"
#include "Settings.h"
#include "TargaGraphic.h"
#include "ui_Unit1.h"

// Filled when a run begins and cleared when it ends. In between, the swaps happen here and reach
// the picture's bitmap only through WriteBack.
TPixelGrid PixelGrid;

namespace {

// One generator for the whole program, seeded at the start of every run.
TScatterRandom ScatterRandom;

constexpr int AnimationMs = 400;
constexpr char DesignFontFamily[] = "MS Sans Serif";
constexpr int DesignFontPixels = 11;
// The design's fonts are sized at 96 pixels per inch whatever the screen says.
constexpr int DesignPixelsPerInch = 96;
constexpr int PointsPerInch = 72;
constexpr int CaptionSpaces = 21;
constexpr int PreviewSize = 160;
// The live view's frames: at most about 20 a second.
constexpr int LiveFrameMs = 50;
constexpr char LiveViewSetting[] = "LiveView";

// QSettings can be neither copied nor moved; returning the temporary works because C++17 builds it
// in the caller's place. Each use gets a short-lived object whose destructor stores pending
// changes.
QSettings ProgramSettings() { return QSettings(QStringLiteral("Kelvorin"), QStringLiteral("Kelvorin")); }

std::string LocalFileName(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

// newScreen * length / oldScreen: the product wraps as a 32-bit integer, the
// floating quotient rounds half to even (the default rounding mode).
int ScaledWindowLength(uint16_t newScreen, int length, int oldScreen) {
    // Multiplied as unsigned because signed overflow is undefined. A window 600 wide going from a
    // screen of 800 to 1024 gives 614400 / 800 = 768. A product past 2^31, such as 65535 * 40000,
    // turns negative here and is clamped to 0 below.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(newScreen) * static_cast<uint32_t>(length));
    const double quotient = std::nearbyint(static_cast<double>(product) / oldScreen);
    // Clamped while still a double, since converting an out-of-range double to int is undefined.
    // The upper bound is the largest size a widget accepts.
    return static_cast<int>(std::clamp(quotient, 0.0, static_cast<double>(QWIDGETSIZE_MAX)));
}

}  // namespace

// Needs the application object, which becomes the translator's parent. If loading fails, the
// unique_ptr deletes the translator and Qt's own texts stay as they are.
bool InstallQtTranslations() {
    auto translator = std::make_unique<QTranslator>(qApp);
    if (!translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    QCoreApplication::installTranslator(translator.release());  // the application owns it
    return true;
}

void SetUpApplication() {
    InstallQtTranslations();
    // Saving a 1- or 4-bit picture as Targa asks before converting it.
    TTargaGraphic::ConfirmConversion = [](const std::string& question) {
        // Closing the box or pressing Escape counts as Cancel, so only a press of OK lets the
        // conversion go on.
        return QMessageBox::warning(nullptr, QString::fromUtf8(ApplicationTitle), QString::fromStdString(question),
                                    QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
    };
    // A 256-colour PCX without its palette warns with the system's beep.
    TPCXGraphic::WarningBeep = [] { QApplication::beep(); };
}

// The result is RGB32 whatever the bitmap's own format, which ShowGridArea relies on when it
// writes 32-bit pixels straight into it.
QImage ImageFromBitmap(const TBitmap& bitmap) {
    QImage image(bitmap.Width(), bitmap.Height(), QImage::Format_RGB32);
    if (image.isNull()) return image;  // nothing to show, or more than Qt can hold
    std::vector<TColor> colors(static_cast<size_t>(bitmap.Width()));
    for (int y = 0; y < bitmap.Height(); ++y) {
        bitmap.GetRowColors(y, colors);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (size_t x = 0; x < colors.size(); ++x)
            line[x] = qRgb(GetRValue(colors[x]), GetGValue(colors[x]), GetBValue(colors[x]));
    }
    return image;
}

// Takes the first local file and ignores the rest: a web link followed by two files gives the
// first of the two. Drag and drop both ask here, so a drag is accepted exactly when its drop would
// open something.
std::optional<QString> FirstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return std::nullopt;
}

QString SwapCountText(uint64_t swaps) {
    QString digits = QString::number(swaps);
    // Works from the right so that earlier positions stay valid: 1234567 becomes "1234 567", then
    // "1 234 567". Stopping at 0 keeps "123" free of a leading space.
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3) digits.insert(at, u' ');
    // Russian picks the noun by the last digit, except for 11 to 14: 21 takes the singular and 22
    // the form for a few, while 11 and 112 take the form for many.
    const uint64_t lastTwo = swaps % 100, last = swaps % 10;
    const char* noun = "перестановок";
    if (last == 1 && lastTwo != 11)
        noun = "перестановка";
    else if (last >= 2 && last <= 4 && (lastTwo < 12 || lastTwo > 14))
        noun = "перестановки";
    return digits + u' ' + QString::fromUtf8(noun);
}

QString SwapRateText(double swapsPerSecond) {
    // Below ten million there is one decimal with a comma, so 2340000 gives "2,3"; from there on
    // whole millions, so 12600000 gives "13".
    const double millions = swapsPerSecond / 1e6;
    QString number =
        millions < 10 ? QString::number(millions, 'f', 1).replace(u'.', u',') : QString::number(std::llround(millions));
    return number + QStringLiteral(" млн/с");
}

QStringList NameFiltersFromFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split(u'|');
    QStringList nameFilters;
    // Descriptions and patterns alternate, so the loop steps by two. A last description without
    // patterns is dropped, and an empty filter gives no rows.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the patterns from the description's parentheses, separated by spaces.
        QString description = parts[i];
        const qsizetype parenthesis = description.lastIndexOf(u'(');
        // A pattern list already in the description is cut off, or it would appear twice: "JPEG
        // (*.jpg;*.jpeg)" with "*.jpg;*.jpeg" becomes "JPEG (*.jpg *.jpeg)".
        if (parenthesis >= 0 && description.endsWith(u')')) description = description.left(parenthesis).trimmed();
        QString patterns = parts[i + 1];
        patterns.replace(u';', u' ');
        nameFilters << description + QStringLiteral(" (") + patterns + u')';
    }
    return nameFilters;
}

namespace {

// Reads the selected file only, and only when it is a regular file.
void ShowPreview(QLabel& preview, const QString& fileName) {
    // Cleared first, so a folder or an unreadable file leaves the box empty instead of showing the
    // previous picture. The check for a regular file keeps a pipe or device from blocking the
    // dialog.
    preview.clear();
    if (!QFileInfo(fileName).isFile()) return;
    try {
        TPicture picture;
        OpenPictureFile(picture, LocalFileName(fileName));
        const TBitmap* shown = picture.DisplayBitmap();
        if (!shown) return;
        QImage image = ImageFromBitmap(*shown);
        // Only shrinks, keeping the proportions: 320 x 80 becomes 160 x 40, while a smaller
        // picture is shown at its own size.
        if (image.width() > PreviewSize || image.height() > PreviewSize)
            image = image.scaled(PreviewSize, PreviewSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        preview.setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception&) {
        // A file no reader can read just has no preview; opening it reports why.
    }
}

void AddPreview(QFileDialog& dialog) {
    auto* preview = new QLabel(&dialog);
    preview->setObjectName(QStringLiteral("PicturePreview"));
    preview->setFixedSize(PreviewSize, PreviewSize);
    preview->setAlignment(Qt::AlignCenter);
    preview->setFrameShape(QFrame::StyledPanel);
    // Qt's own dialog lays itself out in a grid, and Execute turns the native dialog off before it
    // calls this. The preview takes a new column at the right, as tall as the existing rows.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
    QObject::connect(&dialog, &QFileDialog::currentChanged, preview,
                     [preview](const QString& fileName) { ShowPreview(*preview, fileName); });
}

}  // namespace

// ---- TImage ---------------------------------------------------------------

TImage::TImage(QWidget* parent) : QWidget(parent) {}

// Must follow any change to the picture, because painting uses only the copy kept in shown_. With
// no bitmap to display the copy becomes null and nothing is painted.
void TImage::PictureChanged() {
    const TBitmap* shown = picture_.DisplayBitmap();
    shown_ = shown ? ImageFromBitmap(*shown) : QImage();
    ApplyAutoSize();
    update();
}

// The widget takes the picture's size in pixels, one to one. An empty picture leaves the current
// size alone.
void TImage::ApplyAutoSize() {
    const TGraphic* graphic = picture_.Graphic();
    if (graphic && !graphic->Empty()) resize(graphic->Width(), graphic->Height());
}

// Patches the copy on screen and not the picture itself, so PictureChanged can undo it at any
// time. If the grid and the copy differ in size, as when no run is on, nothing is drawn.
void TImage::ShowGridArea(const TPixelGrid& grid, const QRect& area) {
    if (shown_.size() != QSize(grid.Width(), grid.Height()) || shown_.format() != QImage::Format_RGB32) return;
    const QRect part = area & shown_.rect();
    if (part.isEmpty()) return;
    // Points at the area's top-left pixel: for an area at (20, 30), row 30, column 20. The stride
    // passed on is in pixels, not bytes, and comes from bytesPerLine because image rows may be
    // padded.
    auto* first = reinterpret_cast<uint32_t*>(shown_.scanLine(part.top())) + part.left();
    grid.ReadArea(part.left(), part.top(), part.width(), part.height(), first,
                  static_cast<size_t>(shown_.bytesPerLine()) / sizeof(uint32_t));
    update(part);
}

void TImage::paintEvent(QPaintEvent* event) {
    if (shown_.isNull()) return;
    QPainter painter(this);
    // Widget and image share coordinates, so the exposed rectangle serves as both target and
    // source, and nothing is scaled.
    painter.drawImage(event->rect(), shown_, event->rect());
}

// ---- TForm1 ---------------------------------------------------------------

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()) {
    Q_INIT_RESOURCE(kelvorin);
    ui_->setupUi(this);
    Open_Button = ui_->Open_Button;
    Image1 = ui_->Image1;
    Stop_Button = ui_->Stop_Button;
    begin_Button = ui_->begin_Button;
    Go_to_Site_Label = ui_->Go_to_Site_Label;
    send_e_mail_Label = ui_->send_e_mail_Label;
    save_Button = ui_->save_Button;
    File_name_Edit = ui_->File_name_Edit;
    ScrollBox1 = ui_->ScrollBox1;
    SwapCount_Label = ui_->SwapCount_Label;
    LiveView_CheckBox = ui_->LiveView_CheckBox;
    // Set before the signal is connected, so restoring the setting does not write it back.
    LiveView_CheckBox->setChecked(ProgramSettings().value(LiveViewSetting, false).toBool());
    connect(LiveView_CheckBox, &QCheckBox::toggled, this,
            [](bool on) { ProgramSettings().setValue(LiveViewSetting, on); });

    setWindowTitle(QString::fromUtf8(ApplicationTitle) + QString(CaptionSpaces, u' ') + QString::fromUtf8(SiteAddress));
    // The design font is given in pixels, which a .ui file cannot say.
    QFont designFont(QString::fromUtf8(DesignFontFamily));
    designFont.setStyleHint(QFont::SansSerif);
    designFont.setPixelSize(DesignFontPixels);
    setFont(designFont);
    File_name_Edit->setFont(designFont);

    Go_to_Site_Label->setText(Go_to_Site_Label->text() + u' ' + QString::fromUtf8(SiteAddress));
    send_e_mail_Label->setText(send_e_mail_Label->text() + u' ' + QString::fromUtf8(AuthorMailAddress));
    for (QLabel* label : {Go_to_Site_Label, send_e_mail_Label}) {
        // Labels size themselves to their text, whatever the addresses are.
        label->resize(label->sizeHint().width(), label->height());
        // A QLabel has no click signal; the filter lets the window watch the labels' mouse
        // releases.
        label->installEventFilter(this);
    }

    WireButton(Open_Button, &TForm1::Open_ButtonClick);
    WireButton(save_Button, &TForm1::save_ButtonClick);
    WireButton(begin_Button, &TForm1::begin_ButtonClick);
    WireButton(Stop_Button, &TForm1::Stop_ButtonClick);
    AddKeys();
    setAcceptDrops(true);

    // The registry is complete by now: the format library registers before the window exists.
    OpenPictureDialog1 = new TFileDialog(this, QFileDialog::AcceptOpen);
    OpenPictureDialog1->NameFilters = NameFiltersFromFilter(PictureFormats().Filter());
    OpenPictureDialog1->Customize = AddPreview;
    SavePictureDialog1 = new TFileDialog(this, QFileDialog::AcceptSave);

    unfold_ = new QPropertyAnimation(this, "geometry", this);
    unfold_->setDuration(AnimationMs);

    // These defaults can be replaced once the window is built, as none is called during
    // construction. OpenUrl goes through LaunchUrl, so replacing only LaunchUrl keeps the box that
    // shows an address nothing could open.
    LaunchUrl = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };
    OpenUrl = [this](const QString& address) { OpenAddress(address); };
    ChooseOpenFile = [this] { return RunOpenDialog(); };
    ChooseSaveFile = [this] { return RunSaveDialog(); };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok, this);
        // Blocks until the box is closed, which keeps the first-run notice ahead of the browser.
        box.exec();
    };
    ShowError = [this](const QString& text) { QMessageBox::critical(this, QString::fromUtf8(ApplicationTitle), text); };

    // A new primary screen counts as a size change too. The pointer is null when no screen is
    // left; then the old size stays recorded until one arrives.
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        WatchPrimaryScreen(screen);
        if (screen) ScreenGeometryChanged(screen->geometry());
    });
    WatchPrimaryScreen(QGuiApplication::primaryScreen());

    // Comes last because it fills in the save dialog created above.
    FormCreate();
}

// Defined here, where Ui::TForm1 is a complete type, as the unique_ptr needs in order to delete
// it.
TForm1::~TForm1() = default;

// Qt does not support exceptions passing through its event loop, so slots and event handlers that
// may throw are wrapped in this.
void TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowError(QString::fromUtf8(error.what()));
    }
}

void TForm1::WireButton(QPushButton* button, void (TForm1::*handler)()) {
    connect(button, &QPushButton::clicked, this,
            [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
}

namespace {

QString WithKeys(const QString& hint, const QList<QKeySequence>& keys) {
    QStringList names;
    for (const QKeySequence& key : keys) names << key.toString(QKeySequence::NativeText);
    return hint + QStringLiteral(" (") + names.join(QStringLiteral(", ")) + u')';
}

}  // namespace

void TForm1::AddKeys() {
    // The keys click the buttons, so they run exactly what the buttons run and
    // do nothing while their button is disabled.
    const auto clickOnKeys = [this](const QList<QKeySequence>& keys, const std::function<void()>& action) {
        // Each shortcut is a child of the window and, by default, works while that window is
        // active, whichever control has the focus.
        for (const QKeySequence& key : keys) connect(new QShortcut(key, this), &QShortcut::activated, this, action);
    };
    const QList<QKeySequence> openKeys = QKeySequence::keyBindings(QKeySequence::Open);
    const QList<QKeySequence> saveKeys = QKeySequence::keyBindings(QKeySequence::Save);
    const QList<QKeySequence> runKeys = {QKeySequence(RunKey)};
    const QList<QKeySequence> stopKeys = {QKeySequence(RunKey), QKeySequence(Qt::Key_Escape)};
    clickOnKeys(openKeys, [this] { Open_Button->click(); });
    clickOnKeys(saveKeys, [this] { save_Button->click(); });
    // One shortcut serves both directions. Two shortcuts on the same key in one window would be
    // ambiguous, and Qt would then not send the activated signal.
    clickOnKeys(runKeys, [this] { (Scattering() ? Stop_Button : begin_Button)->click(); });
    clickOnKeys({QKeySequence(Qt::Key_Escape)}, [this] { Stop_Button->click(); });
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // Desktops without a theme of their own name no quit key; Linux programs use Ctrl+Q.
    if (quitKeys.isEmpty()) quitKeys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    clickOnKeys(quitKeys, [this] { close(); });
    Open_Button->setToolTip(WithKeys(Open_Button->toolTip(), openKeys));
    save_Button->setToolTip(WithKeys(QStringLiteral("Save"), saveKeys));
    begin_Button->setToolTip(WithKeys(begin_Button->toolTip(), runKeys));
    Stop_Button->setToolTip(WithKeys(Stop_Button->toolTip(), stopKeys));
    // Enter presses the focused button, not only the space bar.
    for (QPushButton* button : {Open_Button, save_Button, begin_Button, Stop_Button}) button->setAutoDefault(true);
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    // Without acceptance here Qt delivers no drop, so anything but a local file is turned away
    // during the drag.
    if (FirstLocalFile(event->mimeData())) event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> fileName = FirstLocalFile(event->mimeData());
    if (!fileName) return;
    event->acceptProposedAction();
    // Opened after the drop is over, so an error box never holds the drag source.
    QTimer::singleShot(0, this, [this, name = *fileName] { RunHandler([this, &name] { OpenPicture(name); }); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && (watched == Go_to_Site_Label || watched == send_e_mail_Label)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = static_cast<QLabel*>(watched);
        // Acts like a button: a press that is dragged off the label and released outside does
        // nothing. A handled release goes no further.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            RunHandler([this, watched] {
                if (watched == Go_to_Site_Label)
                    Go_to_Site_LabelClick();
                else
                    send_e_mail_LabelClick();
            });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Creation, showing, activation, closing --------------------------------

void TForm1::FormCreate() {
    // Sets the base from which the first display change is scaled.
    RecordScreenSize();
    SavePictureDialog1->NameFilters = NameFiltersFromFilter(SavePictureFilter);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window, and must not replay the unfolding.
    if (!event->spontaneous()) RunHandler([this] { FormShow(); });
}

// When shown again in mid-animation, geometry() is only a partly unfolded rectangle, so the full
// size is taken from the animation's end value.
void TForm1::FormShow() {
    // Centred on the screen, then unfolding from its centre outwards.
    QRect full = unfold_->state() == QAbstractAnimation::Running ? unfold_->endValue().toRect() : geometry();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) full.moveCenter(screen->geometry().center());
    unfold_->stop();
    // Starts as one pixel at the centre so that it grows both ways: a 600 x 400 window at (100,
    // 100) starts at (399, 299).
    unfold_->setStartValue(QRect(full.center(), QSize(1, 1)));
    unfold_->setEndValue(full);
    unfold_->start();
    activateWindow();
}

void TForm1::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // This is the program's only form: it becomes the active form once. Coming
    // back from another program or from our own dialogs is no new activation.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || activated_) return;
    // Set at once, before the notice box can take the focus and cause further activation changes.
    // activationDone_ follows only after the first-run check, and until then a start file has to
    // wait.
    activated_ = true;
    const auto activate = [this] {
        // The zero timer lets the change event finish first, since the first-run check may open a
        // modal box.
        QTimer::singleShot(0, this, [this] {
            RunHandler([this] { FormActivate(); });
            activationDone_ = true;
            OpenStartFile();
        });
    };
    // Waits for the window to reach its full size. The connection is single-shot because the same
    // animation runs again on a later show, which must not repeat the check.
    if (unfold_->state() == QAbstractAnimation::Running)
        connect(unfold_, &QAbstractAnimation::finished, this, activate, Qt::SingleShotConnection);
    else
        activate();
}

void TForm1::FormActivate() {
    CheckFirstRun(
        LocalFileName(QCoreApplication::applicationFilePath()),
        [this](const std::string& text) { ShowMessage(QString::fromStdString(text)); },
        [this] { OpenUrl(QString::fromUtf8(SiteAddress)); });
}

void TForm1::OpenAfterStart(const QString& fileName) {
    // Before activation is done the name is only kept, and a later call replaces it; afterwards it
    // is opened at once.
    startFile_ = fileName;
    if (activationDone_) OpenStartFile();
}

void TForm1::OpenStartFile() {
    if (!startFile_) return;
    // Emptied before opening, so the file is opened once even if an error box runs its own event
    // loop and control comes back here.
    const QString fileName = *std::exchange(startFile_, std::nullopt);
    RunHandler([this, &fileName] { OpenPicture(fileName); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The fade runs a nested event loop, in which a second close request can arrive. It is refused
    // while the first one finishes.
    if (closing_) {  // already fading out
        event->ignore();
        return;
    }
    closing_ = true;
    // If writing the picture back fails, the error is shown and the fade skipped, but the window
    // still closes.
    RunHandler([this] { FormClose(); });
    closing_ = false;
    event->accept();
}

void TForm1::FormClose() {
    // The scattering loop only ends through the stop handler, so closing ends the run first.
    EndScatterRun();
    QPropertyAnimation fade(this, "windowOpacity");
    fade.setDuration(AnimationMs);
    fade.setStartValue(1.0);
    fade.setEndValue(0.0);
    QEventLoop wait;
    connect(&fade, &QAbstractAnimation::finished, &wait, &QEventLoop::quit);
    fade.start();
    // Waits here because the animation is a local and must outlive its run. Holding back user
    // input keeps a click or key from starting a new run meanwhile. After a close during a run,
    // control returns to the scattering loop, which then ends.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---- Links ------------------------------------------------------------------

void TForm1::OpenAddress(const QString& address) {
    if (LaunchUrl(address)) return;
    // The prefix "mailto:" is 7 characters long and is dropped, leaving an address that can be
    // pasted into a mail program.
    const QString shown = address.startsWith(QStringLiteral("mailto:")) ? address.mid(7) : address;
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(ApplicationTitle),
                    QStringLiteral("No program on this desktop opens this address. Copy it from here:\n\n") + shown,
                    QMessageBox::Ok, this);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box.exec();
}

void TForm1::Go_to_Site_LabelClick() { OpenUrl(QString::fromUtf8(SiteAddress)); }

void TForm1::send_e_mail_LabelClick() { OpenUrl(QStringLiteral("mailto:") + QString::fromUtf8(AuthorMailAddress)); }

// ---- Display changes ----------------------------------------------------------

void TForm1::WatchPrimaryScreen(QScreen* screen) {
    // Drops the previous primary screen, so its later changes no longer resize the window. On the
    // first call there is no connection yet and this does nothing.
    disconnect(screenConnection_);
    if (screen) screenConnection_ = connect(screen, &QScreen::geometryChanged, this, &TForm1::ScreenGeometryChanged);
}

void TForm1::ScreenGeometryChanged(const QRect& geometry) {
    RunHandler([this, geometry] {
        WMDisplayChange(static_cast<uint16_t>(geometry.width()), static_cast<uint16_t>(geometry.height()));
    });
}

void TForm1::RecordScreenSize() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the size is recorded as 0 x 0, which WMDisplayChange takes to mean that there
    // is no base to scale from.
    const QSize size = screen ? screen->geometry().size() : QSize(0, 0);
    LastScreenWidth = size.width();
    LastScreenHeight = size.height();
}

void TForm1::WMDisplayChange(uint16_t newWidth, uint16_t newHeight) {
    // With no screen size recorded there is nothing to scale from.
    if (LastScreenWidth > 0 && LastScreenHeight > 0) {
        // The outer size is scaled, title bar and borders included, and the frame is then taken
        // off because resize() sets the inner size. From 1600 to 800, an outer width of 816 with a
        // 16-pixel frame gives 408 - 16 = 392.
        const QRect outer = frameGeometry();
        const QSize frame = outer.size() - size();
        resize(ScaledWindowLength(newWidth, outer.width(), LastScreenWidth) - frame.width(),
               ScaledWindowLength(newHeight, outer.height(), LastScreenHeight) - frame.height());
        // The width alone sets the scale of controls and fonts; a change in height only resizes
        // the window.
        if (newWidth != LastScreenWidth) ScaleBy(newWidth, LastScreenWidth);
    }
    // Also done when nothing was scaled, so a screen that appears after none becomes the base for
    // the next change.
    RecordScreenSize();
}

void TForm1::ScaleBy(int m, int d) {
    // Scrolling moves Image1 to negative coordinates within the scroll box; back at zero, its true
    // position is what gets scaled.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
    QWidget* const controls[] = {Go_to_Site_Label, send_e_mail_Label, File_name_Edit, Open_Button,     save_Button,
                                 begin_Button,     Stop_Button,       ScrollBox1,     SwapCount_Label, Image1};
    for (QWidget* control : controls) {
        const QRect bounds = control->geometry();
        // Edges are scaled, not widths, so controls that touch still touch. At 800/1024, x 3 with
        // width 3 goes from edges 3 and 6 to 2 and 5, and a neighbour at 6 also lands on 5.
        const int left = MulDiv(bounds.x(), m, d);
        const int top = MulDiv(bounds.y(), m, d);
        const int right = MulDiv(bounds.x() + bounds.width(), m, d);
        const int bottom = MulDiv(bounds.y() + bounds.height(), m, d);
        control->setGeometry(left, top, right - left, bottom - top);
    }
    // The picture itself is not scaled, so its widget returns to the picture's size; with an empty
    // picture it keeps the scaled one.
    Image1->ApplyAutoSize();
    // Fonts scale by their point size, as the design's fonts do: 11 px is 8 pt,
    // which at 800/1024 becomes 6 pt, 8 px (the pixel height alone would give 9).
    for (QWidget* owner : {static_cast<QWidget*>(this), static_cast<QWidget*>(File_name_Edit)}) {
        QFont scaled = owner->font();
        // Each change starts from the current, already rounded font. Going back from 800 to 1024,
        // 8 px is 6 pt, which becomes 8 pt and then 11 px again.
        const int points = MulDiv(MulDiv(scaled.pixelSize(), PointsPerInch, DesignPixelsPerInch), m, d);
        // Qt rejects a pixel size of 0 or less, so a very small scale stops at 1.
        scaled.setPixelSize(std::max(1, MulDiv(points, DesignPixelsPerInch, PointsPerInch)));
        owner->setFont(scaled);
    }
}

// Rounds to the nearest integer, halves away from zero, and returns -1 for a zero denominator or a
// result that does not fit. The product of two ints fits in 64 bits.
int TForm1::MulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return -1;
    const int64_t product = int64_t{number} * numerator;
    const int64_t divisor = std::llabs(int64_t{denominator});
    // Adding half the divisor to the magnitude does the rounding: 7 * 1 / 2 gives (7 + 1) / 2 = 4,
    // and -7 gives -4 once the sign is put back.
    const int64_t magnitude = (std::llabs(product) + divisor / 2) / divisor;
    const int64_t result = (product < 0) != (denominator < 0) ? -magnitude : magnitude;
    return result < INT_MIN || result > INT_MAX ? -1 : static_cast<int>(result);
}

// ---- Opening and saving -------------------------------------------------------

std::optional<QString> TForm1::RunOpenDialog() {
    if (!OpenPictureDialog1->Execute()) return std::nullopt;
    RememberFolderOf(OpenPictureDialog1->FileName);
    return OpenPictureDialog1->FileName;
}

std::optional<TSaveChoice> TForm1::RunSaveDialog() {
    if (!SavePictureDialog1->Execute()) return std::nullopt;
    RememberFolderOf(SavePictureDialog1->FileName);
    return TSaveChoice{SavePictureDialog1->FileName, SavePictureDialog1->FilterIndex};
}

// A dialog that has no file of its own yet starts in the folder last used.
void TForm1::RememberFolderOf(const QString& fileName) {
    // Shared by both dialogs, so the first save starts where the picture was opened. Cancelling
    // never gets here and leaves the folder as it was.
    const QString folder = QFileInfo(fileName).absolutePath();
    OpenPictureDialog1->InitialDir = folder;
    SavePictureDialog1->InitialDir = folder;
}

void TForm1::Open_ButtonClick() {
    const std::optional<QString> fileName = ChooseOpenFile();
    if (fileName) OpenPicture(*fileName);
}

void TForm1::OpenPicture(const QString& fileName) {
    // A run never carries its pixels into another picture.
    EndScatterRun();
    // Shown before reading, so after a failure the field still names the file that could not be
    // opened.
    File_name_Edit->setText(fileName);
    try {
        OpenPictureFile(Image1->Picture(), LocalFileName(fileName));
    } catch (...) {
        // A JPEG that fails after its header has already put an empty Bitmap in the picture's place.
        Image1->PictureChanged();
        // Passed on so that RunHandler reports it; the display has been brought in line with the
        // picture first.
        throw;
    }
    Image1->PictureChanged();
    // A new picture starts at its top-left corner, wherever the last one was scrolled to.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
}

void TForm1::save_ButtonClick() {
    const std::optional<TSaveChoice> choice = ChooseSaveFile();
    if (!choice) return;
    const std::string fileName = LocalFileName(choice->FileName);
    // The chosen filter row decides the format, whatever extension was typed. Rows count from 1 in
    // the order of SavePictureFilter, so the constants and that filter must change together.
    switch (choice->FilterIndex) {
        case SaveRowJpg:
        case SaveRowJpeg:
            SavePictureAsJpeg(Image1->Picture(), NameWithExtension(fileName, ".jpg"));
            break;
        case SaveRowBitmap:
            SavePictureAsBitmap(Image1->Picture(), NameWithExtension(fileName, ".bmp"));
            break;
        case SaveRowPng:
            SavePictureAsPng(Image1->Picture(), NameWithExtension(fileName, ".png"));
            break;
    }
}

// ---- Scattering -----------------------------------------------------------------

bool TForm1::Scattering() const { return !begin_Button->isEnabled(); }

// Scattering() and the loop both read the begin button's state. Enabling it anywhere else would
// end the loop without writing the pixels back.
void TForm1::SetScatterButtons(bool running) {
    begin_Button->setEnabled(!running);
    Stop_Button->setEnabled(running);
}

void TForm1::EndScatterRun() {
    // With no run on, the grid has been cleared, so the stop handler must not write it back.
    if (Scattering()) Stop_ButtonClick();
}

void TForm1::begin_ButtonClick() {
    const TGraphic* before = Image1->Picture().Graphic();
    // Asked before CanvasBitmap, which puts a blank bitmap in an empty picture's place and would
    // hide the difference.
    const bool wasEmpty = !before || before->Empty();
    TBitmap& bitmap = Image1->CanvasBitmap();
    if (wasEmpty) Image1->PictureChanged();  // the blank Bitmap that took the empty picture's place
    // Checked before the grid and the buttons are touched, so a refusal leaves no half-started
    // run.
    if (bitmap.Width() < MinScatterSize || bitmap.Height() < MinScatterSize)
        throw Exception(
            Format("The picture must be at least %d x %d pixels to scatter.", MinScatterSize, MinScatterSize));
    PixelGrid.Capture(bitmap);
    // Must come before the loop, which ends as soon as it finds the begin button enabled. It
    // follows Capture, so if capturing throws, the window is not left looking busy.
    SetScatterButtons(true);
    ScatterPixels();
}

void TForm1::ScatterPixels() {
    ScatterRandom.SetSeed(SeedFromClock());
    swapCounter_.Start();
    QElapsedTimer liveFrame;
    liveFrame.start();
    // The stop handler runs inside the message processing and re-enables the begin button.
    do {
        // Events wait for the whole batch: a larger one spends less time on them but makes the
        // stop button slower to respond.
        ScatterSwaps(PixelGrid, ScatterRandom, SwapsPerBatch);
        swapCounter_.Add(SwapsPerBatch);
        if (swapCounter_.ShowDue())
            SwapCount_Label->setText(SwapCountText(swapCounter_.Swaps()) + QStringLiteral(", ") +
                                     SwapRateText(swapCounter_.SwapsPerSecond()));
        if (LiveView_CheckBox->isChecked() && liveFrame.elapsed() >= LiveFrameMs) {
            ShowRunLive();
            // Restarted after the frame is prepared, so that work does not count towards the wait
            // for the next one.
            liveFrame.restart();
        }
        // Clicks, repaints and close requests are handled here, nested inside the run. The update
        // asked for by the live view is painted here too.
        QCoreApplication::processEvents();
    } while (!begin_Button->isEnabled());
}

// Only the part of the picture the scroll box shows is drawn.
void TForm1::ShowRunLive() {
    const QWidget* viewport = ScrollBox1->viewport();
    // The viewport's corner in picture coordinates: scrolled 120 right and 40 down, it is (120,
    // 40). The rectangle may reach past a small picture, and ShowGridArea trims it.
    const QRect visible(Image1->mapFrom(viewport, QPoint(0, 0)), viewport->size());
    Image1->ShowGridArea(PixelGrid, visible);
}

void TForm1::Stop_ButtonClick() {
    // The run ends even if writing back fails, so the loop is never left spinning.
    const auto finish = qScopeGuard([this] {
        // Runs when the function is left, after WriteBack below, so the grid is cleared only once
        // its pixels have been used. The label then keeps the final count without the rate.
        SetScatterButtons(false);
        PixelGrid.Clear();
        SwapCount_Label->setText(SwapCountText(swapCounter_.Swaps()));
        // The screen shows the picture again, written back or not.
        Image1->PictureChanged();
    });
    // An exception from here still reaches the caller, but only after the steps above have ended
    // the run.
    PixelGrid.WriteBack(Image1->CanvasBitmap());
}
