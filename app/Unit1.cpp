#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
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
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QTranslator>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

#include "DesktopEntry.h"
#include "Exception.h"
#include "Film.h"
#include "FilePreview.h"
#include "FirstRun.h"
#include "LoadWatch.h"
#include "PCXGraphic.h"
#include "PictureFiles.h"
#include "PictureGrid.h"
#include "Settings.h"
#include "TargaGraphic.h"
#include "ui_Unit1.h"

// Filled when a run begins and cleared when it ends. In between, the swaps happen here and reach
// the picture's bitmap only through WriteBack.
TPixelGrid PixelGrid;

namespace {

constexpr int AnimationMs = 400;
constexpr int CaptionSpaces = 21;
constexpr char LiveViewSetting[] = "LiveView";
constexpr char FitSetting[] = "Fit";
// One notch of a mouse wheel, in eighths of a degree.
constexpr int WheelNotch = 120;

QSettings ProgramSettings() { return QSettings(QStringLiteral("Kelvorin"), QStringLiteral("Kelvorin")); }
// The window's place, size and maximised state, kept from one start to the next.
const QString KeptGeometrySetting = QStringLiteral("Window/Geometry");
const QString KeptMaximisedSetting = QStringLiteral("Window/Maximised");

std::string LocalFileName(const QString& fileName) { return QFile::encodeName(fileName).toStdString(); }

// The name a message calls a file by: the last part of its path.
QString NameInMessages(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return QStringLiteral("«") + (name.isEmpty() ? path : name) + QStringLiteral("»");
}

// A failure as the window tells it: what failed, in its own words, with the
// library's message kept as the detail.
class TWindowFailure : public std::runtime_error {
public:
    TWindowFailure(QString text, const char* detail) : std::runtime_error(detail), Text(std::move(text)) {}
    QString Text;
};

// Runs `action`; an exception it raises leaves as a TWindowFailure saying `text`.
template <typename Action>
void FailingAs(const QString& text, Action&& action) {
    try {
        action();
    } catch (const TWindowFailure&) {
        throw;
    } catch (const std::exception& error) {
        throw TWindowFailure(text, error.what());
    }
}

}  // namespace

TSaveTarget SaveTargetFor(const std::string& typedName, int chosenRow) {
    // Appended rather than "." + string: gcc 12 at -O3 warns of an overlap that cannot happen.
    const auto dotted = [](std::string_view extension) { return std::string(".").append(extension); };
    const std::vector<TSaveRow>& rows = SaveRows();
    for (size_t row = 0; row < rows.size(); ++row)
        if (NameWithExtension(typedName, dotted(rows[row].Extension)) == typedName)
            return {typedName, static_cast<int>(row) + 1};
    if (chosenRow < 1 || chosenRow > static_cast<int>(rows.size())) chosenRow = SaveRowJpg;
    const std::string_view extension = rows[chosenRow - 1].Writer->Extensions.front();
    return {NameWithExtension(typedName, dotted(extension)), chosenRow};
}

QString SuggestedSaveName(const QString& shownFileName, int row) {
    const QFileInfo shown(shownFileName);
    const std::string_view extension = SaveRows()[row - 1].Writer->Extensions.front();
    return shown.dir().filePath(shown.completeBaseName() + u'.' + QString::fromLatin1(extension.data(), extension.size()));
}

QString PictureInfoWithScale(const QString& info, double scale) {
    return QStringLiteral("%1, %2 %").arg(info).arg(std::lround(scale * 100));
}

QString PictureInfoText(const TGraphic* graphic, const QString& fileName) {
    if (!graphic || graphic->Empty()) return {};
    QString format = QFileInfo(fileName).suffix().toUpper();
    if (format == QStringLiteral("JPG")) format = QStringLiteral("JPEG");
    if (format == QStringLiteral("TIF")) format = QStringLiteral("TIFF");
    QStringList parts{QStringLiteral("%1 x %2").arg(graphic->Width()).arg(graphic->Height())};
    const TBitmap* shown = graphic->DisplayBitmap();
    if (shown && shown->BitsPerPixel() > 0) parts << QStringLiteral("%1 бит").arg(shown->BitsPerPixel());
    if (!format.isEmpty()) parts << format;
    return parts.join(QStringLiteral(", "));
}

double NextZoomStep(double scale, int direction) {
    // A fitted scale lies between steps; a hair's difference is no step.
    constexpr double Hair = 1e-9;
    if (direction > 0) {
        for (const double step : ZoomSteps)
            if (step > scale * (1 + Hair)) return step;
    } else {
        for (auto step = std::rbegin(ZoomSteps); step != std::rend(ZoomSteps); ++step)
            if (*step < scale * (1 - Hair)) return *step;
    }
    return scale;
}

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

