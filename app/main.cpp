// Start-up and program end of Test ZBar.

#include "Unit1.h"
#include "platform/qt/Application.h"
#include "platform/core/Exceptions.h"
#include "zbar/ZBarLib.h"

#include <QIcon>

#include <cstdio>
#include <exception>

int main(int argc, char** argv)
{
    platform::TApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/testzbar-256.png")));

    TForm1* window = nullptr;
    try {
        window = new TForm1();
    } catch (...) {
        Form1 = nullptr;
        std::fprintf(stderr, "%s\n", platform::ExceptionMessage(std::current_exception()).c_str());
        return 1;
    }
    // "End program" chosen in the error box while the window was made.
    if (!app.EndRequested())
        window->show();
    // The binding goes first, then the window with the application; on
    // Windows the library stays loaded (see TApplication::Run).
    return app.Run([window] {
#ifndef _WIN32
        ZBarLib::FinalizeZBarLib();
#endif
        delete window;
        Form1 = nullptr;
    });
}
