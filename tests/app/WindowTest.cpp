// The form itself: its design, dialogs, opening and saving, what comes from
// outside (the command line, drops, keys), fit and zoom, links and the first run.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QClipboard>
#include <QCryptographicHash>
#include <QUrl>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QThreadPool>
#include <QTranslator>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <zlib.h>

#include "../GreedyGraphic.h"
#include "Classes.h"
#include "DesktopEntry.h"
#include "FilePreview.h"
#include "Jpeg.h"
#include "PictureFiles.h"
#include "Settings.h"
#include "Writers.h"
#include "WindowFixture.h"

// Drives a real form through its buttons, keys, events and replaceable hooks, and checks what the
// widgets, the recorded answers and the written files show afterwards. Init builds a fresh form
// before each test function and each data row, with hooks that record instead of asking. A test
// that wants a real dialog puts the saved hook back and starts a polling timer before the click,
// because the click returns only once the dialog has closed. The scratch folder and the table of
// picture formats outlive a single test, so files stay for later tests and an extra format has to
// be taken out again.
class WindowTest : public QObject, protected TWindowFixture {
    Q_OBJECT

private:
    // Answers the next file dialog: `answer` looks at it and may accept it; a
    // dialog still open afterwards is cancelled.
    void AnswerDialog(const std::function<void(QFileDialog&)>& answer) {
        // Call this before the click that opens the dialog: the click runs the dialog's own event
        // loop, and this timer is what gets a turn inside it. The form owns the timer, so one
        // whose dialog never comes goes away with the form. Variables the answer captures by
        // reference must live until the click returns.
        auto* poll = new QTimer(form_.get());
        connect(poll, &QTimer::timeout, form_.get(), [poll, answer] {
            // A tick that finds no modal window, or one that is not a file dialog, does nothing
            // and leaves the timer running for the next.
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog) return;
            // Stopped before the answer runs, since an answer may wait in the event loop itself
            // (QTRY_VERIFY) and the dialog must be answered once. The timer is in the middle of
            // its own signal here, hence deleteLater instead of delete.
            poll->stop();
            poll->deleteLater();
            answer(*dialog);
            // An accepted dialog is hidden by now. One that was merely looked at, or that refused
            // the typed name, is still up and would keep the test's click from returning.
            if (dialog->isVisible()) dialog->reject();
        });
        poll->start(5);
    }

    // What a file dialog shows when it comes up.
    struct TDialogStart {
        QString Folder, Name, SelectedName, Filter;
    };

    static TDialogStart StartOf(QFileDialog& dialog) {
        // The field is found by the object name it has in Qt's own widget dialog. Where there is
        // no such child, the name and the selection come back empty, and the comparison in the
        // test fails instead of a null pointer being followed.
        const auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        return {dialog.directory().absolutePath(), name ? name->text() : QString(),
                name ? name->selectedText() : QString(), dialog.selectedNameFilter()};
    }

    // Types a name into the dialog's name field, as a user would, and accepts.
    static void TypeAndAccept(QFileDialog& dialog, const QString& typed) {
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // On failure this leaves just this helper, with the test marked as failed; the dialog is
        // still open then and AnswerDialog cancels it.
        QVERIFY(name);
        // Typing into the focused field unselects the listed file the dialog started on; with no
        // focus (offscreen) that file stays selected once the folder's listing has come, and
        // the dialog would accept it rather than the typed name.
        for (QAbstractItemView* list : dialog.findChildren<QAbstractItemView*>())
            if (list->selectionModel()) list->selectionModel()->clearSelection();
        name->setText(typed);
        // The call is virtual, so QFileDialog's own handling of the typed name still runs, and it
        // may decide to keep the dialog open.
        static_cast<QDialog&>(dialog).accept();  // QFileDialog hides its override
    }

    static QByteArray Contents(const QString& path) {
        QFile file(path);
        // A file that cannot be opened and an empty file give the same empty result, so a test
        // that compares contents should also know that the file is there.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Sends a drag over the window and, when the window takes it, the drop.
    bool Drop(const QList<QUrl>& urls) {
        // Both events hold a pointer to this object and do not own it. That works because
        // sendEvent delivers at once, so the data outlives their handling.
        QMimeData data;
        data.setUrls(urls);
        const QPoint at(300, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &enter);
        // A window system sends no drop to a window that refused the drag, so a refused enter ends
        // the attempt here and the drop handler is not run.
        if (!enter.isAccepted()) return false;
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form_.get(), &drop);
        return drop.isAccepted();
    }

    static void Press(QWidget* widget, const QKeySequence& key) {
        // Presses the first key combination of the sequence. The sequence must not be empty, which
        // is why a test that takes its keys from the desktop checks them first.
        QTest::keyClick(widget, key[0].key(), key[0].keyboardModifiers());
    }

    // A checkerboard of black and white pixels: reduced smoothly it turns grey.
    // A PNG of one colour, written here chunk by chunk: a large picture in a small file,
    // which takes its reader a while (12000 x 12000: seconds) and no memory to make.
    // `text` is a tEXt chunk's key and words.
    QString WriteFlatPng(const QString& name, int width, int height, QRgb colour = qRgb(96, 96, 96),
                         const std::pair<QByteArray, QByteArray>& text = {}) {
        // The name is relative to the scratch folder, and a subfolder in it must exist already. If
        // the file cannot be opened the result is an empty string, which a caller can test for.
        QFile file(folder_.filePath(name));
        if (!file.open(QIODevice::WriteOnly)) return {};
        // Writes one PNG chunk: the length, the type, the data and a checksum. The length counts
        // the data alone, while the checksum covers the type and the data, so the two are joined
        // before crc32 runs.
        const auto chunk = [&file](const char* type, const QByteArray& data) {
            QByteArray bytes;
            // PNG numbers have their highest byte first, whatever the machine's own order. A
            // length of 13 goes out as 0, 0, 0, 13: the shifts by 24, 16 and 8 leave nothing and
            // the shift by 0 leaves 13.
            for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>(data.size() >> shift);
            QByteArray typed = QByteArray(type) + data;
            const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size()));
            bytes += typed;
            for (const int shift : {24, 16, 8, 0}) bytes += static_cast<char>(crc >> shift);
            file.write(bytes);
        };
        file.write("\x89PNG\r\n\x1a\n", 8);
        QByteArray header;
        for (const int side : {width, height})
            for (const int shift : {24, 16, 8, 0}) header += static_cast<char>(side >> shift);
        // The length is given because the bytes contain zeros: taken as a plain C string, the
        // array would end at the first of them and the header would be too short for a reader.
        header += QByteArray("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB
        chunk("IHDR", header);
        // A zero byte separates the key from its words, as the chunk's format demands. With no key
        // the chunk is left out altogether.
        if (!text.first.isEmpty()) chunk("tEXt", text.first + '\0' + text.second);
        z_stream deflating{};
        deflateInit(&deflating, Z_BEST_SPEED);
        // One row serves for the whole picture, as all its lines are alike: a filter byte and
        // three samples a pixel. For a width of 12000 that is 36001 bytes, however high the
        // picture is.
        QByteArray row(1, '\0');  // no filter
        for (int x = 0; x < width; ++x)
            for (const int sample : {qRed(colour), qGreen(colour), qBlue(colour)}) row += static_cast<char>(sample);
        std::vector<Bytef> out(1 << 16);
        // Runs one pass more than there are rows. For a height of 2, passes 0 and 1 feed the row,
        // and pass 2 feeds nothing and asks deflate to finish the stream. Without that last pass
        // the compressed data would have no end.
        for (int y = 0; y <= height; ++y) {
            deflating.next_in = reinterpret_cast<Bytef*>(row.data());
            deflating.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
            const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
            // A buffer filled to the brim may mean that more output is waiting, so deflate is
            // called again until it leaves room. Only then has it taken the whole row, and next_in
            // may be set anew.
            do {
                deflating.next_out = out.data();
                deflating.avail_out = static_cast<uInt>(out.size());
                deflate(&deflating, flush);
                // Often nothing comes out for a row, because deflate gathers input first. Such a
                // pass writes no chunk; when bytes do come they become an IDAT chunk of at most
                // 65536 bytes, and a reader joins those into one stream.
                const size_t made = out.size() - deflating.avail_out;
                if (made) chunk("IDAT", QByteArray(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(made)));
            } while (deflating.avail_out == 0);
        }
        deflateEnd(&deflating);
        chunk("IEND", {});
        // The file object is closed as the function returns, so its buffered bytes are on disk
        // before the caller opens the picture by this name.
        return file.fileName();
    }

    // Neighbours across and down always differ, so averaging pixels gives grey, while picking
    // single pixels gives pure black or white.
    static TColor Checkerboard(int x, int y) { return (x + y) % 2 ? RGB(255, 255, 255) : RGB(0, 0, 0); }