// Takes the first local file and ignores the rest: a web link followed by two files gives the
// first of the two. Drag and drop both ask here, so a drag is accepted exactly when its drop would
// open something.
std::optional<QString> FirstLocalFile(const QMimeData* data) {
    if (!data || !data->hasUrls()) return std::nullopt;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return url.toLocalFile();
    return std::nullopt;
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

// ---- TForm1 ---------------------------------------------------------------

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::TForm1>()), geometry_(*this, *ui_) {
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
    Undo_Button = ui_->Undo_Button;
    Film_Button = ui_->Film_Button;
    Fit_CheckBox = ui_->Fit_CheckBox;
    PictureInfo_Label = ui_->PictureInfo_Label;
    for (auto [box, setting] : {std::pair{LiveView_CheckBox, LiveViewSetting}, std::pair{Fit_CheckBox, FitSetting}}) {
        box->setChecked(ProgramSettings().value(setting, false).toBool());
        connect(box, &QCheckBox::toggled, this, [setting](bool on) { ProgramSettings().setValue(setting, on); });
    }
    connect(Fit_CheckBox, &QCheckBox::toggled, this, [this] { ApplyScale(); });

    QIcon icon;
    for (const int size : DesktopIconSizes) icon.addFile(IconResource(size), QSize(size, size));
    setWindowIcon(icon);
    setWindowTitle(QString::fromUtf8(ApplicationTitle) + QString(CaptionSpaces, u' ') + QString::fromUtf8(SiteAddress));
    geometry_.ApplyDesignFont();

    Go_to_Site_Label->setText(Go_to_Site_Label->text() + u' ' + QString::fromUtf8(SiteAddress));
    send_e_mail_Label->setText(send_e_mail_Label->text() + u' ' + QString::fromUtf8(AuthorMailAddress));
    for (QLabel* label : {Go_to_Site_Label, send_e_mail_Label}) {
        // Labels size themselves to their text, whatever the addresses are.
        label->resize(label->sizeHint().width(), label->height());
        label->installEventFilter(this);
    }

    WireButton(Open_Button, &TForm1::Open_ButtonClick);
    WireButton(save_Button, &TForm1::save_ButtonClick);
    WireButton(begin_Button, &TForm1::begin_ButtonClick);
    WireButton(Stop_Button, &TForm1::Stop_ButtonClick);
    WireButton(Undo_Button, &TForm1::Undo_ButtonClick);
    WireButton(Film_Button, &TForm1::Film_ButtonClick);
    AddKeys();
    setAcceptDrops(true);
    ScrollBox1->viewport()->installEventFilter(this);
    ScrollBox1->installEventFilter(this);

    // The registry is complete by now: the format library registers before the window exists.
    OpenPictureDialog1 = new TFileDialog(this, QFileDialog::AcceptOpen);
    OpenPictureDialog1->NameFilters = NameFiltersFromFilter(PictureFormats().Filter());
    OpenPictureDialog1->Customize = AddPreview;
    SavePictureDialog1 = new TFileDialog(this, QFileDialog::AcceptSave);

    unfold_ = new QPropertyAnimation(this, "geometry", this);
    unfold_->setDuration(AnimationMs);

    LaunchUrl = [](const QString& address) { return QDesktopServices::openUrl(QUrl(address)); };
    OpenUrl = [this](const QString& address) { OpenAddress(address); };
    ChooseOpenFile = [this] { return RunOpenDialog(); };
    ReadPictureFile = [](TPicture& picture, const std::string& fileName) { OpenPictureFile(picture, fileName); };
    ChooseSaveFile = [this] { return RunSaveDialog(); };
    ChooseFilmFile = [this] { return RunFilmDialog(); };
    ShowMessage = [this](const QString& text) {
        QMessageBox box(QMessageBox::NoIcon, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok, this);
        box.exec();
    };
    ShowError = [this](const QString& text, const QString& detail) {
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ApplicationTitle), text, QMessageBox::Ok, this);
        box.setInformativeText(detail);
        box.exec();
    };
    ConfirmReplace = [this](const QString& fileName) {
        return QMessageBox::question(
                   this, QString::fromUtf8(ApplicationTitle),
                   QStringLiteral("Файл %1 уже существует. Заменить его?").arg(NameInMessages(fileName)),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };

    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen* screen) {
        WatchPrimaryScreen(screen);
        if (screen) ScreenGeometryChanged(screen->geometry());
    });
    WatchPrimaryScreen(QGuiApplication::primaryScreen());

    geometry_.Record();
    FormCreate();
}

// Defined here, where Ui::TForm1 is a complete type, as the unique_ptr needs in order to delete
// it.
TForm1::~TForm1() = default;

