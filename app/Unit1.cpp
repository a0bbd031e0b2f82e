// The main window's handlers and reports, and the scanner worker with its
// image handler.

#include "Unit1.h"
#include "Unit1_p.h"
#include "LogAccessible.h"
#include "LogLayout.h"
#include "StatusPanel.h"
#include "VisibleText.h"

#include "platform/qt/Application.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTextDocument>

#include <algorithm>
#include <string_view>

#ifdef _WIN32
#  include <objbase.h>
#  include <windows.h>
#endif

using namespace ZBarLib;

TForm1* Form1 = nullptr;
TThreadZBar* ZBarThread = nullptr;

namespace {

constexpr std::size_t kWorkerStackSize = 4 * 1024 * 1024;
constexpr int32_t kKeyQ = 113;
constexpr int32_t kKeyShiftQ = 81;
constexpr int32_t kKeySpace = 32;
constexpr int32_t kPartialSymbol = 1;

std::string CopyCString(const char* text) { return text ? std::string(text) : std::string(); }

// An error of ours is one log line: its breaks become blanks.
std::string OneLine(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            out += ' ';
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The library's report of its last error as one line: its layout
// ("ERROR: zbar processor in f():\n    system error: ...\n") loses the
// severity, which the line before tells, and each line break with the
// blanks around it becomes one blank. The rest is shown as data is.
std::string LibraryReason(const std::string& text)
{
    std::string_view rest(text);
    for (std::string_view severity : {"FATAL ERROR: ", "ERROR: ", "WARNING: ", "NOTE: ", "OK: "}) {
        if (rest.substr(0, severity.size()) == severity) {
            rest.remove_prefix(severity.size());
            break;
        }
    }
    std::string out;
    out.reserve(rest.size());
    bool atBreak = false;
    for (const char c : rest) {
        if (c == '\r' || c == '\n') {
            while (!out.empty() && (out.back() == ' ' || out.back() == '\t'))
                out.pop_back();
            atBreak = true;
        } else if (atBreak && (c == ' ' || c == '\t')) {
            // the indent of the line after a break
        } else {
            if (atBreak && !out.empty())
                out += ' ';
            atBreak = false;
            out += c;
        }
    }
    return out;
}

// The application's icon as X11's _NET_WM_ICON holds it: for each size
// its width, its height and its pixels as ARGB words, row by row. Sizes a
// task bar and a window switcher ask for; 256 would pass the largest
// request an X server has to take.
std::vector<std::uint32_t> NetWmIcon()
{
    std::vector<std::uint32_t> out;
#ifndef _WIN32
    const QIcon icon = QApplication::windowIcon();
    for (int size : {16, 24, 32, 48, 64}) {
        const QImage image = icon.pixmap(QSize(size, size)).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        out.push_back(static_cast<std::uint32_t>(image.width()));
        out.push_back(static_cast<std::uint32_t>(image.height()));
        for (int y = 0; y < image.height(); ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            out.insert(out.end(), row, row + image.width());
        }
    }
#endif
    return out;
}

} // namespace

QPoint PlaceOnScreen(const QRect& wanted, const QRect& available)
{
    QPoint at = wanted.topLeft();
    if (available.isEmpty())
        return at;
    if (at.x() + wanted.width() > available.right() + 1)
        at.setX(available.right() + 1 - wanted.width());
    if (at.y() + wanted.height() > available.bottom() + 1)
        at.setY(available.bottom() + 1 - wanted.height());
    // Too big for the screen: its top left corner stays in view.
    at.setX(std::max(at.x(), available.left()));
    at.setY(std::max(at.y(), available.top()));
    return at;
}

// ---- main window ----------------------------------------------------------

TForm1::TForm1(QWidget* parent) : QMainWindow(parent)
{
    Form1 = this;
    InstallLogAccessibility();
    setupUi(this);

    // The log's own layout, on a document of its own: the plain edit takes
    // only a document whose layout is a plain one, as this is.
    auto* log = new QTextDocument(mem);
    log->setDocumentLayout(new TLogLayout(log));
    log->setDefaultFont(mem->font());
    QTextOption option = log->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    log->setDefaultTextOption(option);
    mem->setDocument(log);
    ClipFloodedLines(mem);

    // A status bar has no panels of its own: one label spans it.
    FStatusPanel = new TStatusPanel(stBar);
    FStatusPanel->setObjectName(QStringLiteral("stBarPanel0"));
    FStatusPanel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Barcode data is never markup: no style, entity, link or picture.
    FStatusPanel->setTextFormat(Qt::PlainText);
    FStatusPanel->setMinimumWidth(50);
    stBar->addWidget(FStatusPanel, 1);

    // The form's geometry is the client size; its position is the window's,
    // moved just far enough to be wholly on a small or scaled screen.
    const QRect wanted(kFormPosition, size());
    QScreen* screen = QGuiApplication::screenAt(wanted.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    move(screen ? PlaceOnScreen(wanted, screen->availableGeometry()) : wanted.topLeft());

    connect(btnStart, &QPushButton::clicked, this,
            [this] { platform::CallHandler([this] { btnStartClick(btnStart); }); });
    platform::CallHandler([this] { FormCreate(this); });
}

TForm1::~TForm1() = default;

QString TForm1::StatusText() const { return FStatusPanel->text(); }

void TForm1::SetStatusText(const QString& text) { FStatusPanel->setText(text); }

void TForm1::ReportMessage(const QString& message)
{
    SetStatusText(message);
    // A report is no edit of the user's: Ctrl+Z must not take it back out
    // of the log, and the log keeps no undo record for each of its lines.
    QTextDocument* log = mem->document();
    log->setUndoRedoEnabled(false);
    mem->appendPlainText(message);
    log->setUndoRedoEnabled(true);
}

platform::WindowPlace TForm1::PreviewPlace() const
{
    QScreen* screen = this->screen();
    // Under Wayland a client is never told where its window is: the
    // compositor places the preview.
    if (!screen || QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return {};
    // Qt keeps a screen's corner in the system's pixels and scales from it.
    const qreal ratio = screen->devicePixelRatio();
    const QPoint origin = screen->geometry().topLeft();
    const auto native = [&](const QRect& r) {
        const QPoint at = origin + (r.topLeft() - origin) * ratio;
        return platform::ScreenRect{at.x(), at.y(), qRound(r.width() * ratio), qRound(r.height() * ratio)};
    };
    platform::ScreenRect frame = native(frameGeometry());
#ifdef _WIN32
    // The system's own word on the frame: Qt's guess of its borders is off
    // where the system draws them otherwise (Wine).
    RECT r;
    if (GetWindowRect(reinterpret_cast<HWND>(winId()), &r))
        frame = {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
#endif
    return {frame, native(QRect(mem->mapToGlobal(QPoint(0, 0)), mem->size())), native(screen->availableGeometry())};
}

void TForm1::FormCreate(QObject*)
{
    // The same value the constructor stored first, so that anything run
    // while the window is made already finds it.
    Form1 = this;
    mem->clear();
}

void TForm1::btnStartClick(QObject*)
{
    mem->clear();
    SetStatusText(QStringLiteral("ZBar Start ... "));
    TThreadZBar* worker = nullptr;
    try {
        worker = new TThreadZBar();
    } catch (...) {
        // No scan starts: the window must not go on saying one does. The
        // error box follows, as for any handler.
        ReportMessage(VisibleText("E: " + OneLine(platform::ExceptionMessage(std::current_exception()))));
        throw;
    }
    ZBarThread = worker;
    worker->OnBarcode = [this](std::string data, int32_t type) { BarcodeRead(std::move(data), type); };
    worker->OnTerminate = [this](platform::TThread* sender) { ThreadTerminated(sender); };
    worker->PreviewPlace = PreviewPlace();
    worker->PreviewIcon = NetWmIcon();
    worker->Start();
}

void TForm1::BarcodeRead(std::string data, int32_t type)
{
    const std::string name = CopyCString(zbar_get_symbol_name(type));
    // Data with line breaks or control bytes stays one visible line.
    ReportMessage(QStringLiteral("Barcode Read: ") + VisibleText(name) + QLatin1Char(' ') + VisibleText(data));
}

void TForm1::ThreadTerminated(platform::TThread* sender)
{
    SetStatusText(QStringLiteral("ZBar End."));
    // An older scan that ends must not forget the one still running.
    if (ZBarThread == sender)
        ZBarThread = nullptr;
}

// ---- scanner worker -------------------------------------------------------

TThreadZBar::TThreadZBar() : TThread(kWorkerStackSize), FHold(kPreviewTitle) { FreeOnTerminate = true; }

void TThreadZBar::Execute()
{
#ifdef _WIN32
    // The library's DirectShow video needs COM on the thread that opens the
    // camera and does not start it itself. The preview window lives on this
    // thread and the library pumps its messages: a single-threaded apartment.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
#endif
    try {
        Scan();
    } catch (...) {
        ReportFailure(platform::ExceptionMessage(std::current_exception()));
    }
    ReleaseProcessor();
#ifdef _WIN32
    // The library's video driver ends COM on this thread itself when it
    // closes the camera: end it here only if it is still on.
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    if (SUCCEEDED(com) && SUCCEEDED(CoGetApartmentType(&type, &qualifier)))
        CoUninitialize();
#endif
}

void TThreadZBar::Scan()
{
    FProcessor = zbar_processor_create(0);
    if (!FProcessor) {
        FMessage = "E: ZBar, unable to allocate memory.";
        Synchronize([this] { ShowError(); });
        return;
    }
    // The worker itself is the user data: images of this processor reach
    // this worker, whatever scan started later.
    zbar_processor_set_data_handler(FProcessor, DataHandler, this);

    // A camera that another handle holds makes the library retry without
    // its window and crash: such a camera is not there for this scan.
    std::string held;
    if (!FHold.DefaultCameraFree(&held)) {
        FMessage = "E: Webcam nicht gefunden oder angeschlossen!";
        Synchronize([this] { ShowError(); });
        ShowReason(held);
        return;
    }
    // What the library opens here is this scan's: the camera and the
    // preview, which end the scan at program end or when the camera goes.
    FHold.BeginOpen();
    int32_t result = 0;
    try {
        result = zbar_processor_init(FProcessor, "", 1);
        if (result == 0) {
            FHold.PlaceWindows(PreviewPlace, PreviewIcon);
            result = zbar_processor_set_visible(FProcessor, 1);
        }
    } catch (...) {
        FHold.EndOpen();
        throw;
    }
    FHold.EndOpen();
    if (result != 0) {
        const int32_t spew = zbar_processor_error_spew(FProcessor, 0);
        FMessage = spew == 1 ? "E: Webcam nicht gefunden oder angeschlossen!"
                             : "E: ZBar zbar_processor_init(): " + std::to_string(spew);
        Synchronize([this] { ShowError(); });
        ShowReason();
        return;
    }
    if (zbar_processor_set_active(FProcessor, 1) != 0) {
        FMessage = "E: ZBar zbar_processor_set_active(): " + std::to_string(zbar_processor_error_spew(FProcessor, 0));
        Synchronize([this] { ShowError(); });
        ShowReason();
        return;
    }
    FHold.SetStreaming(true);

    int32_t active = 1;
    for (;;) {
        const int32_t key = zbar_processor_user_wait(FProcessor, kUserWaitMs);
        if (key >= 0) {
            if (key == kKeyQ || key == kKeyShiftQ)
                break;
            if (key == kKeySpace) {
                active = active == 1 ? 0 : 1;
                // Told before the stream stops and after it runs again: a
                // stream that is off is no failure.
                if (active == 0)
                    FHold.SetStreaming(false);
                if (zbar_processor_set_active(FProcessor, active) != 0)
                    break;
                if (active == 1)
                    FHold.SetStreaming(true);
            }
        }
        platform::Sleep(10);
        if (key < 0 || Terminated())
            break;
    }
    // The library goes on without a camera, and says nothing: the preview
    // was closed for it.
    if (FHold.DeviceLost()) {
        FMessage = "E: Webcam getrennt oder ausgefallen!";
        Synchronize([this] { ShowError(); });
    }
}

void TThreadZBar::ReleaseProcessor()
{
    FHold.Release();
    if (!FProcessor)
        return;
    // Unregister first: no image may reach the handler while it goes.
    try {
        zbar_processor_set_data_handler(FProcessor, nullptr, nullptr);
    } catch (...) {
        ReportFailure(platform::ExceptionMessage(std::current_exception()));
    }
    try {
        zbar_processor_destroy(FProcessor);
    } catch (...) {
        ReportFailure(platform::ExceptionMessage(std::current_exception()));
    }
    FProcessor = nullptr;
}

void TThreadZBar::ShowReason()
{
    // The library writes its detail to a standard error stream that no
    // desktop user sees: the window tells it too.
    ShowReason(LibraryReason(CopyCString(zbar_processor_error_string(FProcessor, 0))));
}

void TThreadZBar::ShowReason(const std::string& reason)
{
    if (reason.empty())
        return;
    FMessage = "E: " + OneLine(reason);
    Synchronize([this] { ShowError(); });
}

void TThreadZBar::ShowError()
{
    // The library's and the system's texts (a file name among them) are
    // shown by the same rules as barcode data.
    Form1->ReportMessage(VisibleText(FMessage));
    FLastFailure = FMessage;
}

void TThreadZBar::DoBarcode()
{
    if (OnBarcode) {
        OnBarcode(FBarcodeData, FBarcodeType);
        FLastFailure.clear();
    }
}

void TThreadZBar::ReportFailure(const std::string& what)
{
    try {
        // The same failure right after itself (the clean-up after a missing
        // entry, or every image while one is missing) adds nothing to the
        // log; after a report in between, it is news again.
        const std::string message = "E: " + OneLine(what);
        if (message == FLastFailure)
            return;
        FMessage = message;
        Synchronize([this] { ShowError(); });
    } catch (...) {
        // The main loop has ended: there is no window left to tell.
    }
}

void ZBAR_CDECL DataHandler(PZbarImage image, const void* userData)
{
    auto* worker = static_cast<TThreadZBar*>(const_cast<void*>(userData));
    if (!worker)
        return;
    // Nothing may unwind into the library.
    try {
        for (PZbarSymbol sym = zbar_image_first_symbol(image); sym; sym = zbar_symbol_next(sym)) {
            if (zbar_symbol_get_count(sym) != 0)
                continue;
            worker->FBarcodeType = zbar_symbol_get_type(sym);
            if (worker->FBarcodeType == kPartialSymbol)
                continue;
            // Every byte, by the data's length: the data may hold NULs.
            const char* data = zbar_symbol_get_data(sym);
            worker->FBarcodeData = data ? std::string(data, zbar_symbol_get_data_length(sym)) : std::string();
            worker->Synchronize([worker] { worker->DoBarcode(); });
        }
    } catch (...) {
        worker->ReportFailure(platform::ExceptionMessage(std::current_exception()));
    }
}