private slots:
    void initTestCase() { InitTestCase(); }
    void init() { Init(); }
    void cleanup() { Cleanup(); }

    // ---- Design --------------------------------------------------------------------------------

    void controlsHaveTheirDesignValues_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("bounds");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("File_name_Edit") << "File_name_Edit" << QRect(8, 24, 689, 21) << ""
                                        << "Имя открытого файла" << true;
        QTest::newRow("Open_Button") << "Open_Button" << QRect(8, 56, 75, 25) << "Открыть"
                                     << "Open" << true;
        QTest::newRow("save_Button") << "save_Button" << QRect(8, 88, 75, 25) << "Сохранить"
                                     << "" << true;
        QTest::newRow("begin_Button") << "begin_Button" << QRect(8, 128, 75, 25) << "Начать"
                                      << "Begin" << true;
        // The one control of these that starts disabled: with no run going on there is nothing to
        // stop.
        QTest::newRow("Stop_Button") << "Stop_Button" << QRect(8, 160, 75, 25) << "Стоп"
                                     << "Stop" << false;
        QTest::newRow("ScrollBox1") << "ScrollBox1" << QRect(96, 48, 597, 385) << ""
                                    << "" << true;
    }
    void controlsHaveTheirDesignValues() {
        QFETCH(QString, name);
        QFETCH(QRect, bounds);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QFETCH(bool, enabled);
        // Looked up by object name, so the names given in the design are checked along with the
        // values: a renamed control is not found and fails here.
        auto* control = form_->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), bounds);
        QCOMPARE(control->toolTip(), hint);
        QCOMPARE(control->isEnabled(), enabled);
        // Text is compared for buttons and edits. The scroll box has none, so the empty text in
        // its row is not looked at.
        if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) QCOMPARE(edit->text(), text);
    }

    void labelsShowTheAddressesInFull() {
        const QString site = QString::fromUtf8(SiteAddress), mail = QString::fromUtf8(AuthorMailAddress);
        QCOMPARE(form_->Go_to_Site_Label->text(), QStringLiteral("Посетить ") + site);
        QCOMPARE(form_->send_e_mail_Label->text(), QStringLiteral("Послать почту ") + mail);
        QCOMPARE(form_->Go_to_Site_Label->pos(), QPoint(96, 8));
        QCOMPARE(form_->send_e_mail_Label->pos(), QPoint(384, 8));
        for (QLabel* label : {form_->Go_to_Site_Label, form_->send_e_mail_Label}) {
            QCOMPARE(label->height(), 13);
            // The width is a lower bound and not an exact number, since it depends on the font the
            // machine really has. What matters is that no part of the address is cut off.
            QVERIFY(label->width() >= label->sizeHint().width());
            QVERIFY(label->toolTip().isEmpty());
        }
    }

    void windowHasItsDesignValues() {
        QCOMPARE(form_->size(), QSize(711, 482));
        QCOMPARE(form_->windowTitle(), QStringLiteral("Kelvorin") + QString(21, u' ') + QString::fromUtf8(SiteAddress));
        QVERIFY(!form_->windowIcon().isNull());
        for (QWidget* owner : {static_cast<QWidget*>(form_.get()), static_cast<QWidget*>(form_->File_name_Edit),
                               static_cast<QWidget*>(form_->Open_Button)}) {
            // Qt reports the family that was asked for, even where the system draws with another
            // one, so this holds on machines without that font.
            QCOMPARE(owner->font().family(), QStringLiteral("MS Sans Serif"));
            QCOMPARE(owner->font().pixelSize(), 11);
        }
        QVERIFY(form_->File_name_Edit->isReadOnly());
        QCOMPARE(form_->File_name_Edit->layoutDirection(), Qt::RightToLeft);
        // In a right-to-left widget Qt mirrors AlignLeft to the right unless AlignAbsolute is set
        // with it. Both flags are needed for the text to stand at the left edge.
        QVERIFY(form_->File_name_Edit->alignment() & Qt::AlignAbsolute);
        QVERIFY(form_->File_name_Edit->alignment() & Qt::AlignLeft);
        QCOMPARE(form_->ScrollBox1->widget(), static_cast<QWidget*>(form_->Image1));
        QCOMPARE(form_->Image1->geometry(), QRect(0, 0, 100, 100));
        // A new form has its image at the design's size, but no picture in it.
        QVERIFY(!form_->Image1->Picture().HasGraphic());
    }

    void tabOrderFollowsTheDesign() {
        const QList<QWidget*> expected = {form_->Open_Button, form_->Stop_Button,    form_->begin_Button,
                                          form_->save_Button, form_->File_name_Edit, form_->ScrollBox1};
        QList<QWidget*> chain;
        // The focus chain is a ring through the window's widgets, including ones this test does
        // not name, so those are passed over. The walk ends after six hits. If one of the expected
        // widgets were not in the ring, the others would come round again and the comparison would
        // fail.
        for (QWidget* w = form_->Open_Button; chain.size() < expected.size(); w = w->nextInFocusChain())
            if (expected.contains(w)) chain << w;
        QCOMPARE(chain, expected);
    }

    void showUnfoldsToTheDesignSizeCentredAndCloseFadesOut() {
        // Waits until the frame has reached its full size. The centre means nothing for the design
        // before that, as the window is still unfolding.
        ShowUnfolded();
        QCOMPARE(form_->geometry().center(), QGuiApplication::primaryScreen()->geometry().center());
        form_->close();
        QVERIFY(!form_->isVisible());
        // Read straight after close() with no waiting, so the fade has to be finished by the time
        // close() returns.
        QCOMPARE(form_->windowOpacity(), 0.0);
    }

    void labelsOpenTheSiteAndAMail() {
        // The form's OpenUrl hook merely notes the address here, so no browser or mail program
        // starts. The notes keep their order: the site first, then the mail address with its
        // scheme in front.
        QTest::mouseClick(form_->Go_to_Site_Label, Qt::LeftButton);
        QTest::mouseClick(form_->send_e_mail_Label, Qt::LeftButton);
        QCOMPARE(urls_, (std::vector<QString>{QString::fromUtf8(SiteAddress),
                                              QStringLiteral("mailto:") + QString::fromUtf8(AuthorMailAddress)}));
    }

    // ---- Dialogs -------------------------------------------------------------------------------

    void filtersBecomeQtNameFilters() {
        // The source string alternates descriptions and patterns, separated by bars. A description
        // that already carries its patterns in brackets has the semicolon turned into a space. One
        // without them gets them added, so "Plain|*.p" becomes "Plain (*.p)".
        QCOMPARE(NameFiltersFromFilter("All (*.a;*.b)|*.a;*.b|Bees (*.b)|*.b|Plain|*.p"),
                 (QStringList{"All (*.a *.b)", "Bees (*.b)", "Plain (*.p)"}));
        form_->ChooseSaveFile = realSaveDialog_;
        TDialogStart start;
        QStringList filters;
        AnswerDialog([&](QFileDialog& dialog) {
            start = StartOf(dialog);
            filters = dialog.nameFilters();
        });
        form_->save_Button->click();
        QCOMPARE(filters, (QStringList{"JPEG Image File (*.jpg)", "JPEG Image File (*.jpeg)", "Bitmaps (*.bmp)",
                                       "PNG (*.png)", "WebP (*.webp)", "TIFF (*.tif)", "TIFF (*.tiff)", "AVIF (*.avif)",
                                       "JPEG XL (*.jxl)"}));
        // The dialog comes up with its first filter chosen when no save has gone before in this
        // form.
        QCOMPARE(start.Filter, filters.value(0));
        // No picture is open here, and yet cancelling brings no complaint: the missing picture is
        // reported only after a file has been chosen.
        QVERIFY(errors_.empty());
    }

    void openDialogListsEveryRegisteredFormatAfterAll() {
        form_->ChooseOpenFile = realOpenDialog_;
        QStringList filters;
        AnswerDialog([&](QFileDialog& dialog) { filters = dialog.nameFilters(); });
        form_->Open_Button->click();
        const auto& rows = PictureFormats().Rows();
        // One filter for each registered row, and one more in front that takes them all.
        QCOMPARE(filters.size(), qsizetype(rows.size() + 1));
        QVERIFY(filters.front().startsWith(QStringLiteral("All (*.pam *.jxl *.avif *.heif *.heic *.webp *.png *.bw ")));
        for (const auto& row : rows) {
            const QString pattern = QStringLiteral("*.") + QString::fromStdString(row.Extension);
            QVERIFY2(filters.front().contains(pattern), qPrintable(pattern));
            // The row's own filter must have both its description and its pattern. The search
            // starts at the second filter, because the first one has the patterns of all rows and
            // would hide a missing row.
            QVERIFY2(std::any_of(filters.begin() + 1, filters.end(),
                                 [&](const QString& f) {
                                     return f.startsWith(QString::fromStdString(row.Description)) &&
                                            f.contains(pattern);
                                 }),
                     qPrintable(pattern));
        }
        QVERIFY(form_->File_name_Edit->text().isEmpty());  // cancelled
    }

    void openDialogPreviewsWhatTheReadersCanRead() {
        form_->ChooseOpenFile = realOpenDialog_;
        const QString wide = WritePicture("wide.bmp", MakeBitmap(400, 100));
        QFile junk(folder_.filePath("junk.bmp"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a picture");
        junk.close();
        QSize widePreview, previewBox;
        // Starts as true, so the test cannot pass by the dialog never having come up: the answer
        // has to run and set it to false.
        bool junkPreviewed = true;
        AnswerDialog([&](QFileDialog& dialog) {
            auto* preview = dialog.findChild<QLabel*>(QStringLiteral("PicturePreview"));
            QVERIFY(preview);
            previewBox = preview->size();
            // Sends the signal the dialog gives when a file is picked. That way the preview is
            // tested without waiting for the folder's listing to contain the file.
            emit dialog.currentChanged(wide);
            QTRY_VERIFY(!preview->pixmap().isNull());  // decoded off the dialog's thread
            widePreview = preview->pixmap().size();
            emit dialog.currentChanged(junk.fileName());
            // Nothing visible will ever tell that the junk was refused, so there is no condition
            // to wait for. Instead the decoding threads are let finish and their posted results
            // delivered, after which the label must be empty, without the earlier picture as well.
            QThreadPool::globalInstance()->waitForDone();
            QCoreApplication::processEvents();
            junkPreviewed = !preview->pixmap().isNull();
        });
        form_->Open_Button->click();
        QVERIFY(!widePreview.isEmpty());
        QVERIFY(widePreview.width() <= previewBox.width() && widePreview.height() <= previewBox.height());
        // The picture is four times as wide as it is high, so a preview 200 wide has to be 50
        // high: 200 * 100 / 400.
        QCOMPARE(widePreview.width() * 100 / 400, widePreview.height());  // the proportions are kept
        QVERIFY(!junkPreviewed);
        QVERIFY(errors_.empty());
    }

    void escapeCancelsASlowLoadShowingItsProgressAndThePictureStays() {
        // The window has to be active, since Escape is sent to it during the load.
        ShowActive();
        const TBitmap original = MakeBitmap(40, 30);
        const QString small = WritePicture("small.bmp", original);
        Open(small);
        const QString info = form_->PictureInfo_Label->text();
        const QString big = WriteFlatPng("big.png", 12000, 12000);
        // A slow disk: the first quarter of the file comes at once, the rest only once the test has
        // pressed Escape, however quick the machine.
        std::atomic<bool> pressed{false};
        // Runs on the loading side while the window's event loop goes on: the timer below has to
        // fire while this function waits. That is why the flag the two share is atomic.
        form_->ReadPictureFile = [&pressed](TPicture& picture, const std::string& fileName) {
            TFileStream file(fileName, fmOpenRead);
            // Rounded up, so that the part read does not fall short of a quarter. Of 10001 bytes,
            // 2500 would be 24.998 %, while (10001 + 3) / 4 = 2501 is just over 25 %.
            std::vector<uint8_t> quarter(static_cast<size_t>((file.Size() + 3) / 4));
            file.ReadBuffer(quarter.data(), static_cast<int64_t>(quarter.size()));
            while (!pressed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            OpenPictureFile(picture, fileName);
        };
        QString progress;
        QTimer watch;
        connect(&watch, &QTimer::timeout, form_.get(), [&] {
            const QString text = form_->SwapCount_Label->text();
            // Takes the first text with a percentage and ignores the later ones, so Escape is
            // pressed once.
            if (!progress.isEmpty() || !text.contains(u'%')) return;
            progress = text;
            QTest::keyClick(form_.get(), Qt::Key_Escape);
            // Set after the key has been handled. The other way round the reader could go on, and
            // perhaps finish, before the window knew of the cancelling.
            pressed = true;
        });
        watch.start(5);
        Open(big);  // back once the load has stopped
        watch.stop();
        QCOMPARE(progress, QStringLiteral("Открывается «big.png»… 25 %"));
        // Cancelling must leave the window as it was: the old picture, its name and its info, with
        // the notice as the one change.
        QCOMPARE(Shown().Width(), original.Width());
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        QCOMPARE(form_->File_name_Edit->text(), small);
        QCOMPARE(form_->PictureInfo_Label->text(), info);
        QCOMPARE(form_->SwapCount_Label->text(), QStringLiteral("Открытие «big.png» отменено"));
        QVERIFY(errors_.empty());
        // The notice goes after a while, and the window opens pictures as before.
        QTRY_COMPARE_WITH_TIMEOUT(form_->SwapCount_Label->text(), QString(), CancelNoticeMs * 2);
        // The slowed reader is still in place, but the flag has stayed true, so its wait ends at
        // once.
        Open(small);
        QCOMPARE(form_->File_name_Edit->text(), small);
        QVERIFY(errors_.empty());
    }

    void openDialogPreviewsLargePicturesOnlyFromTheDesktopsThumbnail() {
        form_->ChooseOpenFile = realOpenDialog_;
        // Points the thumbnail cache at the scratch folder, so that the user's own is neither read
        // nor written. The guard takes the variable back out also when a check fails and leaves
        // the test early.
        qputenv("XDG_CACHE_HOME", QFile::encodeName(folder_.filePath("cache")));
        const auto cleared = qScopeGuard([] { qunsetenv("XDG_CACHE_HOME"); });
        const QString big = WriteFlatPng("large.png", 12000, 12000);
        const QString stale = WriteFlatPng("stale.png", 12000, 12000);
        QVERIFY(QDir().mkpath(folder_.filePath("cache/thumbnails/normal")));
        // Thumbnails as the desktop caches them: named by the file's address, stamped with its time.
        const auto cache = [&](const QString& file, qint64 modified) {
            // The desktop's cache names a thumbnail by the MD5 of the file's encoded address, in
            // hex. The same encoding has to be used here, or the preview would look for another
            // name.
            const QByteArray uri = QUrl::fromLocalFile(file).toEncoded();
            const QString name = QCryptographicHash::hash(uri, QCryptographicHash::Md5).toHex() + ".png";
            // Red, while the large pictures are grey by default. The colour of the preview's
            // middle thus tells whether it came from the thumbnail or from the picture itself.
            QVERIFY(!WriteFlatPng("cache/thumbnails/normal/" + name, 128, 128, qRgb(200, 0, 0),
                                  {"Thumb::MTime", QByteArray::number(modified)}).isEmpty());
        };
        cache(big, QFileInfo(big).lastModified().toSecsSinceEpoch());
        // A minute off the file's real time: the thumbnail is there under the right name, but
        // stamped for other contents.
        cache(stale, QFileInfo(stale).lastModified().toSecsSinceEpoch() - 60);
        std::map<QString, QString> words;
        std::map<QString, QRgb> middles;
        AnswerDialog([&](QFileDialog& dialog) {
            auto* preview = dialog.findChild<QLabel*>(QStringLiteral("PicturePreview"));
            QVERIFY(preview);
            for (const QString& file : {big, stale}) {
                emit dialog.currentChanged(file);
                // Ends on either outcome, a picture or words. For the second file this relies on
                // the first one's picture being cleared as soon as the file changes; if it stayed,
                // its red would be recorded for the stale file and fail below.
                QTRY_VERIFY(!preview->pixmap().isNull() || !preview->text().isEmpty());
                words[file] = preview->text();
                if (!preview->pixmap().isNull())
                    middles[file] = preview->pixmap().toImage().pixel(preview->pixmap().width() / 2, preview->pixmap().height() / 2);
            }
        });
        form_->Open_Button->click();
        QCOMPARE(middles[big], qRgb(200, 0, 0));
        // Asked with count, because the index operator would add an entry for the missing file.
        QVERIFY(!middles.count(stale));  // a thumbnail of older contents is not this picture's
        QCOMPARE(words[stale], QStringLiteral("Слишком большая картинка для эскиза"));
        QVERIFY(errors_.empty());
    }

    void startingTheWindowListsNoFolder() {
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
        // A file dialog brings a file system model with it, and that lists a folder. Finding
        // neither in the form shows that dialogs are built when they are asked for and not at the
        // start.
        QVERIFY(form_->findChildren<QFileSystemModel*>().isEmpty());
        QVERIFY(form_->findChildren<QFileDialog*>().isEmpty());
    }

    void dialogsJudgeFilesByNameNotByContent() {
        // A name that says nothing and bytes that say PNG: reading them would tell.
        const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        const QString sniffed = QMimeDatabase().mimeTypeForData(png).comment();
        // Makes sure that looking at the bytes really would give PNG. Without this, the comparison
        // at the end could hold simply because the contents were not recognised.
        QCOMPARE(QMimeDatabase().mimeTypeForData(png).name(), QStringLiteral("image/png"));
        QTemporaryDir pictures;
        QFile file(QDir(pictures.path()).filePath("nameless"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(png);
        file.close();
        form_->ChooseOpenFile = realOpenDialog_;
        QString shownType;
        AnswerDialog([&](QFileDialog& dialog) {
            // A folder of its own, holding one file, keeps the listing short and the name
            // unmistakable.
            dialog.setDirectory(pictures.path());
            auto* model = dialog.findChild<QFileSystemModel*>();
            QVERIFY(model);
            // The listing comes from a low-priority thread: allow a busy machine.
            QTRY_VERIFY_WITH_TIMEOUT(
                model->index(file.fileName()).isValid() && !model->type(model->index(file.fileName())).isEmpty(),
                30000);
            shownType = model->type(model->index(file.fileName()));
        });
        form_->Open_Button->click();
        QVERIFY(!shownType.isEmpty());
        // The file has no extension, so judged by name it must get another description than the
        // one the bytes lead to.
        QVERIFY2(shownType != sniffed, qPrintable(shownType));
    }

    void dialogsStartInTheFolderLastUsedWithTheNameSelected() {
        form_->ChooseOpenFile = realOpenDialog_;
        form_->ChooseSaveFile = realSaveDialog_;
        QTemporaryDir pictures, saved;
        const QString picture = QDir(pictures.path()).filePath("first.bmp");
        TBitmap(MakeBitmap(5, 5)).SaveToFile(QFile::encodeName(picture).toStdString());

        // Types a full path, so the picture is found whatever folder the dialog starts in. This
        // first opening is what the later dialogs have to remember.
        AnswerDialog([&](QFileDialog& dialog) { TypeAndAccept(dialog, picture); });
        form_->Open_Button->click();
        QCOMPARE(form_->File_name_Edit->text(), picture);

        TDialogStart open;
        AnswerDialog([&](QFileDialog& dialog) { open = StartOf(dialog); });
        form_->Open_Button->click();
        QCOMPARE(open.Folder, pictures.path());
        QCOMPARE(open.Name, QStringLiteral("first.bmp"));
        // With the whole name selected, typing replaces it at once.
        QCOMPARE(open.SelectedName, open.Name);

        // The save dialog starts where the picture came from with its name, and so it does again
        // after a save elsewhere: never with the last saved file's name, which Enter would overwrite.
        TDialogStart firstSave, secondSave;
        AnswerDialog([&](QFileDialog& dialog) {
            firstSave = StartOf(dialog);
            // Save rows are counted from 1 and the filter list from 0. The bitmap row is 3, so
            // this takes entry 2, "Bitmaps (*.bmp)".
            dialog.selectNameFilter(dialog.nameFilters().value(SaveRowBitmap - 1));
            TypeAndAccept(dialog, QDir(saved.path()).filePath("out"));
        });
        form_->save_Button->click();
        QVERIFY(errors_.empty());
        QVERIFY(QFileInfo(QDir(saved.path()).filePath("out.bmp")).isFile());
        QCOMPARE(firstSave.Folder, pictures.path());
        // The opened picture was first.bmp, but the chosen filter is still the first one, JPEG, so
        // the name is offered with that filter's extension.
        QCOMPARE(firstSave.Name, QStringLiteral("first.jpg"));
        AnswerDialog([&](QFileDialog& dialog) { secondSave = StartOf(dialog); });
        form_->save_Button->click();
        // The save went to another folder under the name "out", and neither shows here: folder and
        // base name come from the opened picture. What is kept from that save is the filter, which
        // makes the offered name first.bmp this time.
        QCOMPARE(secondSave.Folder, pictures.path());
        QCOMPARE(secondSave.Name, QStringLiteral("first.bmp"));
        QCOMPARE(secondSave.SelectedName, secondSave.Name);
        QCOMPARE(secondSave.Filter, QStringLiteral("Bitmaps (*.bmp)"));

        // The open dialog starts at the shown picture, wherever the last save went.
        AnswerDialog([&](QFileDialog& dialog) { open = StartOf(dialog); });
        form_->Open_Button->click();
        QCOMPARE(open.Folder, pictures.path());
        QCOMPARE(open.Name, QStringLiteral("first.bmp"));
    }

    // ---- Opening -------------------------------------------------------------------------------

    void openShowsTheChosenPictureAtItsSize() {
        // Seven pixels of 24 bits make 21 bytes, which a bitmap file pads to 24. Reading the rows
        // without regard to the padding would shift the colours from the second row on.
        const TBitmap original = MakeBitmap(7, 5);
        const QString path = WritePicture("seven.bmp", original);
        Open(path);
        QVERIFY(errors_.empty());
        QCOMPARE(form_->File_name_Edit->text(), path);
        QCOMPARE(form_->Image1->size(), QSize(7, 5));
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        const QImage& image = form_->Image1->ShownImage();
        QCOMPARE(image.size(), QSize(7, 5));
        // The last pixel, written out: FirstColors(6, 4) is red 36, green 32, blue 128. Red and
        // blue differ, so swapped channels between the bitmap and the painted image would show.
        QCOMPARE(image.pixel(6, 4),
                 qRgb(GetRValue(FirstColors(6, 4)), GetGValue(FirstColors(6, 4)), GetBValue(FirstColors(6, 4))));
    }

    void failedOpenIsShownAndKeepsThePicture_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");  // a folder when empty
        // Where a row leaves this empty, the library's words are not fixed: the test then just
        // asks that there be some. "%1" is replaced by the full path when the test runs.
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("says");
        QTest::newRow("unregistered extension")
            << "photo.jpe" << QByteArray("x") << "Unknown picture file extension (.jpe)"
            << "Не удалось открыть файл «photo.jpe».";
        QTest::newRow("no extension") << "image" << QByteArray("x") << "Cannot open file \"%1\". It has no extension"
                                      << "Не удалось открыть файл «image».";
        QTest::newRow("damaged bitmap") << "bad.bmp" << QByteArray("BMnonsense") << ""
                                        << "Не удалось открыть файл «bad.bmp».";
        // libjpeg's words, as the command line shows them.
        QTest::newRow("damaged JPEG") << "bad.JpEg" << QByteArray("\xFF\xD8garbage")
                                      << "JPEG error #51: JPEG datastream contains no image"
                                      << "Не удалось открыть файл «bad.JpEg».";
        QTest::newRow("folder") << "pictures" << QByteArray() << ""
                                << "«pictures» — это папка, а не файл картинки.";
    }
    void failedOpenIsShownAndKeepsThePicture() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(QString, says);
        const TBitmap original = MakeBitmap(6, 4);
        const QString good = WritePicture("good.bmp", original);
        // Gives the window something to lose: the failed opening that follows must leave this
        // picture, its name and its size alone.
        Open(good);
        const QString bad = folder_.filePath(name);
        if (bytes.isEmpty()) {
            // Empty bytes mean that a folder is made under the name instead of a file.
            QVERIFY(QDir().mkpath(bad));
        } else {
            QFile file(bad);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        Open(bad);
        // In the window's words with the file named, the library's own message under it.
        QCOMPARE(errorTexts_, std::vector<QString>{says});
        QCOMPARE(errors_.size(), size_t{1});
        // Compared by its beginning, since a message may go on after the expected words. An empty
        // expectation matches whatever there is, hence the separate check that the message is not
        // empty.
        QVERIFY2(!errors_.front().isEmpty() && errors_.front().startsWith(QString(message).replace("%1", bad)),
                 qPrintable(errors_.front()));
        // The name of the picture still shown, not of the one that failed.
        QCOMPARE(form_->File_name_Edit->text(), good);
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        QCOMPARE(form_->Image1->size(), QSize(6, 4));
    }

    void errorBoxPutsTheLibrarysMessageUnderTheWindowsWords() {
        // Puts the real box back. It is modal, so the timer has to be running before the file is
        // opened, and it closes the box once its parts have been noted.
        form_->ShowError = realShowError_;
        QString text, detail;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        auto* poll = new QTimer(form_.get());
        connect(poll, &QTimer::timeout, form_.get(), [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // The timer goes on after the box is closed; ticks that find none change nothing, so
            // the noted values stay.
            if (!box) return;
            text = box->text();
            detail = box->informativeText();
            icon = box->icon();
            box->accept();
        });
        poll->start(5);
        // The test needs no such file: the extension alone is refused.
        Open(folder_.filePath("photo.jpe"));
        poll->stop();
        QCOMPARE(text, QStringLiteral("Не удалось открыть файл «photo.jpe»."));
        QCOMPARE(detail, QStringLiteral("Unknown picture file extension (.jpe)"));
        QCOMPARE(icon, QMessageBox::Critical);
    }

    void failedFirstOpenLeavesTheNameEmpty() {
        Open(folder_.filePath("nothing.bmp"));
        QCOMPARE(errorTexts_, std::vector<QString>{"Не удалось открыть файл «nothing.bmp»."});
        // With nothing opened before, there is no earlier name to fall back on.
        QVERIFY(form_->File_name_Edit->text().isEmpty());
    }

    void runningOutOfMemoryIsShownWithTheFileName() {
        const TBitmap original = MakeBitmap(6, 4);
        Open(WritePicture("good.bmp", original));
        QFile huge(folder_.filePath("huge.greedy"));
        QVERIFY(huge.open(QIODevice::WriteOnly));
        huge.close();
        // Adds a format to the table the whole program shares, so that opening the empty file
        // reaches a graphic class meant to run out of memory.
        PictureFormats().Register("greedy", "Greedy", GraphicClassOf<TGreedyGraphic>());
        Open(huge.fileName());
        // Taken out before the checks: a failing check leaves the test at once, and the extra
        // format would then stay for the tests that follow, such as the one that compares the open
        // dialog's filters.
        PictureFormats().Unregister(GraphicClassOf<TGreedyGraphic>());
        QCOMPARE(errors_, std::vector<QString>{"Cannot read file \"" + huge.fileName() + "\". Out of memory"});
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
    }

    void cancelledOpenChangesNothing() {
        // Init leaves the dialog's answer without a value, which is what a cancelled dialog
        // returns.
        form_->Open_Button->click();
        QVERIFY(errors_.empty());
        QVERIFY(form_->File_name_Edit->text().isEmpty());
        QVERIFY(!form_->Image1->Picture().HasGraphic());
    }

    void openingShowsTheInfoAndClearsTheCounter() {
        Open(WritePicture("info.bmp", MakeBitmap(40, 30)));
        // Only the beginning is compared, because the text goes on with more, among it the
        // picture's place in its folder. That depends on which files earlier tests have left
        // there.
        QVERIFY(form_->PictureInfo_Label->text().startsWith(QStringLiteral("40 x 30, 24 бит, BMP, 100 %, ")));
        ShowActive();
        Press(form_.get(), QKeySequence(Qt::CTRL | Qt::Key_Equal));
        // The shown percentage is the scale times 100, rounded to a whole number: 1.5 gives 150.
        QVERIFY(form_->PictureInfo_Label->text().startsWith(
            QStringLiteral("40 x 30, 24 бит, BMP, %1 %, ").arg(std::lround(form_->Image1->Scale() * 100))));
        QVERIFY(form_->Image1->Scale() > 1);
        // Stops the run from inside it, which leaves text in the counter. The next opening has to
        // clear that, and the check before it makes sure there was something to clear.
        RunScatter([this] { form_->Stop_Button->click(); });
        QVERIFY(!form_->SwapCount_Label->text().isEmpty());
        Open(WritePicture("next.bmp", MakeBitmap(8, 6)));
        QVERIFY(form_->SwapCount_Label->text().isEmpty());
        QVERIFY(form_->PictureInfo_Label->text().startsWith(QStringLiteral("8 x 6, 24 бит, BMP, ")));
    }

    void newPictureShowsItsTopLeftCorner() {
        ShowUnfolded();
        Open(WritePicture("big.bmp", MakeBitmap(1000, 800)));
        QScrollBar* bars[] = {form_->ScrollBox1->horizontalScrollBar(), form_->ScrollBox1->verticalScrollBar()};
        for (QScrollBar* bar : bars) {
            // The bars get their range when the layout has caught up with the new picture, so this
            // waits. Setting the value earlier would leave it at 0 and prove nothing.
            QTRY_VERIFY(bar->maximum() > 0);
            bar->setValue(bar->maximum());
        }
        // The second picture is still larger than the view. The bars therefore keep a range, and 0
        // means that they were moved back, not that there was nowhere to scroll.
        Open(WritePicture("other.bmp", MakeBitmap(900, 700, SecondColors)));
        for (QScrollBar* bar : bars) QCOMPARE(bar->value(), 0);
    }

    void draggingThePictureMovesIt() {
        ShowUnfolded();
        form_->Fit_CheckBox->setChecked(false);
        Open(WritePicture("pan.bmp", MakeBitmap(1000, 800)));
        QScrollBar* across = form_->ScrollBox1->horizontalScrollBar();
        QScrollBar* down = form_->ScrollBox1->verticalScrollBar();
        // The drag ends at 90 and 70, so both ranges must reach beyond that or the values would be
        // cut off at the maximum.
        QTRY_VERIFY(across->maximum() > 100 && down->maximum() > 100);
        across->setValue(60);
        down->setValue(50);
        QWidget* image = form_->Image1;
        QTest::mousePress(image, Qt::LeftButton, {}, QPoint(200, 150));
        QCOMPARE(form_->ScrollBox1->viewport()->cursor().shape(), Qt::ClosedHandCursor);
        // Built by hand so that it says the left button is held down during the move. It carries
        // the global position as well, worked out from the same point.
        QMouseEvent move(QEvent::MouseMove, QPointF(170, 130), image->mapToGlobal(QPointF(170, 130)), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(image, &move);
        QTest::mouseRelease(image, Qt::LeftButton, {}, QPoint(170, 130));
        // Dragged 30 left and 20 up: the picture follows, showing what lay right of and below the view.
        QCOMPARE(across->value(), 90);
        QCOMPARE(down->value(), 70);
        QCOMPARE(form_->ScrollBox1->viewport()->cursor().shape(), Qt::ArrowCursor);
    }

    void pageKeysAndArrowsStepThroughTheFolderInNameOrder() {
        ShowActive();
        QTemporaryDir folder;
        // Twelve pictures of four formats, named as people number them, and two files no reader takes.
        const QStringList names = {"1.bmp", "2.png", "3.tga", "4.jpg", "5.BMP", "9.png",
                                   "10.tga", "11.bmp", "a2.png", "A10.bmp", "b.jpg", "z.tga"};
        // Keeps the order the window has to follow: digits compare as numbers and letters without
        // regard to case. So 9 comes before 10 and a2 before A10, where comparing byte by byte
        // would put 10.tga straight after 1.bmp.
        QStringList paths;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = QDir(folder.path()).filePath(names[i]);
            TPicture picture;
            // Each picture has its own width, 4 to 15, so the width tells which of them is shown,
            // apart from the name in the edit.
            picture.SetGraphic(std::make_unique<TBitmap>(MakeBitmap(4 + i, 3)));
            // The writer is found by the extension in small letters, so "5.BMP" gets the bitmap
            // writer while the file keeps its name.
            SavePicture(*FindWriter(QFileInfo(path).suffix().toLower().toStdString()), picture,
                        QFile::encodeName(path).toStdString());
            paths << path;
        }
        for (const char* other : {"notes.txt", "7.doc"}) QFile(QDir(folder.path()).filePath(other)).open(QIODevice::WriteOnly);

        Open(paths[0]);
        // Twelve and not fourteen: the two files of other kinds lie in the folder, but are neither
        // counted nor stepped to.
        QVERIFY(form_->PictureInfo_Label->text().endsWith(", 1 / 12"));
        for (int i = 1; i < paths.size(); ++i) {
            Press(form_.get(), QKeySequence(Qt::Key_PageDown));
            QCOMPARE(form_->File_name_Edit->text(), paths[i]);
            QCOMPARE(form_->Image1->Picture().Graphic()->Width(), 4 + i);
            QVERIFY2(form_->PictureInfo_Label->text().endsWith(QStringLiteral(", %1 / 12").arg(i + 1)),
                     qPrintable(form_->PictureInfo_Label->text()));
        }
        Press(form_.get(), QKeySequence(Qt::Key_PageDown));  // the last stays
        QCOMPARE(form_->File_name_Edit->text(), paths.last());
        Press(form_.get(), QKeySequence(Qt::Key_PageUp));
        QCOMPARE(form_->File_name_Edit->text(), paths[10]);
        // With the focus in the scroll box the arrow keys must still step through the folder: back
        // to entry 9, then forward to 10 again.
        form_->ScrollBox1->setFocus();
        QTest::keyClick(form_->ScrollBox1, Qt::Key_Left);
        QCOMPARE(form_->File_name_Edit->text(), paths[9]);
        QTest::keyClick(form_->ScrollBox1, Qt::Key_Right);
        QCOMPARE(form_->File_name_Edit->text(), paths[10]);
        QVERIFY(errors_.empty());
    }

    void transparentPixelsShowOverACheckerboard() {
        // A picture whose alpha is 0 in its left half, 128 in the right, and whose hidden colour is magenta.
        TBitmap bitmap;
        bitmap.SetPixelFormat(TPixelFormat::pf32bit);
        bitmap.SetSize(32, 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                uint8_t* pixel = bitmap.ScanLine(y) + 4 * x;
                // The bytes are blue, green, red and alpha. Colour is written to the fully
                // transparent pixels too, so that it would be seen if the alpha were ignored.
                pixel[0] = 255, pixel[1] = 0, pixel[2] = 255, pixel[3] = x < 16 ? 0 : 128;
            }
        // Set before the bitmap is copied into the picture, as the copy is what gets saved.
        bitmap.Metadata().HasAlpha = true;
        TPicture picture;
        picture.SetGraphic(std::make_unique<TBitmap>(bitmap));
        const QString path = folder_.filePath("clear.png");
        SavePicture(*FindWriter("png"), picture, QFile::encodeName(path).toStdString());
        Open(path);
        QVERIFY(errors_.empty());
        const QImage& shown = form_->Image1->ShownImage();
        // All four points lie in the left half, where the alpha is 0: the board's shade alone may
        // show there, with no trace of the hidden magenta.
        for (const QPoint at : {QPoint(0, 0), QPoint(8, 0), QPoint(9, 9), QPoint(15, 8)})
            QCOMPARE(shown.pixel(at), qRgb(CheckerboardShade(at.x(), at.y()), CheckerboardShade(at.x(), at.y()),
                                          CheckerboardShade(at.x(), at.y())));
        // Half-transparent magenta over the darker square: red and blue half of each, green the square's half.
        QCOMPARE(qRed(shown.pixel(24, 0)), (255 * 128 + 204 * 127 + 127) / 255);
        // The 127 added before dividing rounds to the nearest number. Green is (25908 + 127) / 255
        // = 102, and red, checked above, is (32640 + 25908 + 127) / 255 = 230.
        QCOMPARE(qGreen(shown.pixel(24, 0)), (204 * 127 + 127) / 255);
    }

    void clipboardCopiesAndPastesPicturesAndNames() {
        ShowActive();
        const TBitmap original = MakeBitmap(12, 9);
        const QString path = WritePicture("clip.bmp", original);
        Open(path);
        Press(form_.get(), QKeySequence(Qt::CTRL | Qt::Key_C));
        const QImage copied = QApplication::clipboard()->image();
        QCOMPARE(copied.size(), QSize(12, 9));
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 12; ++x) {
                const TColor c = original.GetPixel(x, y);
                // The top byte is masked away on both sides, because the clipboard's image may
                // hold another alpha value there; the colours are what counts.
                QCOMPARE(copied.pixel(x, y) & 0xFFFFFFu, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFFu);
            }
        Press(form_.get(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
        QCOMPARE(QApplication::clipboard()->text(), QFileInfo(path).absoluteFilePath());

        // An image on the clipboard becomes a picture of its own, named for where it came from.
        QImage image(5, 4, QImage::Format_RGB32);
        image.fill(qRgb(10, 200, 30));
        // One pixel apart from the rest, off the middle row: turned upside down it would land in
        // row 2 instead of 1. Its red and blue differ, so a swap of those would be seen as well.
        image.setPixel(2, 1, qRgb(250, 5, 90));
        QApplication::clipboard()->setImage(image);
        Press(form_.get(), QKeySequence(Qt::CTRL | Qt::Key_V));
        QCOMPARE(form_->File_name_Edit->text(), QStringLiteral("Буфер обмена"));
        QCOMPARE(Shown().Width(), 5);
        QCOMPARE(Shown().GetPixel(2, 1), RGB(250, 5, 90));
        QCOMPARE(Shown().GetPixel(0, 0), RGB(10, 200, 30));

        // A copied file opens as the open button would.
        auto* files = new QMimeData;
        files->setUrls({QUrl::fromLocalFile(path)});
        // The clipboard takes ownership of the data, which is why it is made with new and not
        // deleted here.
        QApplication::clipboard()->setMimeData(files);
        Press(form_.get(), QKeySequence(Qt::CTRL | Qt::Key_V));
        QCOMPARE(form_->File_name_Edit->text(), path);
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        QVERIFY(errors_.empty());
    }

    // ---- Saving --------------------------------------------------------------------------------

    void saveWritesTheChosenFormat_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::newRow("row 1") << 1 << "out"
                               << "out.jpg";
        // This filter's pattern is *.jpeg, but a name typed without an extension still gets .jpg.
        QTest::newRow("row 2 also .jpg") << 2 << "out"
                                         << "out.jpg";
        QTest::newRow("row 1, name ends in .jpg") << 1 << "out.jpg"
                                                  << "out.jpg";
        QTest::newRow("row 3") << 3 << "out"
                               << "out.bmp";
        // An extension that already fits is kept as typed, capitals included, and no second one is
        // added.
        QTest::newRow("row 3, name ends in .BMP") << 3 << "out.BMP"
                                                  << "out.BMP";
        QTest::newRow("row 4") << 4 << "out"
                               << "out.png";
        QTest::newRow("row 4, name ends in .PNG") << 4 << "out.PNG"
                                                  << "out.PNG";
    }
    void saveWritesTheChosenFormat() {
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        const TBitmap original = MakeBitmap(9, 6);
        Open(WritePicture("source.bmp", original));
        QTemporaryDir target;
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath(typed), row};
        form_->save_Button->click();
        QVERIFY(errors_.empty());
        // The target folder is new for each data row, so its listing is exactly what this one save
        // wrote: one file, with nothing half-written beside it.
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
        const std::string path = QFile::encodeName(QDir(target.path()).filePath(written)).toStdString();
        if (row == SaveRowBitmap) {
            TBitmap saved;
            saved.LoadFromFile(path);
            // Bitmap and PNG lose nothing, so the pixels must come back the same. For JPEG,
            // further down, the colours may change, and the check is that the file decodes to the
            // right size.
            QCOMPARE(PixelsOf(saved), PixelsOf(original));
        } else if (row == SaveRowPng) {
            // What the window saved, it opens again.
            Open(QDir(target.path()).filePath(written));
            QVERIFY(errors_.empty());
            QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
        } else {
            TJPEGImage saved;
            saved.LoadFromFile(path);
            TBitmap decoded;
            saved.AssignTo(decoded);
            QCOMPARE(decoded.Width(), 9);
            QCOMPARE(decoded.Height(), 6);
        }
    }

    void typedExtensionDecidesTheFormat_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        QTest::addColumn<QByteArray>("signature");
        // The first bytes of each format. The test compares them with the written file, because a
        // right name alone would not show which writer ran.
        const QByteArray jpeg("\xFF\xD8"), bitmap("BM"), png("\x89PNG");
        // The typed extension wins over the chosen row where the program can write that format.
        QTest::newRow("JPEG row, .bmp typed") << SaveRowJpg << "photo.bmp"
                                              << "photo.bmp" << bitmap;
        QTest::newRow("bitmap row, .PNG typed") << SaveRowBitmap << "photo.PNG"
                                                << "photo.PNG" << png;
        QTest::newRow("PNG row, .JpEg typed") << SaveRowPng << "photo.JpEg"
                                              << "photo.JpEg" << jpeg;
        QTest::newRow("bitmap row, .jpg typed") << SaveRowBitmap << "photo.jpg"
                                                << "photo.jpg" << jpeg;
        // No writer takes .gif, so it counts as part of the name and the chosen row's extension is
        // added after it.
        QTest::newRow("JPEG row, another extension") << SaveRowJpg << "photo.gif"
                                                     << "photo.gif.jpg" << jpeg;
        QTest::newRow("bitmap row, no extension") << SaveRowBitmap << "photo"
                                                  << "photo.bmp" << bitmap;
    }
    void typedExtensionDecidesTheFormat() {
        QFETCH(int, row);
        QFETCH(QString, typed);
        QFETCH(QString, written);
        QFETCH(QByteArray, signature);
        Open(WritePicture("source.bmp", MakeBitmap(9, 6)));
        QTemporaryDir target;
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath(typed), row};
        form_->save_Button->click();
        QVERIFY(errors_.empty());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), QStringList{written});
        QVERIFY(Contents(QDir(target.path()).filePath(written)).startsWith(signature));
    }

    void replacingAFileAsksFirst_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void replacingAFileAsksFirst() {
        QFETCH(bool, replace);
        const TBitmap original = MakeBitmap(9, 6);
        Open(WritePicture("source.bmp", original));
        QTemporaryDir target;
        const QString existing = QDir(target.path()).filePath("kept.bmp");
        QFile file(existing);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("the user's work");
        file.close();
        std::vector<QString> asked;
        // Answers the question in the box's place and notes the file names it was asked about.
        form_->ConfirmReplace = [&](const QString& fileName) {
            asked.push_back(fileName);
            return replace;
        };
        // A new name asks nothing; the existing one, typed without its extension, asks once.
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath("new"), SaveRowBitmap};
        form_->save_Button->click();
        QVERIFY(asked.empty());
        // The extension is added before looking whether the file exists: "kept" alone is not in
        // the folder, "kept.bmp" is. The question must name the full file, or the user would agree
        // to something else.
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath("kept"), SaveRowBitmap};
        form_->save_Button->click();
        QCOMPARE(asked, std::vector<QString>{existing});
        QVERIFY(errors_.empty());
        QCOMPARE(QDir(target.path()).entryList(QDir::Files), (QStringList{"kept.bmp", "new.bmp"}));
        // Declining leaves the file's bytes as they were, and the check above shows that it is not
        // reported as an error.
        if (!replace) {
            QCOMPARE(Contents(existing), QByteArray("the user's work"));
            return;
        }
        TBitmap saved;
        saved.LoadFromFile(QFile::encodeName(existing).toStdString());
        QCOMPARE(PixelsOf(saved), PixelsOf(original));
    }

    void replaceQuestionIsTheDesktopsAndAskedOnce() {
        // The real dialog and the real question: the dialog itself must not ask as well.
        form_->ChooseSaveFile = realSaveDialog_;
        Open(WritePicture("source.bmp", MakeBitmap(9, 6)));
        const QString existing = WritePicture("existing.bmp", MakeBitmap(3, 3, SecondColors));
        const QByteArray before = Contents(existing);
        QStringList questions;
        // One timer serves both windows, the file dialog first and the question after it, so it is
        // not stopped in between. A second question would be noted too and would fail the
        // comparison.
        auto* poll = new QTimer(form_.get());
        connect(poll, &QTimer::timeout, form_.get(), [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectNameFilter(dialog->nameFilters().value(SaveRowBitmap - 1));
                TypeAndAccept(*dialog, existing);
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                questions << box->text();
                // Clicks the button itself, as a user would, so the box returns the answer that
                // belongs to it.
                box->button(QMessageBox::No)->click();
            }
        });
        poll->start(5);
        form_->save_Button->click();
        poll->stop();
        QCOMPARE(questions, QStringList{"Файл «existing.bmp» уже существует. Заменить его?"});
        QCOMPARE(Contents(existing), before);
    }

    void saveBeforeAnyPicture() {
        // Every row says why instead of writing nothing, or an empty file, in silence.
        QTemporaryDir target;
        for (const int row : {SaveRowBitmap, SaveRowJpg, SaveRowPng}) {
            // Emptied in every round, so that one error is counted per format and a silent one
            // cannot hide behind the errors before it.
            errors_.clear();
            saveAnswer_ = TSaveChoice{QDir(target.path()).filePath("out"), row};
            form_->save_Button->click();
            QCOMPARE(errors_.size(), size_t{1});
        }
        QVERIFY(QDir(target.path()).entryList(QDir::Files).isEmpty());
    }

    // ---- Opening from outside: the command line, drops, keys -----------------------------------

    void startFileOpensAfterTheFirstRunNotice() {
        // Init has made the marker to keep starts quiet. With it gone, the form takes its next
        // activation for the first run.
        QVERIFY(QFile::remove(markerName_));
        const TBitmap original = MakeBitmap(8, 6);
        const QString path = WritePicture("start.bmp", original);
        // Starts as true, so that the check below fails if the notice never comes. The replaced
        // hook notes whether a picture was already there at that moment.
        bool pictureAtNotice = true;
        form_->ShowMessage = [this, &pictureAtNotice](const QString& text) {
            pictureAtNotice = form_->Image1->Picture().HasGraphic();
            messages_.push_back(text);
        };
        // Called before show(): the file is not opened at once, but after the window is up and the
        // notice has been dealt with. Hence the waiting comparison after show().
        form_->OpenAfterStart(path);
        form_->show();
        QTRY_COMPARE(form_->File_name_Edit->text(), path);
        QCOMPARE(messages_.size(), size_t{1});
        QVERIFY(!pictureAtNotice);
        QVERIFY(errors_.empty());
        QCOMPARE(PixelsOf(Shown()), PixelsOf(original));
    }

    void badStartFileShowsTheErrorAndTheWindowGoesOn() {
        QFile bad(folder_.filePath("start.jpe"));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        bad.write("x");
        bad.close();
        form_->OpenAfterStart(bad.fileName());
        form_->show();
        QTRY_COMPARE(errors_.size(), size_t{1});
        QVERIFY2(errors_.front().startsWith("Unknown picture file extension (.jpe)"), qPrintable(errors_.front()));
        const TBitmap good = MakeBitmap(5, 5);
        Open(WritePicture("after.bmp", good));
        // Still the one error from the start, so the later opening added none, and the window
        // works after a bad start file.
        QCOMPARE(errors_.size(), size_t{1});
        QCOMPARE(PixelsOf(Shown()), PixelsOf(good));
    }

    void firstLocalFileIsTakenFromADrop_data() {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QString>("expected");
        QTest::newRow("several files") << QStringList{"file:///tmp/a.bmp", "file:///tmp/b.bmp"} << "/tmp/a.bmp";
        QTest::newRow("remote first") << QStringList{"https://example.org/x.bmp", "file:///tmp/b.bmp"} << "/tmp/b.bmp";
        QTest::newRow("only remote") << QStringList{"https://example.org/x.bmp"} << "";
        QTest::newRow("nothing") << QStringList{} << "";
    }
    void firstLocalFileIsTakenFromADrop() {
        QFETCH(QStringList, urls);
        QFETCH(QString, expected);
        QMimeData data;
        QList<QUrl> list;
        for (const QString& url : urls) list << QUrl(url);
        data.setUrls(list);
        // Data with text and no addresses at all, unlike the row before it, which has an address
        // that is not a local file.
        if (urls.isEmpty()) data.setText("plain text");
        const std::optional<QString> file = FirstLocalFile(&data);
        // No result and an empty name count as the same here. The files need not exist, as the
        // function looks at the addresses alone.
        QCOMPARE(file.value_or(QString()), expected);
    }

    void dropOpensTheFirstLocalFile() {
        const TBitmap first = MakeBitmap(7, 4), second = MakeBitmap(9, 3, SecondColors);
        const QString firstPath = WritePicture("first.bmp", first);
        const QString secondPath = WritePicture("second.bmp", second);
        // With no local file among the addresses the drag is refused when it enters, and Drop
        // returns before sending the drop itself.
        QVERIFY(!Drop({QUrl("https://example.org/x.bmp")}));
        QVERIFY(
            Drop({QUrl("https://example.org/x.bmp"), QUrl::fromLocalFile(firstPath), QUrl::fromLocalFile(secondPath)}));
        QTRY_COMPARE(form_->File_name_Edit->text(), firstPath);
        QCOMPARE(PixelsOf(Shown()), PixelsOf(first));
        QVERIFY(errors_.empty());
    }

    void dropDuringARunEndsItFirst() {
        Open(WritePicture("running.bmp", MakeBitmap(30, 20)));
        const TBitmap dropped = MakeBitmap(25, 15, SecondColors);
        const QString path = WritePicture("dropped.bmp", dropped);
        bool accepted = false;
        // The drop comes from inside the event loop of the run that the begin button started.
        // RunScatter returns when that click does, so what follows can be checked at once: the run
        // has ended, the grid is empty and the dropped picture is shown.
        RunScatter([&] { accepted = Drop({QUrl::fromLocalFile(path)}); });
        QVERIFY(runningSeen_);
        QVERIFY(accepted);
        QVERIFY(Idle());
        QVERIFY(PixelGrid.Empty());
        QCOMPARE(PixelsOf(Shown()), PixelsOf(dropped));
    }

    void spaceAndEnterWithAModifierPressNoButton() {
        ShowActive();
        int asked = 0;
        // Counts how often the button's handler runs, and returns no file, so that nothing else
        // changes.
        form_->ChooseOpenFile = [&]() -> std::optional<QString> {
            ++asked;
            return std::nullopt;
        };
        form_->Open_Button->setFocus();
        for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter})
            for (const Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::ShiftModifier})
                QTest::keyClick(form_->Open_Button, key, modifier);
        // Three keys with three modifiers make nine presses, and none may count.
        QCOMPARE(asked, 0);
        // The same button without a modifier, once by each key. This shows that it had the focus
        // and that the zero above was not for want of it.
        QTest::keyClick(form_->Open_Button, Qt::Key_Space);
        QTest::keyClick(form_->Open_Button, Qt::Key_Return);
        QCOMPARE(asked, 2);
    }

    void keysRunTheButtonsHandlers() {
        ShowActive();
        const QKeySequence open = QKeySequence::keyBindings(QKeySequence::Open).value(0);
        const QKeySequence save = QKeySequence::keyBindings(QKeySequence::Save).value(0);
        // A desktop may name no key for an action, and value(0) then gives an empty sequence,
        // which Press cannot take.
        QVERIFY(!open.isEmpty() && !save.isEmpty());

        const TBitmap original = MakeBitmap(30, 20);
        openAnswer_ = WritePicture("keys.bmp", original);
        Press(form_.get(), open);
        QCOMPARE(form_->File_name_Edit->text(), *openAnswer_);

        QTemporaryDir target;
        saveAnswer_ = TSaveChoice{QDir(target.path()).filePath("keys"), SaveRowBitmap};
        Press(form_.get(), save);
        QVERIFY(QFileInfo::exists(QDir(target.path()).filePath("keys.bmp")));

        // The run key begins; Escape stops, and so does the run key again.
        for (Qt::Key stop : {Qt::Key_Escape, RunKey}) {
            runningSeen_ = false;
            // Set up before the run key is sent, because that key press returns only when the run
            // is over. The timer fires during the run, notes that the form is not idle and sends
            // the stopping key.
            QTimer::singleShot(20, form_.get(), [this, stop] {
                runningSeen_ = !Idle();
                QTest::keyClick(form_.get(), stop);
            });
            QTest::keyClick(form_.get(), RunKey);
            QVERIFY(runningSeen_);
            QVERIFY(Idle());
            QVERIFY(PixelGrid.Empty());
        }
        // After two runs in a row the pixels are still those of the file, since a run only swaps
        // them about.
        VerifyScatteredFrom(original);
        QVERIFY(errors_.empty());
    }

    void enterPressesTheFocusedButton() {
        ShowActive();
        const QString path = WritePicture("enter.bmp", MakeBitmap(4, 4));
        openAnswer_ = path;
        form_->Open_Button->setFocus();
        QTest::keyClick(form_->Open_Button, Qt::Key_Return);
        QCOMPARE(form_->File_name_Edit->text(), path);
    }

    void quitKeyClosesTheWindow() {
        ShowActive();
        // The desktop's own quit key, or the usual one where the desktop names none.
        const QKeySequence quit =
            QKeySequence::keyBindings(QKeySequence::Quit).value(0, QKeySequence(Qt::CTRL | Qt::Key_Q));
        Press(form_.get(), quit);
        // Checked without waiting: the window has gone by the time the key press has been handled.
        QVERIFY(!form_->isVisible());
    }

    void desktopEntryClaimsEachPictureTypeOnce() {
        // A table of its own, so the two odd formats added below do not reach the one the program
        // shares.
        TPictureFormats formats = TPictureFormats::WithPlatformFormats();
        // Refers to the class the row points to and not to the row itself, so it stays valid while
        // more rows are added to the table.
        const TGraphicClass& someClass = *formats.Rows().front().Class;
        // The two ways of not being a picture type: "txt" is known, but as text, and the other
        // extension is not known at all. Both must drop out of the list.
        formats.Register("txt", "Not a picture", someClass);
        formats.Register("nosuchextension", "Unknown", someClass);
        const QStringList types = PictureMimeTypes(formats);
        QCOMPARE(types.count("image/jpeg"), 1);  // from both jpeg and jpg
        QVERIFY(types.contains("image/bmp"));
        // Metafiles are registered but refused: no file manager may offer the program for them.
        QVERIFY(!types.contains("image/wmf") && !types.contains("image/x-wmf") && !types.contains("image/emf"));
        for (const QString& type : types) QVERIFY2(type.startsWith("image/"), qPrintable(type));
        const QString entry = DesktopEntryText(types);
        // The line break in front makes sure that the key begins a line of its own. The list ends
        // with a semicolon, as a desktop entry's lists do.
        QVERIFY(entry.contains("\nMimeType=" + types.join(';') + ";\n"));

        const QStringList programTypes = PictureMimeTypes(PictureFormats());  // as the programs register
        QVERIFY(programTypes.contains("image/png"));
        QVERIFY(programTypes.contains("image/webp"));
    }

    // ---- View settings, fit and zoom -----------------------------------------------------------

    void viewSettingsAreRemembered_data() {
        QTest::addColumn<QString>("box");
        QTest::newRow("live view") << "LiveView_CheckBox";
        QTest::newRow("fit") << "Fit_CheckBox";
    }
    void viewSettingsAreRemembered() {
        QFETCH(QString, box);
        // Looks the box up anew on each call, because the form is replaced twice and a kept
        // pointer would belong to a form that is gone.
        const auto checkBox = [&] { return form_->findChild<QCheckBox*>(box); };
        QVERIFY(checkBox() && !checkBox()->isChecked());  // off by default
        checkBox()->setChecked(true);
        // The new form is built before the old one is destroyed. It can find the setting only if
        // that was stored when the box was ticked, not when the form went away.
        form_ = std::make_unique<TForm1>();
        QVERIFY(checkBox()->isChecked());
        checkBox()->setChecked(false);
        form_ = std::make_unique<TForm1>();
        QVERIFY(!checkBox()->isChecked());
    }

    void fitShowsTheWholePictureSmoothlyReduced() {
        ShowUnfolded();
        form_->Fit_CheckBox->setChecked(true);
        Open(WritePicture("checkers.bmp", MakeBitmap(1200, 800, Checkerboard)));
        // The room there is when no scroll bars are shown, which is what a fitted picture may
        // fill.
        const QSize area = form_->ScrollBox1->maximumViewportSize();
        const QSize shown = form_->Image1->size();
        QVERIFY(shown.width() <= area.width() && shown.height() <= area.height());
        // Touching one side is enough: together with the check before it, this says that the
        // picture is as large as it can be without being cut off.
        QVERIFY(shown.width() == area.width() || shown.height() == area.height());
        // Allows one pixel of height for rounding. A size of 577 x 385 gives 461600 against
        // 462000, which differ by 400 and pass.
        QVERIFY(std::abs(shown.width() * 800 - shown.height() * 1200) <= 1200);  // proportions kept
        QCOMPARE(form_->ScrollBox1->horizontalScrollBar()->maximum(), 0);
        const QRgb middle = form_->Image1->grab().toImage().pixel(shown.width() / 2, shown.height() / 2);
        // Black and white pixels averaged give a middle grey. Taking single pixels would give 0 or
        // 255, which both lie outside the bounds.
        QVERIFY2(qGray(middle) > 64 && qGray(middle) < 192, qPrintable(QString::number(qGray(middle))));
        // The window grows: the picture with it.
        form_->resize(1100, 800);
        QTRY_VERIFY(form_->Image1->width() > shown.width());
        // Unticked: back at 100 %; a small picture fitted stays at its own size.
        form_->Fit_CheckBox->setChecked(false);
        QCOMPARE(form_->Image1->size(), QSize(1200, 800));
        form_->Fit_CheckBox->setChecked(true);
        Open(WritePicture("small.bmp", MakeBitmap(40, 30)));
        // Fitting reduces but does not enlarge.
        QCOMPARE(form_->Image1->size(), QSize(40, 30));
    }

    void zoomStepsFromTheTable_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<int>("direction");
        QTest::addColumn<double>("next");
        QTest::newRow("in from 100 %") << 1.0 << +1 << 1.5;
        QTest::newRow("out from 100 %") << 1.0 << -1 << 2.0 / 3;
        // A fitted scale may lie between two steps. From 0.3 a step in goes to 1/3 and a step out
        // to 1/4, the nearest step in that direction, and not to 0.3 times a factor.
        QTest::newRow("in from a fitted scale") << 0.3 << +1 << 1.0 / 3;
        QTest::newRow("out from a fitted scale") << 0.3 << -1 << 0.25;
        // At either end of the table a further step changes nothing.
        QTest::newRow("largest") << 16.0 << +1 << 16.0;
        QTest::newRow("smallest") << 1.0 / 16 << -1 << 1.0 / 16;
    }
    void zoomStepsFromTheTable() {
        QFETCH(double, scale);
        QFETCH(int, direction);
        QFETCH(double, next);
        QCOMPARE(NextZoomStep(scale, direction), next);
    }

    void zoomKeysAndTheWheelStepTheScale() {
        ShowActive();
        Open(WritePicture("zoom.bmp", MakeBitmap(200, 100)));
        QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(form_->Image1->size(), QSize(300, 150));
        QTest::keyClick(form_.get(), Qt::Key_Minus, Qt::ControlModifier);
        QTest::keyClick(form_.get(), Qt::Key_Minus, Qt::ControlModifier);
        // Two steps down from 1.5 pass 1 and arrive at 2/3. 200 becomes 133.3 and 100 becomes
        // 66.7, rounded to 133 and 67.
        QCOMPARE(form_->Image1->size(), QSize(133, 67));
        QTest::keyClick(form_.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(form_->Image1->size(), QSize(200, 100));
        // Ctrl + wheel, one notch in; the wheel alone scrolls and leaves the scale.
        QWidget* viewport = form_->ScrollBox1->viewport();
        const QPointF at(50, 50);
        for (const auto modifiers : {Qt::NoModifier, Qt::ControlModifier}) {
            // 120 is one notch of a usual wheel. The same event is sent twice, first without a
            // modifier and then with Ctrl, so a single step from 200 to 300 shows that the plain
            // one did not zoom.
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, modifiers,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
        QCOMPARE(form_->Image1->size(), QSize(300, 150));
        // Enlarged pixels stay sharp: a pixel of the picture is a square of 1.5 screen pixels.
        const QImage screen = form_->Image1->grab().toImage();
        // Screen pixel 1 lies in picture pixel 0, as 1 / 1.5 is less than 1. Its colour must be
        // that pixel's own, not a mixture with its neighbour.
        QCOMPARE(screen.pixel(1, 1), form_->Image1->ShownImage().pixel(0, 0));
        // A zoom step ends fitting, from the fitted scale.
        Open(WritePicture("large.bmp", MakeBitmap(2000, 1000)));
        form_->Fit_CheckBox->setChecked(true);
        // Noted before the key is pressed, as the step must start from this scale and not from 100
        // %.
        const double fitted = form_->Image1->Scale();
        QVERIFY(fitted < 1);
        QTest::keyClick(form_.get(), Qt::Key_Plus, Qt::ControlModifier);
        QVERIFY(!form_->Fit_CheckBox->isChecked());
        QCOMPARE(form_->Image1->Scale(), NextZoomStep(fitted, +1));
        // The wheel zooms about the pointer: the picture's point under it stays under it.
        QTest::keyClick(form_.get(), Qt::Key_0, Qt::ControlModifier);
        form_->ScrollBox1->horizontalScrollBar()->setValue(200);
        form_->ScrollBox1->verticalScrollBar()->setValue(150);
        const QPoint pointer(100, 80);
        // With the bars at 200 and 150, the pointer at (100, 80) is over the picture's point (300,
        // 230). At 1.5 that point lies at (450, 345), and the bars must move so that it is under
        // the pointer again, give or take a pixel for rounding.
        const QPoint under = form_->Image1->mapFrom(viewport, pointer);
        QWheelEvent wheel(pointer, viewport->mapToGlobal(pointer), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::ControlModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
        QCOMPARE(form_->Image1->Scale(), 1.5);
        const QPoint now = form_->Image1->mapFrom(viewport, pointer);
        QVERIFY2(
            std::abs(now.x() - under.x() * 1.5) <= 1 && std::abs(now.y() - under.y() * 1.5) <= 1,
            qPrintable(QStringLiteral("%1,%2 from %3,%4").arg(now.x()).arg(now.y()).arg(under.x()).arg(under.y())));
    }

    // ---- The picture's size and format ---------------------------------------------------------

    void pictureInfoNamesSizeBitsAndFormat_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("info");
        QTest::newRow("bitmap") << "a.bmp"
                                << "40 x 30, 24 бит, BMP";
        QTest::newRow("tif") << "a.tif"
                             << "40 x 30, 24 бит, TIFF";
        QTest::newRow("jpg") << "a.JPG"
                             << "40 x 30, 24 бит, JPEG";
        QTest::newRow("no extension") << "a"
                                      << "40 x 30, 24 бит";
    }
    void pictureInfoNamesSizeBitsAndFormat() {
        QFETCH(QString, name);
        QFETCH(QString, info);
        const TBitmap bitmap = MakeBitmap(40, 30);
        // The format is told from the name alone: the same bitmap in memory is called TIFF or JPEG
        // by its extension, in small letters or capitals. Without an extension that part is left
        // out.
        QCOMPARE(PictureInfoText(&bitmap, name), info);
        // With no picture there is no text at all, even though a name is given.
        QVERIFY(PictureInfoText(nullptr, name).isEmpty());
    }

    // ---- Feedback ------------------------------------------------------------------------------

    void linkWithoutADesktopProgramShowsTheAddress_data() {
        QTest::addColumn<bool>("site");
        QTest::addColumn<bool>("launched");
        QTest::newRow("site, no browser") << true << false;
        QTest::newRow("mail, no mail program") << false << false;
        QTest::newRow("site, browser") << true << true;
    }
    void linkWithoutADesktopProgramShowsTheAddress() {
        QFETCH(bool, site);
        QFETCH(bool, launched);
        // The real handler is under test here, but the step that would start a program is
        // replaced: it notes the address and returns whether a program is supposed to have taken
        // it.
        form_->OpenUrl = realOpenUrl_;
        form_->LaunchUrl = [this, launched](const QString& address) {
            urls_.push_back(address);
            return launched;
        };
        QString boxText;
        Qt::TextInteractionFlags flags;
        auto* poll = new QTimer(form_.get());
        connect(poll, &QTimer::timeout, form_.get(), [&, poll] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll->stop();
            boxText = box->text();
            flags = box->textInteractionFlags();
            box->accept();
        });
        // Runs in the row with a browser as well, where no box may come. It finds nothing then and
        // is stopped after the click.
        poll->start(5);
        QTest::mouseClick(site ? form_->Go_to_Site_Label : form_->send_e_mail_Label, Qt::LeftButton);
        poll->stop();
        const QString address = QString::fromUtf8(site ? SiteAddress : AuthorMailAddress);
        QCOMPARE(urls_.size(), size_t{1});
        // Compared by its end, since the mail address is launched with "mailto:" in front.
        QVERIFY(urls_.front().endsWith(address));
        if (launched) {
            QVERIFY(boxText.isEmpty());
            return;
        }
        // The box shows the bare address on its last line, without "mailto:", and lets the mouse
        // select it, so it can be copied into another program.
        QVERIFY2(boxText.endsWith("\n" + address), qPrintable(boxText));
        QVERIFY(flags & Qt::TextSelectableByMouse);
    }

    void qtTextsFollowTheUsersLanguage() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // Language and translators belong to the whole process, so they are put back however the
        // test ends. The translators are found as children of the application, and findChildren
        // returns a list of its own, so deleting them in the loop does not disturb it.
        const auto restore = qScopeGuard([] {
            QLocale::setDefault(QLocale::c());
            for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
                QCoreApplication::removeTranslator(translator);
                delete translator;
            }
        });
        QVERIFY2(InstallQtTranslations(), "Qt's Russian translations are missing (qt6-translations-l10n)");
        QCOMPARE(QMessageBox(QMessageBox::NoIcon, "", "", QMessageBox::Cancel).button(QMessageBox::Cancel)->text(),
                 QCoreApplication::translate("QPlatformTheme", "Cancel"));
        // Without this the comparison above could pass with both texts in English. The next check
        // does the same for a text from another part of Qt, the file dialog.
        QVERIFY(QCoreApplication::translate("QPlatformTheme", "Cancel") != "Cancel");
        QVERIFY(QCoreApplication::translate("QFileDialog", "Look in:") != "Look in:");
    }

    // ---- First run -----------------------------------------------------------------------------

    void firstActivationShowsNoticeOpensSiteAndLeavesMarker() {
        QVERIFY(QFile::remove(markerName_));
        form_->show();
        // The window becomes active through the event loop, some time after show() has returned,
        // so the notice is waited for.
        QTRY_COMPARE(messages_.size(), size_t{1});
        QCOMPARE(messages_.front(), QString::fromUtf8(FirstRunNotice));
        QCOMPARE(urls_, std::vector<QString>{QString::fromUtf8(SiteAddress)});
        QVERIFY(QFileInfo(markerName_).isFile());
        // The marker counts by being there; nothing is written into it.
        QCOMPARE(QFileInfo(markerName_).size(), 0);
        // Coming back to the window is no new activation.
        form_->activateWindow();
        // That something does not happen cannot be waited for as a condition, so a second notice
        // is given 50 ms to appear.
        QTest::qWait(50);
        QCOMPARE(messages_.size(), size_t{1});
    }

    void markerFileErrorIsShownAfterNoticeAndSite() {
        QVERIFY(QFile::remove(markerName_));
        // A folder under the marker's name makes creating the file fail, and the form must still
        // treat this as a first run.
        QVERIFY(QDir().mkdir(markerName_));
        form_->show();
        QTRY_COMPARE(errors_.size(), size_t{1});
        QVERIFY2(errors_.front().contains(markerName_), qPrintable(errors_.front()));
        // The failure comes last and takes nothing away: the notice was shown and the site opened,
        // once each.
        QCOMPARE(messages_.size(), size_t{1});
        QCOMPARE(urls_.size(), size_t{1});
        // The scratch folder is shared, and Init creates the marker file under this very name
        // before the next test.
        QVERIFY(QDir().rmdir(markerName_));
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