void TForm1::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const TWindowFailure& failure) {
        ShowError(failure.Text, QString::fromUtf8(failure.what()));
    } catch (const std::exception& error) {
        ShowError(QStringLiteral("Что-то пошло не так."), QString::fromUtf8(error.what()));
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
        for (const QKeySequence& key : keys) connect(new QShortcut(key, this), &QShortcut::activated, this, action);
    };
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::Open), [this] { Open_Button->click(); });
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::Save), [this] { save_Button->click(); });
    clickOnKeys({QKeySequence(RunKey)}, [this] { (Scattering() ? Stop_Button : begin_Button)->click(); });
    clickOnKeys({QKeySequence(Qt::Key_Escape)}, [this] { Stop_Button->click(); });
    const QList<QKeySequence> undoKeys = QKeySequence::keyBindings(QKeySequence::Undo);
    clickOnKeys(undoKeys, [this] { Undo_Button->click(); });
    // Ctrl+= as well: on most keyboards + is Shift+=.
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::ZoomIn) << QKeySequence(Qt::CTRL | Qt::Key_Equal),
                [this] { RunHandler([this] { ZoomIn(); }); });
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::ZoomOut), [this] { RunHandler([this] { ZoomOut(); }); });
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::Copy), [this] { RunHandler([this] { CopyPicture(); }); });
    clickOnKeys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)}, [this] {
        if (!shownFileName_.isEmpty()) QApplication::clipboard()->setText(QFileInfo(shownFileName_).absoluteFilePath());
    });
    clickOnKeys(QKeySequence::keyBindings(QKeySequence::Paste), [this] { RunHandler([this] { PastePicture(); }); });
    clickOnKeys({QKeySequence(Qt::Key_PageDown)}, [this] { RunHandler([this] { StepThroughFolder(1); }); });
    clickOnKeys({QKeySequence(Qt::Key_PageUp)}, [this] { RunHandler([this] { StepThroughFolder(-1); }); });
    clickOnKeys({QKeySequence(Qt::CTRL | Qt::Key_0)}, [this] { RunHandler([this] { ZoomToActualSize(); }); });
    QList<QKeySequence> quitKeys = QKeySequence::keyBindings(QKeySequence::Quit);
    // Desktops without a theme of their own name no quit key; Linux programs use Ctrl+Q.
    if (quitKeys.isEmpty()) quitKeys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    clickOnKeys(quitKeys, [this] { close(); });
    // The buttons keep their own hints ("Open", "Begin", "Stop", none for save); the keys are in
    // the manual page. Undo, which is the program's own, names its keys.
    Undo_Button->setToolTip(WithKeys(Undo_Button->toolTip(), undoKeys));
    // Enter presses the focused button, not only the space bar.
    // With Ctrl, Alt or Shift they press nothing: a viewer's habit must not start a run.
    for (QPushButton* button : {Open_Button, save_Button, begin_Button, Stop_Button, Undo_Button, Film_Button}) {
        button->setAutoDefault(true);
        button->installEventFilter(this);
    }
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
    if (event->type() == QEvent::KeyPress && qobject_cast<QPushButton*>(watched)) {
        // A button clicks on Space's release and on Enter's press: a press it never sees does neither.
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool pressesButton =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (pressesButton && key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier))
            return true;
    }
    if (event->type() == QEvent::Wheel && watched == ScrollBox1->viewport()) {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        if (!(wheel->modifiers() & Qt::ControlModifier)) return false;
        // Fine-grained wheels and touchpads add up to a notch before a step.
        wheelAngle_ += wheel->angleDelta().y();
        const QPoint at = wheel->position().toPoint();
        RunHandler([this, at] {
            for (; wheelAngle_ >= WheelNotch; wheelAngle_ -= WheelNotch) ZoomIn(at);
            for (; wheelAngle_ <= -WheelNotch; wheelAngle_ += WheelNotch) ZoomOut(at);
        });
        return true;
    }
    if (watched == ScrollBox1->viewport() && PanPicture(event)) return true;
    if (watched == ScrollBox1 && event->type() == QEvent::KeyPress) {
        // With the focus on the picture the arrows step through its folder, as in a viewer.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->modifiers() == Qt::NoModifier && (key->key() == Qt::Key_Right || key->key() == Qt::Key_Left)) {
            const int step = key->key() == Qt::Key_Right ? 1 : -1;
            RunHandler([this, step] { StepThroughFolder(step); });
            return true;
        }
    }
    if (event->type() == QEvent::MouseButtonRelease && (watched == Go_to_Site_Label || watched == send_e_mail_Label)) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const auto* label = static_cast<QLabel*>(watched);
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

// Dragging with the left button moves the picture under the pointer, as a viewer's hand does.
bool TForm1::PanPicture(QEvent* event) {
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    QWidget* viewport = ScrollBox1->viewport();
    const QPoint at = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        panFrom_ = at;
        viewport->setCursor(Qt::ClosedHandCursor);
        return true;
    }
    if (!panFrom_) return false;
    if (type == QEvent::MouseMove) {
        const QPoint moved = at - *panFrom_;
        panFrom_ = at;
        ScrollBox1->horizontalScrollBar()->setValue(ScrollBox1->horizontalScrollBar()->value() - moved.x());
        ScrollBox1->verticalScrollBar()->setValue(ScrollBox1->verticalScrollBar()->value() - moved.y());
        return true;
    }
    if (mouse->button() != Qt::LeftButton) return false;
    panFrom_.reset();
    viewport->unsetCursor();
    return true;
}

