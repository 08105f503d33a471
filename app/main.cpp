#include <QApplication>
#include <QFileInfo>

#include "PictureFormats.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
    // The format library joins the platform's rows before the window exists,
    // so the open dialog lists every format.
    RegisterPictureFormats();
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        SetUpApplication();
        TForm1 Form1;
        Form1.show();
        // `kelvorin FILE`, as the file manager starts it; Qt has taken its own options out.
        const QStringList arguments = QApplication::arguments();
        if (arguments.size() > 1) Form1.OpenAfterStart(QFileInfo(arguments.at(1)).absoluteFilePath());
        exitCode = QApplication::exec();
    }
    PixelGrid.Clear();
    UnregisterPictureFormats();
    return exitCode;
}
