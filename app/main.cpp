// Start-up and program end of Test ZBar.

#include "Unit1.h"
#include "platform/Application.h"
#include "zbar/ZBarLib.h"

#include <QIcon>

#include <cstdio>
#include <cstdlib>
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
    const int code = app.Run();

    if (!app.ThreadsEnded()) {
        // A worker is still inside the library: leave it loaded and skip
        // the destruction that would pull everything from under it.
        std::fflush(nullptr);
        std::_Exit(code);
    }
    // The binding goes first, then the window with the application. On
    // Windows the library stays loaded until the process ends: its video
    // driver's own thread may still be on its last instructions inside the
    // DLL after the camera has closed, and unloading it under that thread
    // crashed the process at exit now and then.
#ifndef _WIN32
    ZBarLib::FinalizeZBarLib();
#endif
    delete window;
    Form1 = nullptr;
    return code;
}
