#include <QApplication>
#include <QMessageBox>

#include "PCXGraphic.h"
#include "PictureFormats.h"
#include "TargaGraphic.h"
#include "Unit1.h"

int main(int argc, char* argv[]) {
    // The format library joins the platform's rows before the window exists,
    // so the open dialog lists every format.
    RegisterPictureFormats();
    int exitCode = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationDisplayName(QString::fromUtf8(ApplicationTitle));
        // Saving a 1- or 4-bit picture as Targa asks before converting it.
        TTargaGraphic::ConfirmConversion = [](const std::string& question) {
            return QMessageBox::warning(nullptr, QString::fromUtf8(ApplicationTitle), QString::fromStdString(question),
                                        QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
        };
        // A 256-colour PCX without its palette warns with the system's beep.
        TPCXGraphic::WarningBeep = [] { QApplication::beep(); };
        TForm1 Form1;
        Form1.show();
        exitCode = QApplication::exec();
    }
    PixelGrid.Clear();
    UnregisterPictureFormats();
    return exitCode;
}
