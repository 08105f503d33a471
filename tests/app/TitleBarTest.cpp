// The title as the window system holds it, read back from an X server: Qt's
// X11 and Wayland windows can add to the title the widget was given.
#include <xcb/xcb.h>
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "Unit1.h"

namespace {

// Compares the title the X server holds for a shown form with the title the widget was given. The
// test shows the form and waits until it is exposed. WindowManagerName then asks the server for
// the title property, using Atom to turn the two names it needs into the server's ids. On a
// platform other than X11 there is no connection to ask, so the test skips before it builds a
// window.
xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

QString WindowManagerName(xcb_connection_t* connection, xcb_window_t window) {
    // The length counts 32-bit units, so up to 4096 bytes of the title come back.
    const xcb_get_property_cookie_t cookie = xcb_get_property(connection, 0, window, Atom(connection, "_NET_WM_NAME"),
                                                              Atom(connection, "UTF8_STRING"), 0, 1024);
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    if (!reply) return QString();
    return QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply.get())),
                             xcb_get_property_value_length(reply.get()));
}

}  // namespace

class TitleBarTest : public QObject {
    Q_OBJECT

private slots:
    void windowSystemShowsExactlyTheCaption() {
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) QSKIP("needs an X server (QT_QPA_PLATFORM=xcb)");
        // Showing the window may leave the first-run marker in the working folder.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QVERIFY(QDir::setCurrent(folder.path()));

        SetUpApplication();
        TForm1 form;
        // Replaced before show(), so that a first-run notice cannot open a box and wait for a
        // user.
        form.OpenUrl = [](const QString&) {};
        form.ShowMessage = [](const QString&) {};
        form.ShowError = [](const QString&, const QString&) {};
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        // A missing property reads as an empty string too, and would equal an empty title.
        QVERIFY(!form.windowTitle().isEmpty());
        QCOMPARE(WindowManagerName(x11->connection(), static_cast<xcb_window_t>(form.winId())), form.windowTitle());
    }
};

QTEST_MAIN(TitleBarTest)
#include "TitleBarTest.moc"
