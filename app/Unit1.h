#pragma once
// The main window and the scanner worker.

#include "platform/Thread.h"
#include "zbar/ZBarLib.h"

#include <QMainWindow>
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
namespace Ui {
class TForm1;
}

class TThreadZBar;

class TForm1 : public QMainWindow {
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QPushButton* btnStart;
    QPlainTextEdit* mem;
    QFrame* Panel1;
    QStatusBar* stBar;

    void FormCreate(QObject* sender);
    void btnStartClick(QObject* sender);
    void BarcodeRead(std::string data, int32_t type);
    void ThreadTerminated(platform::TThread* sender);

    // The text of the status bar's one panel.
    QString StatusText() const;
    void SetStatusText(const QString& text);
    // Status text first, then a new last line of the log. Shown as plain
    // text: the message is one line and is never read as markup.
    void ReportMessage(const QString& message);

private:
    std::unique_ptr<Ui::TForm1> FUi;
    QLabel* FStatusPanel;
};

using TBarcodeEvent = std::function<void(std::string data, int32_t type)>;

class TThreadZBar : public platform::TThread {
public:
    TThreadZBar();

    TBarcodeEvent OnBarcode;

    // Read on the main thread, for instance from OnTerminate.
    const std::string& Message() const { return FMessage; }
    const std::string& BarcodeData() const { return FBarcodeData; }
    int32_t BarcodeType() const { return FBarcodeType; }

protected:
    void Execute() override;

private:
    void Scan();
    void ReleaseProcessor();
    void ShowError();
    void DoBarcode();
    // Reports an error of ours in one log line, never raising.
    void ReportFailure(const std::string& what);

    friend void ZBAR_CDECL DataHandler(ZBarLib::PZbarImage image, const void* userData);

    std::string FMessage;
    // The failure last reported, while nothing else came after it.
    std::string FLastFailure;
    std::string FBarcodeData;
    int32_t FBarcodeType = 0;
    ZBarLib::PZbarProcessor FProcessor = nullptr;
};

void ZBAR_CDECL DataHandler(ZBarLib::PZbarImage image, const void* userData);

// Library text as one visible line: each C0 control byte but TAB, and DEL,
// becomes its control picture, and NEL and the Unicode line and paragraph
// separators become U+2424, so that nothing of it vanishes.
QString VisibleText(const std::string& bytes);

// Where a window of wanted's size goes so that it is wholly inside
// available, moved no further than needed.
QPoint PlaceOnScreen(const QRect& wanted, const QRect& available);

extern TForm1* Form1;
extern TThreadZBar* ZBarThread;

// The scan loop's wait for the user's keys: without a limit, as timed
// waits lose keys; at program end the thread class interrupts the wait.
inline constexpr int32_t kUserWaitMs = -1;