// ---- Creation, showing, activation, closing --------------------------------

void TForm1::FormCreate() {
    RecordScreenSize();
    SavePictureDialog1->NameFilters = NameFiltersFromFilter(SaveFilter());
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for instance on restoring a minimised
    // window, and must not replay the unfolding.
    if (!event->spontaneous()) RunHandler([this] { FormShow(); });
}

void TForm1::FormShow() {
    // Centred on the screen, then unfolding from its centre outwards.
    QRect full = unfold_->state() == QAbstractAnimation::Running ? unfold_->endValue().toRect() : geometry();
    // Where the window was when it last closed, if that is still on a screen; else centred.
    const QSettings settings = ProgramSettings();
    const QRect kept = settings.value(KeptGeometrySetting).toRect();
    const QScreen* keptScreen = kept.isValid() ? QGuiApplication::screenAt(kept.center()) : nullptr;
    if (keptScreen && keptScreen->availableGeometry().intersected(kept) == kept)
        full = kept;
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        full.moveCenter(screen->geometry().center());
    if (settings.value(KeptMaximisedSetting, false).toBool())
        connect(unfold_, &QAbstractAnimation::finished, this, [this] { showMaximized(); }, Qt::SingleShotConnection);
    unfold_->stop();
    // The window unfolds from a point, so its smallest size holds only once it has.
    setMinimumSize(0, 0);
    connect(
        unfold_, &QAbstractAnimation::finished, this,
        [this] {
            setMinimumSize(geometry_.SmallestSize());
            // Shown by now, so the desktop has given the window its frame.
            if (!isMaximized()) geometry_.FitFrameToDesignSize();
        },
        Qt::SingleShotConnection);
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
    const std::string executable = LocalFileName(QCoreApplication::applicationFilePath());
    FailingAs(QStringLiteral("Не удалось создать файл %1.")
                  .arg(NameInMessages(QString::fromStdString(FirstRunMarkerName(executable)))),
              [&] {
                  CheckFirstRun(
                      executable, [this](const std::string& text) { ShowMessage(QString::fromStdString(text)); },
                      [this] { OpenUrl(QString::fromUtf8(SiteAddress)); });
              });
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
    if (loadWatch_) loadWatch_->Cancel = true;  // the window goes without the picture it was reading
    if (closing_) {  // already fading out
        event->ignore();
        return;
    }
    closing_ = true;
    RunHandler([this] { FormClose(); });
    closing_ = false;
    event->accept();
}

void TForm1::FormClose() {
    // The scattering loop only ends through the stop handler, so closing ends the run first.
    EndScatterRun();
    QSettings settings = ProgramSettings();
    const bool unfolding = unfold_->state() == QAbstractAnimation::Running;
    settings.setValue(KeptGeometrySetting,
                      unfolding ? unfold_->endValue().toRect() : isMaximized() ? normalGeometry() : geometry());
    settings.setValue(KeptMaximisedSetting, isMaximized());
    QPropertyAnimation fade(this, "windowOpacity");
    fade.setDuration(AnimationMs);
    fade.setStartValue(1.0);
    fade.setEndValue(0.0);
    QEventLoop wait;
    connect(&fade, &QAbstractAnimation::finished, &wait, &QEventLoop::quit);
    fade.start();
    wait.exec(QEventLoop::ExcludeUserInputEvents);
}

// ---- Links ------------------------------------------------------------------

void TForm1::OpenAddress(const QString& address) {
    if (LaunchUrl(address)) return;
    const QString shown = address.startsWith(QStringLiteral("mailto:")) ? address.mid(7) : address;
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(ApplicationTitle),
                    QStringLiteral("Ни одна программа на этом компьютере не открывает этот адрес. "
                                   "Его можно скопировать отсюда:\n\n") +
                        shown,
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
        geometry_.ScaleToScreen(LastScreenWidth, LastScreenHeight, newWidth, newHeight);
        ApplyScale();
    }
    RecordScreenSize();
}

void TForm1::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (geometry_.FollowWindowSize() && Fit_CheckBox->isChecked()) ApplyScale();
}

// ---- Opening and saving -------------------------------------------------------

std::optional<QString> TForm1::RunOpenDialog() {
    // Starts in the shown picture's folder, that picture highlighted.
    if (!shownFileName_.isEmpty()) OpenPictureDialog1->FileName = shownFileName_;
    if (!OpenPictureDialog1->Execute()) return std::nullopt;
    RememberFolderOf(OpenPictureDialog1->FileName);
    return OpenPictureDialog1->FileName;
}

