#include <QApplication>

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
        exitCode = QApplication::exec();
    }
    PixelGrid.Clear();
    UnregisterPictureFormats();
    return exitCode;
}
