/*
 * Checks the first-run logic without a window: the marker's name, the notice text, the order of
 * notice, site and marker, and the error when the marker cannot be written. The tests run in a
 * temporary working folder, because the marker is expected in the current folder. Check() passes
 * in two callbacks that write to events_ and notices_; a test then compares that log and looks at
 * the folder.
 */
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "Exception.h"
#include "FirstRun.h"

namespace {

// Characters that Windows-1251 stores in one byte: ASCII, the Russian alphabet, Ё and ё.
bool IsOneByteInWindows1251(char32_t c) { return c < 0x80 || (c >= 0x410 && c <= 0x44F) || c == 0x401 || c == 0x451; }

constexpr char Executable[] = "/opt/tools/picture.exe";
// Must stay the file name part of Executable plus ".dat", or the tests look for the wrong file.
constexpr char Marker[] = "picture.exe.dat";

}  // namespace

class FirstRunTest : public QObject {
    Q_OBJECT

private:
    // Runs the check and records what the user would see, in order, and whether
    // the marker already existed at each step.
    void Check(const std::string& executable = Executable) {
        CheckFirstRun(
            executable,
            [this](const std::string& text) {
                events_.push_back("notice");
                notices_.push_back(text);
                // The flag stays set once either callback has seen the marker, so one check after
                // the run covers both steps.
                markerSeenEarly_ = markerSeenEarly_ || QFileInfo::exists(Marker);
            },
            [this] {
                events_.push_back("site");
                markerSeenEarly_ = markerSeenEarly_ || QFileInfo::exists(Marker);
            });
    }

    std::unique_ptr<QTemporaryDir> folder_;
    QString previous_;
    std::vector<std::string> events_;
    std::vector<std::string> notices_;
    bool markerSeenEarly_ = false;

private slots:
    void init() {
        previous_ = QDir::currentPath();
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        QVERIFY(QDir::setCurrent(folder_->path()));
        events_.clear();
        notices_.clear();
        markerSeenEarly_ = false;
    }

    void cleanup() {
        // Step out of the folder before deleting it, so the process does not stay in a folder that
        // is gone.
        QDir::setCurrent(previous_);
        folder_.reset();
    }

    void markerIsTheExecutableFileNamePlusDat_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("marker");
        QTest::newRow("full path") << "/opt/tools/picture.exe"
                                   << "picture.exe.dat";
        QTest::newRow("no extension") << "/usr/bin/kelvorin"
                                      << "kelvorin.dat";
        // The dot belongs to the folder, so it must not be taken for the start of a file
        // extension.
        QTest::newRow("dot in a folder") << "/home/my.pics/kelvorin"
                                         << "kelvorin.dat";
        QTest::newRow("bare name") << "kelvorin"
                                   << "kelvorin.dat";
    }
    void markerIsTheExecutableFileNamePlusDat() {
        QFETCH(QString, path);
        QFETCH(QString, marker);
        QCOMPARE(QString::fromStdString(FirstRunMarkerName(path.toStdString())), marker);
    }

    void noticeIs122BytesInWindows1251WithLfCrBreaks() {
        const QString text = QString::fromUtf8(FirstRunNotice);
        const QList<uint> codePoints = text.toUcs4();
        // Counting characters equals counting bytes only when each character takes one byte, so
        // this is checked before the length.
        for (uint c : codePoints) QVERIFY2(IsOneByteInWindows1251(c), qPrintable(QString::number(c, 16)));
        QCOMPARE(codePoints.size(), 122);
        // Two pairs, two line feeds and two carriage returns together show that no break is
        // written another way.
        QCOMPARE(text.count(QStringLiteral("\n\r")), 2);
        QCOMPARE(text.count(u'\n'), 2);
        QCOMPARE(text.count(u'\r'), 2);
        QVERIFY(text.startsWith(QStringLiteral("Вы запустили программу в первый раз.\n\rСейчас")));
        QVERIFY(text.endsWith(QStringLiteral("программы,\n\rэто произойдёт только один раз.")));
    }

    void firstStartShowsNoticeThenSiteThenLeavesEmptyMarker() {
        Check();
        QCOMPARE(events_, (std::vector<std::string>{"notice", "site"}));
        QCOMPARE(notices_.front(), std::string(FirstRunNotice));
        QVERIFY(!markerSeenEarly_);
        const QFileInfo marker(QDir::current().filePath(Marker));
        QVERIFY(marker.isFile());
        QCOMPARE(marker.size(), 0);
    }

    void secondStartIsQuiet() {
        Check();
        // Drops the log of the first start, so what remains can only come from the second.
        events_.clear();
        Check();
        QVERIFY(events_.empty());
    }

    void otherFolderOrRenamedExecutableIsAFirstStartAgain() {
        Check();
        events_.clear();
        // A new executable name gives a new marker name, so the marker left by the first start
        // does not silence this one.
        Check("/opt/tools/renamed.exe");
        QCOMPARE(events_, (std::vector<std::string>{"notice", "site"}));
        QVERIFY(QFileInfo(QStringLiteral("renamed.exe.dat")).isFile());

        QTemporaryDir other;
        QVERIFY(QDir::setCurrent(other.path()));
        events_.clear();
        Check();
        QCOMPARE(events_, (std::vector<std::string>{"notice", "site"}));
        QVERIFY(QFileInfo(QDir(other.path()).filePath(Marker)).isFile());
        // Go back before the destructor of the other folder deletes it.
        QVERIFY(QDir::setCurrent(folder_->path()));
    }

    // A folder with the marker's name does not count as a marker, so notice and site come again.
    // Creating the file then fails, and the error has to name it.
    void folderOfThatNameIsNoMarkerAndCannotBecomeOne() {
        QVERIFY(QDir().mkdir(Marker));
        QVERIFY(!FirstRunMarkerExists(Marker));
        try {
            Check();
            QFAIL("creating the marker over a folder must fail");
        } catch (const EInOutError& error) {
            QVERIFY2(error.Message().find(Marker) != std::string::npos, error.what());
        }
        // The failure comes last, so the user has already seen both steps.
        QCOMPARE(events_, (std::vector<std::string>{"notice", "site"}));
        QVERIFY(QFileInfo(Marker).isDir());
    }

    // Tests run as root, where a read-only folder still takes new files; a
    // working folder that no longer exists refuses them for everyone.
    void markerThatCannotBeCreatedReportsTheFileAfterNoticeAndSite() {
        QTemporaryDir doomed;
        QVERIFY(QDir::setCurrent(doomed.path()));
        // The process now stands in a deleted folder, where creating a file fails.
        QVERIFY(doomed.remove());
        try {
            Check();
            QFAIL("creating the marker in a removed folder must fail");
        } catch (const EInOutError& error) {
            QVERIFY2(error.Message().find(Marker) != std::string::npos, error.what());
        }
        QCOMPARE(events_, (std::vector<std::string>{"notice", "site"}));
        QVERIFY(!FirstRunMarkerExists(Marker));
        QVERIFY(QDir::setCurrent(folder_->path()));
    }
};

// No widget or window is made here, so a plain core application is enough.
QTEST_GUILESS_MAIN(FirstRunTest)
#include "FirstRunTest.moc"