std::optional<TSaveChoice> TForm1::RunSaveDialog() {
    // Suggests the shown picture's own name with the row's extension, never the name of the last
    // file saved, which may be another picture's: Enter would then offer to overwrite it.
    if (!shownFileName_.isEmpty()) {
        const int row = std::clamp(SavePictureDialog1->FilterIndex, 1, static_cast<int>(SaveRows().size()));
        SavePictureDialog1->FileName = SuggestedSaveName(shownFileName_, row);
    }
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
    if (loadWatch_) return;  // one load at a time
    // A run never carries its pixels into another picture.
    EndScatterRun();
    const QString nameBefore = File_name_Edit->text();
    File_name_Edit->setText(fileName);
    std::optional<TPicture> loaded;
    try {
        loaded = LoadOffTheInterfaceThread(fileName);
        if (loaded) Image1->Picture() = std::move(*loaded);
    } catch (const std::exception& error) {
        // A JPEG that fails after its header has already put an empty Bitmap in the picture's place.
        Image1->PictureChanged();
        if (!Image1->Picture().DisplayBitmap()) {
            shownFileName_.clear();
            pictureInfo_.clear();
            folderPlace_.reset();
            PictureInfo_Label->clear();
            scatterRuns_.Forget();
        }
        File_name_Edit->setText(shownFileName_);
        SetScatterButtons(false);
        const QString text = QFileInfo(fileName).isDir()
                                 ? QStringLiteral("%1 — это папка, а не файл картинки.").arg(NameInMessages(fileName))
                                 : QStringLiteral("Не удалось открыть файл %1.").arg(NameInMessages(fileName));
        throw TWindowFailure(text, error.what());
    }
    if (!loaded) {  // cancelled: the picture shown stays, and the counter says so for a while
        File_name_Edit->setText(nameBefore);
        const QString counterBefore = SwapCount_Label->text();
        const QString notice = QStringLiteral("Открытие %1 отменено").arg(NameInMessages(fileName));
        SwapCount_Label->setText(notice);
        QTimer::singleShot(CancelNoticeMs, SwapCount_Label, [label = SwapCount_Label, notice, counterBefore] {
            if (label->text() == notice) label->setText(counterBefore);
        });
        return;
    }
    ShowNewPicture(fileName);
}

namespace {

// While a picture loads the window paints, moves and resizes, but of the user's input only
// Escape counts: it stops the load. A click, a key or a drop would start another handler
// inside this one.
class TLoadInputGate : public QObject {
public:
    explicit TLoadInputGate(std::atomic<bool>& cancel) : cancel_(cancel) { qApp->installEventFilter(this); }
    ~TLoadInputGate() override { qApp->removeEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:  // accepted, so that no shortcut takes the key
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) cancel_ = true;
            event->accept();
            return true;
        }
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
        }
    }

private:
    std::atomic<bool>& cancel_;
};

}  // namespace

QString LoadProgressText(const QString& fileName, int64_t bytesRead, int64_t fileBytes) {
    QString text = QStringLiteral("Открывается %1…").arg(NameInMessages(fileName));
    if (fileBytes > 0) text += QStringLiteral(" %1 %").arg(std::clamp<int64_t>(bytesRead * 100 / fileBytes, 0, 100));
    return text;
}

