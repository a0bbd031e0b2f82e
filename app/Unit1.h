#pragma once
// The main window and the scanner worker: what a caller may use. What
// only Unit1.cpp and its tests need stands in Unit1_p.h.

#include "platform/core/LibraryHold.h"
#include "platform/core/Thread.h"
#include "ui_TForm1.h"
#include "zbar/ZBarLib.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;

// The generated form is a private base rather than a member: its controls
// are then this window's own fields, named as in the form, with no second
// copy of each pointer, while setupUi and the layout stay inside.
class TForm1 : public QMainWindow, private Ui::TForm1 {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    using Ui::TForm1::btnStart;
    using Ui::TForm1::mem;
    using Ui::TForm1::Panel1;
    using Ui::TForm1::stBar;

    void FormCreate(QObject* sender);
    void btnStartClick(QObject* sender);
    void BarcodeRead(std::string data, int32_t type);
    void ThreadTerminated(platform::TThread* sender);

    // The text of the status bar's one panel.
    QString StatusText() const;
    // Status text first, then a new last line of the log. Shown as plain
    // text, never read as markup. One line only if the caller made it so:
    // every outside text comes through VisibleText.
    void ReportMessage(const QString& message);

    // The window's frame, its log and its screen's room, in the system's
    // pixels: what a scan's preview is placed against; unknown (empty)
    // under Wayland, where a client is not told where its window is.
    platform::WindowPlace PreviewPlace() const;

private:
    void SetStatusText(const QString& text);

    QLabel* FStatusPanel;
};

using TBarcodeEvent = std::function<void(std::string data, int32_t type)>;

class TThreadZBar : public platform::TThread {
public:
    TThreadZBar();

    TBarcodeEvent OnBarcode;
    // Where the preview goes, and its icon (see LibraryHold::PlaceWindows):
    // set by the creator before Start; by default left to the system.
    platform::WindowPlace PreviewPlace;
    std::vector<std::uint32_t> PreviewIcon;

protected:
    void Execute() override;

private:
    void Scan();
    void ReleaseProcessor();
    void ShowError();
    // The library's own words for its last error, or what failed, as one
    // more error line.
    void ShowReason();
    void ShowReason(const std::string& reason);
    void DoBarcode();
    // Reports an error of ours in one log line, never raising.
    void ReportFailure(const std::string& what);

    friend void ZBAR_CDECL DataHandler(ZBarLib::PZbarImage image, const void* userData);
    friend struct TThreadZBarPrivate; // Unit1_p.h

    std::string FMessage;
    // The failure last reported, while nothing else came after it.
    std::string FLastFailure;
    std::string FBarcodeData;
    int32_t FBarcodeType = 0;
    ZBarLib::PZbarProcessor FProcessor = nullptr;
    // The processor's preview window and camera, for program end and for
    // a camera that goes away.
    platform::LibraryHold FHold;
};

// The title of the library's preview window.
inline constexpr const char* kPreviewTitle = "zbar barcode reader";

void ZBAR_CDECL DataHandler(ZBarLib::PZbarImage image, const void* userData);

extern TForm1* Form1;
extern TThreadZBar* ZBarThread;