// Reads the file on a worker thread while the window keeps painting, with a busy pointer; a
// load that takes more than half a second shows how far its reader has read in the counter
// label, and Escape stops it at its reader's next read. Returns the picture, nothing when
// the load was cancelled, or raises the load's error, as a load in place would.
std::optional<TPicture> TForm1::LoadOffTheInterfaceThread(const QString& fileName) {
    TPicture picture;
    std::exception_ptr failure;
    TLoadWatch watch;
    QEventLoop wait;
    const std::string name = LocalFileName(fileName);
    std::thread worker([&] {
        const TLoadWatchScope watched(watch);
        try {
            ReadPictureFile(picture, name);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loadWatch_ = &watch;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QString counterBefore = SwapCount_Label->text();
    QTimer progress;
    connect(&progress, &QTimer::timeout, this, [&] {
        progress.setInterval(LoadProgressMs);
        SwapCount_Label->setText(watch.Cancel ? QStringLiteral("Открытие отменяется…")
                                              : LoadProgressText(fileName, watch.BytesRead, watch.FileBytes));
    });
    progress.start(SlowLoadMs);
    {
        const TLoadInputGate gate(watch.Cancel);
        wait.exec();
    }
    worker.join();
    loadWatch_ = nullptr;
    progress.stop();
    SwapCount_Label->setText(counterBefore);
    QApplication::restoreOverrideCursor();
    // Cancelled is cancelled, even where the reader finished before its next read.
    if (watch.Cancel) return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    return picture;
}

void TForm1::ShowNewPicture(const QString& fileName) {
    shownFileName_ = fileName;
    scatterRuns_.Forget();
    SwapCount_Label->clear();
    pictureInfo_ = PictureInfoText(Image1->Picture().Graphic(), fileName);
    const QStringList neighbours = FolderPictures(fileName);
    const qsizetype place = neighbours.indexOf(QFileInfo(fileName).absoluteFilePath());
    folderPlace_.reset();
    if (place >= 0) folderPlace_.emplace(static_cast<int>(place), static_cast<int>(neighbours.size()));
    SetScatterButtons(false);
    Image1->PictureChanged();
    ApplyScale();
    // A new picture starts at its top-left corner, wherever the last one was scrolled to.
    ScrollBox1->horizontalScrollBar()->setValue(0);
    ScrollBox1->verticalScrollBar()->setValue(0);
}

// Copies what a save would write: the picture as it was before a run in progress.
void TForm1::CopyPicture() {
    if (const TBitmap* shown = Image1->Picture().DisplayBitmap(); shown && !shown->Empty())
        QApplication::clipboard()->setImage(ImageWithAlpha(*shown));
}

// Opens a copied file as the open button would, or a copied image as a picture of its own.
void TForm1::PastePicture() {
    const QMimeData* data = QApplication::clipboard()->mimeData();
    if (!data) return;
    if (const std::optional<QString> fileName = FirstLocalFile(data)) return OpenPicture(*fileName);
    if (!data->hasImage()) return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull()) return;
    EndScatterRun();
    Image1->Picture().SetGraphic(std::make_unique<TBitmap>(BitmapFromImage(image)));
    ShowNewPicture(QString());
    File_name_Edit->setText(ClipboardPictureName);
}

void TForm1::save_ButtonClick() {
    const std::optional<TSaveChoice> choice = ChooseSaveFile();
    if (!choice) return;
    const TSaveTarget target = SaveTargetFor(LocalFileName(choice->FileName), choice->FilterIndex);
    const QString fileName = QFile::decodeName(target.FileName.c_str());
    FailingAs(QStringLiteral("Не удалось сохранить файл %1.").arg(NameInMessages(fileName)), [&] {
        if (QFileInfo(fileName).isFile() && !ConfirmReplace(fileName)) return;
        SavePicture(*SaveRows()[target.Row - 1].Writer, Image1->Picture(), target.FileName);
    });
}

// ---- Fit and zoom -----------------------------------------------------------------

void TForm1::ApplyScale() {
    double scale = zoom_;
    const QSize picture = Image1->PictureSize();
    if (Fit_CheckBox->isChecked() && !picture.isEmpty()) {
        // Fitting reduces a large picture and leaves a small one at its own size.
        const QSize area = ScrollBox1->maximumViewportSize();
        scale = std::min({1.0, static_cast<double>(area.width()) / picture.width(),
                          static_cast<double>(area.height()) / picture.height()});
    }
    Image1->SetScale(scale);
    ShowPictureInfo();
    // A fitted picture sits in the middle of the area; otherwise it starts at its top-left corner.
    ScrollBox1->setAlignment(Fit_CheckBox->isChecked() ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}

void TForm1::ShowPictureInfo() {
    if (pictureInfo_.isEmpty()) return PictureInfo_Label->clear();
    QString text = PictureInfoWithScale(pictureInfo_, Image1->Scale());
    if (folderPlace_) text += QStringLiteral(", %1 / %2").arg(folderPlace_->first + 1).arg(folderPlace_->second);
    PictureInfo_Label->setText(text);
}

QStringList FolderPictures(const QString& fileName) {
    const QFileInfo shown(fileName);
    QStringList pictures;
    for (const QFileInfo& entry : shown.dir().entryInfoList(QDir::Files | QDir::Readable))
        if (PictureFormats().FindReader(entry.suffix().toLower().toStdString())) pictures << entry.absoluteFilePath();
    std::sort(pictures.begin(), pictures.end(),
              [](const QString& a, const QString& b) { return NaturalLess(QFileInfo(a).fileName(), QFileInfo(b).fileName()); });
    return pictures;
}

// The file manager's order: runs of digits compare as numbers, the rest case aside
// ("2.png" before "10.png", "a2" before "A10"). QCollator's numeric mode needs ICU and a
// locale, which a plain C locale lacks.
bool NaturalLess(const QString& a, const QString& b) {
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i, startB = j;
            while (i < a.size() && a[i].isDigit()) ++i;
            while (j < b.size() && b[j].isDigit()) ++j;
            QStringView numberA = QStringView(a).sliced(startA, i - startA), numberB = QStringView(b).sliced(startB, j - startB);
            while (numberA.size() > 1 && numberA.front() == u'0') numberA = numberA.sliced(1);
            while (numberB.size() > 1 && numberB.front() == u'0') numberB = numberB.sliced(1);
            if (numberA.size() != numberB.size()) return numberA.size() < numberB.size();
            if (const int order = numberA.compare(numberB); order != 0) return order < 0;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb) return ca < cb;
        ++i, ++j;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

void TForm1::StepThroughFolder(int step) {
    if (shownFileName_.isEmpty()) return;
    const QStringList pictures = FolderPictures(shownFileName_);
    const qsizetype here = pictures.indexOf(QFileInfo(shownFileName_).absoluteFilePath());
    const qsizetype next = here < 0 ? (step > 0 ? 0 : pictures.size() - 1) : here + step;
    if (next < 0 || next >= pictures.size()) return;  // the first and the last stay where they are
    OpenPicture(pictures[next]);
}

void TForm1::SetZoom(double scale, std::optional<QPoint> anchor) {
    // The picture's point under the anchor (the view's middle unless given) stays there.
    const QWidget* viewport = ScrollBox1->viewport();
    const QPoint at = anchor.value_or(viewport->rect().center());
    const QPointF before = Image1->mapFrom(viewport, at);
    const QPointF share(before.x() / std::max(1, Image1->width()), before.y() / std::max(1, Image1->height()));
    zoom_ = scale;
    if (Fit_CheckBox->isChecked())
        Fit_CheckBox->setChecked(false);  // which applies the zoom
    else
        ApplyScale();
    ScrollBox1->horizontalScrollBar()->setValue(static_cast<int>(share.x() * Image1->width()) - at.x());
    ScrollBox1->verticalScrollBar()->setValue(static_cast<int>(share.y() * Image1->height()) - at.y());
}

void TForm1::ZoomIn(std::optional<QPoint> anchor) { SetZoom(NextZoomStep(Image1->Scale(), +1), anchor); }

void TForm1::ZoomOut(std::optional<QPoint> anchor) { SetZoom(NextZoomStep(Image1->Scale(), -1), anchor); }

void TForm1::ZoomToActualSize() { SetZoom(1); }

// ---- Scattering -----------------------------------------------------------------

bool TForm1::Scattering() const { return Stop_Button->isEnabled(); }

void TForm1::SetScatterButtons(bool running) {
    begin_Button->setEnabled(!running);
    Stop_Button->setEnabled(running);
    Undo_Button->setEnabled(!running && scatterRuns_.CanUndo());
    Film_Button->setEnabled(!running && scatterRuns_.CanUndo());
}

void TForm1::EndScatterRun() {
    // With no run on, the grid has been cleared, so the stop handler must not write it back.
    if (Scattering()) Stop_ButtonClick();
}

void TForm1::StartRun() {
    const TGraphic* before = Image1->Picture().Graphic();
    const bool wasEmpty = !before || before->Empty();
    TBitmap& bitmap = Image1->CanvasBitmap();
    if (wasEmpty) Image1->PictureChanged();  // the blank Bitmap that took the empty picture's place
    RequireScatterSize(bitmap.Width(), bitmap.Height());
    CaptureGrid(PixelGrid, bitmap);
    SetScatterButtons(true);
    // Enter or Space, pressed to stop, must not reach another button.
    Stop_Button->setFocus();
}

void TForm1::begin_ButtonClick() {
    FailingAs(QStringLiteral("Не удалось начать перестановки."), [this] { StartRun(); });
    ScatterPixels();
}

void TForm1::ScatterPixels() {
    TLiveViewPacing pacing;
    // The stop handler runs inside the message processing and re-enables the begin button.
    scatterRuns_.Scatter(PixelGrid, SeedFromClock(), [&] { return BetweenBatches(pacing); });
}

void TForm1::Undo_ButtonClick() {
    if (!scatterRuns_.CanUndo() || Scattering()) return;
    FailingAs(QStringLiteral("Не удалось вернуть картинку."), [this] { StartRun(); });
    TLiveViewPacing pacing;
    if (!scatterRuns_.UndoLast(PixelGrid, [&] { return BetweenBatches(pacing); })) return;
    ShowRunProgress();
    Stop_ButtonClick();
}

// The last run as a film, from the picture before it to the picture now: the run is undone
// on a copy to find where it began, then filmed on a worker thread while the window
// shows the frames encoded and Стоп can cancel.
void TForm1::Film_ButtonClick() {
    if (!scatterRuns_.CanUndo() || Scattering() || filmCancel_) return;
    const std::optional<TFilmChoice> choice = ChooseFilmFile();
    if (!choice) return;
    const QString fileName = choice->FileName;
    FailingAs(QStringLiteral("Не удалось сохранить фильм %1.").arg(NameInMessages(fileName)), [&] {
        if (QFileInfo(fileName).isFile() && !ConfirmReplace(fileName)) return;
        const TRunRecord run = scatterRuns_.Runs().back();
        TBitmap start = PictureToSave(Image1->Picture());
        TPixelGrid grid;
        CaptureGrid(grid, start);
        TScatterRandom random(run.EndSeed);
        UnscatterSwaps(grid, random, run.Swaps);
        WriteBackGrid(grid, start);
        grid.Clear();
        TFilmSettings settings;
        settings.Swaps = run.Swaps;
        settings.Seed = random.Seed();
        settings.Frames = choice->Frames;
        settings.Reverse = choice->Reverse;

        std::atomic<bool> cancel{false};
        std::exception_ptr failure;
        QEventLoop wait;
        const QPointer<QLabel> counter(SwapCount_Label);
        const QString counterBefore = SwapCount_Label->text();
        const auto progress = [counter](const TFilmProgress& done) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [counter, done] {
                    if (counter)
                        counter->setText(QStringLiteral("Фильм: %1 из %2 кадров").arg(done.Frames).arg(done.TotalFrames));
                },
                Qt::QueuedConnection);
        };
        std::thread worker([&] {
            try {
                WriteFilm(start, LocalFileName(fileName), settings, progress, &cancel);
            } catch (...) {
                failure = std::current_exception();
            }
            QMetaObject::invokeMethod(&wait, &QEventLoop::quit, Qt::QueuedConnection);
        });
        filmCancel_ = &cancel;
        for (QPushButton* button : {Open_Button, save_Button, begin_Button, Undo_Button, Film_Button})
            button->setEnabled(false);
        Stop_Button->setEnabled(true);
        wait.exec();
        worker.join();
        QCoreApplication::sendPostedEvents();  // the last word on progress, before the counter's own
        filmCancel_ = nullptr;
        Open_Button->setEnabled(true);
        save_Button->setEnabled(true);
        SetScatterButtons(false);
        SwapCount_Label->setText(counterBefore);
        if (failure) std::rethrow_exception(failure);
    });
}

std::optional<TFilmChoice> TForm1::RunFilmDialog() {
    TFileDialog dialog(this, QFileDialog::AcceptSave);
    QString filter;
    for (const TFilmWriter& writer : FilmWriters()) {
        if (!filter.isEmpty()) filter += u'|';
        filter += QString::fromUtf8(writer.FilterLabel.data(), writer.FilterLabel.size());
    }
    dialog.NameFilters = NameFiltersFromFilter(filter.toStdString());
    if (!shownFileName_.isEmpty()) {
        const QFileInfo shown(shownFileName_);
        dialog.FileName = shown.dir().filePath(shown.completeBaseName() + QStringLiteral(".webp"));
    }
    TFilmChoice choice;
    dialog.Customize = [&choice](QFileDialog& fileDialog) {
        auto* frames = new QSpinBox(&fileDialog);
        frames->setRange(MinFilmFrames, 1000);
        frames->setValue(DefaultFilmFrames);
        frames->setPrefix(QStringLiteral("Кадров: "));
        auto* backwards = new QCheckBox(QStringLiteral("Задом наперёд"), &fileDialog);
        if (auto* grid = qobject_cast<QGridLayout*>(fileDialog.layout())) {
            const int row = grid->rowCount();
            grid->addWidget(frames, row, 1);
            grid->addWidget(backwards, row, 2);
        }
        QObject::connect(&fileDialog, &QDialog::accepted, &fileDialog, [&choice, frames, backwards] {
            choice.Frames = frames->value();
            choice.Reverse = backwards->isChecked();
        });
    };
    if (!dialog.Execute()) return std::nullopt;
    choice.FileName = dialog.FileName;
    // A name typed without a film's extension takes the chosen row's.
    if (!FindFilmWriter(QFileInfo(choice.FileName).suffix().toLower().toStdString())) {
        const auto& writers = FilmWriters();
        const int row = std::clamp(dialog.FilterIndex, 1, static_cast<int>(writers.size()));
        const std::string_view extension = writers[row - 1].Extensions.front();
        choice.FileName += u'.' + QString::fromLatin1(extension.data(), extension.size());
    }
    return choice;
}

bool TForm1::BetweenBatches(TLiveViewPacing& pacing) {
    ShowRunProgress();
    ShowRunLive(pacing);
    QCoreApplication::processEvents();
    return Scattering();
}

// The counter: the swaps so far, or during an undo the swaps left to undo.
void TForm1::ShowRunProgress() {
    if (const std::optional<QString> text = scatterRuns_.DueProgressText()) SwapCount_Label->setText(*text);
}

// Only the part of the picture the scroll box shows is drawn.
void TForm1::ShowRunLive(TLiveViewPacing& pacing) {
    if (!LiveView_CheckBox->isChecked() || !pacing.FrameDue()) return;
    const auto began = TLiveViewPacing::Clock::now();
    const QWidget* viewport = ScrollBox1->viewport();
    Image1->ShowGridArea(PixelGrid, QRect(Image1->mapFrom(viewport, QPoint(0, 0)), viewport->size()));
    pacing.FrameDrawn(began);
}

void TForm1::Stop_ButtonClick() {
    if (filmCancel_) {  // a film being written stops there and leaves no file
        *filmCancel_ = true;
        return;
    }
    // The run ends even if writing back fails, so the loop is never left spinning.
    const auto finish = qScopeGuard([this] {
        SetScatterButtons(false);
        begin_Button->setFocus();
        PixelGrid.Clear();
        SwapCount_Label->setText(scatterRuns_.EndText());
        // The screen shows the picture again, written back or not.
        Image1->PictureChanged();
    });
    WriteBackGrid(PixelGrid, Image1->CanvasBitmap());
}
