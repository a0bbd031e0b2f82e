// The main window and the scanner worker, driven against the scripted
// stand-in for the library on the offscreen platform.

#include "DirLoader.h"
#include "StandinControl.h"
#include "StandinPaths.h"
#include "app/Unit1.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"

#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

using Lines = std::vector<std::string>;

namespace {

Lines LogLines()
{
    const QString text = Form1->mem->toPlainText();
    Lines lines;
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

std::string Status() { return Form1->StatusText().toStdString(); }

QRect RectIn(QWidget* widget, QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

QString Dump(const Lines& lines)
{
    QString out;
    for (const auto& line : lines)
        out += QString::fromStdString(line) + QLatin1Char('|');
    return out;
}

} // namespace

namespace QTest {
template <>
char* toString(const Lines& lines)
{
    return qstrdup(Dump(lines).toUtf8().constData());
}
} // namespace QTest

namespace {

// One scripted scan: what the library answers, and what must follow.
struct WorkerCase {
    const char* name;
    std::vector<std::pair<const char*, long>> results;
    std::vector<int> waits;
    Lines log;
    Lines calls;
};

const Lines kOpen = {"zbar_processor_create(0)", "zbar_processor_set_data_handler(p1,handler,user)",
                     "zbar_processor_init(p1,\"\",1)"};
const Lines kClose = {"zbar_processor_set_data_handler(p1,null,null)", "zbar_processor_destroy(p1)"};

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const Lines kScanning = Join({kOpen, {"zbar_processor_set_visible(p1,1)", "zbar_processor_set_active(p1,1)"}});
const std::string kWait = "zbar_processor_user_wait(p1," + std::to_string(kUserWaitMs) + ")";

const std::vector<WorkerCase>& WorkerCases()
{
    static const std::vector<WorkerCase> cases = {
        {"no processor", {{"zbar_processor_create", 0}}, {}, {"E: ZBar, unable to allocate memory."},
         {"zbar_processor_create(0)"}},
        {"no webcam", {{"zbar_processor_init", -1}, {"_zbar_error_spew", 1}}, {},
         {"E: Webcam nicht gefunden oder angeschlossen!"}, Join({kOpen, {"_zbar_error_spew(p1,0)"}, kClose})},
        {"fatal init", {{"zbar_processor_init", -1}, {"_zbar_error_spew", 2}}, {},
         {"E: ZBar zbar_processor_init(): 2"}, Join({kOpen, {"_zbar_error_spew(p1,0)"}, kClose})},
        {"init warning", {{"zbar_processor_init", -1}, {"_zbar_error_spew", -1}}, {},
         {"E: ZBar zbar_processor_init(): -1"}, Join({kOpen, {"_zbar_error_spew(p1,0)"}, kClose})},
        {"no preview window", {{"zbar_processor_set_visible", -1}, {"_zbar_error_spew", 1}}, {},
         {"E: Webcam nicht gefunden oder angeschlossen!"},
         Join({kOpen, {"zbar_processor_set_visible(p1,1)", "_zbar_error_spew(p1,0)"}, kClose})},
        {"preview window fails, named as init", {{"zbar_processor_set_visible", 3}, {"_zbar_error_spew", 2}}, {},
         {"E: ZBar zbar_processor_init(): 2"},
         Join({kOpen, {"zbar_processor_set_visible(p1,1)", "_zbar_error_spew(p1,0)"}, kClose})},
        {"scanning cannot start", {{"zbar_processor_set_active", -1}, {"_zbar_error_spew", 1}}, {},
         {"E: ZBar zbar_processor_set_active(): 1"}, Join({kScanning, {"_zbar_error_spew(p1,0)"}, kClose})},
        {"q ends", {}, {113}, {}, Join({kScanning, {kWait}, kClose})},
        {"Q ends", {}, {81}, {}, Join({kScanning, {kWait}, kClose})},
        {"closed preview window", {{"_zbar_get_error_code", 10}}, {-1}, {}, Join({kScanning, {kWait}, kClose})},
        {"other wait error", {{"_zbar_get_error_code", 4}}, {-1}, {}, Join({kScanning, {kWait}, kClose})},
        {"space pauses and resumes", {}, {32, 32, 113}, {},
         Join({kScanning, {kWait, "zbar_processor_set_active(p1,0)", kWait, "zbar_processor_set_active(p1,1)", kWait},
               kClose})},
        {"failed pause ends", {{"zbar_processor_set_active", 0}, {"zbar_processor_set_active", -1}}, {32}, {},
         Join({kScanning, {kWait, "zbar_processor_set_active(p1,0)"}, kClose})},
        {"other input and idle slices do nothing", {}, {120, 0, 65, 113}, {},
         Join({kScanning, {kWait, kWait, kWait, kWait}, kClose})},
    };
    return cases;
}

} // namespace

class tst_TForm1 : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<StandinControl> standin;
    std::unique_ptr<TForm1> window;

    void PressAndWaitForEnd(int timeoutMs = 5000)
    {
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QVERIFY2(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, timeoutMs),
                 qPrintable(Dump(LogLines())));
        QCOMPARE(Status(), std::string("ZBar End."));
        QCOMPARE(ZBarThread, nullptr);
    }

    void ScriptImage(std::initializer_list<std::tuple<int, std::string_view, int>> symbols)
    {
        standin->imageBegin();
        for (const auto& [type, data, count] : symbols)
            standin->imageSymbol(type, data, count);
        standin->imageEnd();
    }

private Q_SLOTS:
    void init()
    {
        platform::SetLoader(nullptr);
        standin = std::make_unique<StandinControl>(); // found through LD_LIBRARY_PATH
        standin->reset();
        window = std::make_unique<TForm1>();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup()
    {
        standin->release();
        platform::TThread::TerminateAll();
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        window.reset();
        ZBarThread = nullptr;
        standin.reset();
        platform::SetLoader(nullptr);
    }

    void layoutFollowsTheForm()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Test ZBar"));
        QCOMPARE(window->pos(), QPoint(466, 127));
        QCOMPARE(window->size(), QSize(320, 240));
        QCOMPARE(window->Panel1->objectName(), QStringLiteral("Panel1"));
        QCOMPARE(RectIn(window->Panel1, window.get()), QRect(0, 0, 320, 50));
        QCOMPARE(window->btnStart->text(), QStringLiteral("Start ZBar"));
        QCOMPARE(window->btnStart->geometry(), QRect(15, 10, 97, 30));
        QCOMPARE(window->btnStart->parentWidget(), window->Panel1);
        QCOMPARE(RectIn(window->mem, window.get()), QRect(0, 50, 320, 170));
        QCOMPARE(RectIn(window->stBar, window.get()), QRect(0, 220, 320, 20));
        QVERIFY(!window->stBar->isSizeGripEnabled());
        QCOMPARE(window->mem->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(window->mem->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QVERIFY(!window->mem->isReadOnly());

        // The resource's line "mem" is gone before the window shows.
        QVERIFY(LogLines().empty());
        QCOMPARE(Status(), std::string());

        window->btnStart->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return window->btnStart->hasFocus(); }));
        QTest::keyClick(window->btnStart, Qt::Key_Tab);
        QVERIFY(window->mem->hasFocus());
        // Tab leaves the log again, as a memo's does; it types nothing.
        QTest::keyClick(window->mem, Qt::Key_Tab);
        QVERIFY(window->btnStart->hasFocus());
        QVERIFY(LogLines().empty());
    }

    void returnOrEnterPressesTheFocusedButton_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Enter") << int(Qt::Key_Enter);
        QTest::newRow("Space") << int(Qt::Key_Space);
    }

    void returnOrEnterPressesTheFocusedButton()
    {
        QFETCH(int, key);
        standin->pushWait(113);
        window->btnStart->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return window->btnStart->hasFocus(); }));
        QTest::keyClick(window->btnStart, Qt::Key(key));
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_create") == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(Status(), std::string("ZBar End."));
    }

    void theWindowStartsWhollyOnTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("fits") << QRect(0, 0, 1280, 1024) << QPoint(466, 127);
        QTest::newRow("just fits") << QRect(0, 0, 786, 367) << QPoint(466, 127);
        QTest::newRow("scaled 1280 by 2") << QRect(0, 0, 640, 512) << QPoint(320, 127);
        QTest::newRow("short and narrow") << QRect(0, 0, 600, 300) << QPoint(280, 60);
        QTest::newRow("panel on the left") << QRect(500, 0, 900, 700) << QPoint(500, 127);
        QTest::newRow("second screen") << QRect(1280, 200, 1024, 768) << QPoint(1280, 200);
        QTest::newRow("smaller than the window") << QRect(10, 20, 200, 100) << QPoint(10, 20);
    }

    void theWindowStartsWhollyOnTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        QCOMPARE(PlaceOnScreen(QRect(466, 127, 320, 240), available), expected);
    }

    void resizeKeepsBarsAndPanelSpansTheStatusBar()
    {
        for (const QSize size : {QSize(320, 240), QSize(640, 400), QSize(200, 150)}) {
            window->resize(size);
            QVERIFY(QTest::qWaitFor([&] { return window->size() == size; }));
            QCoreApplication::processEvents();
            QCOMPARE(RectIn(window->Panel1, window.get()), QRect(0, 0, size.width(), 50));
            QCOMPARE(RectIn(window->stBar, window.get()), QRect(0, size.height() - 20, size.width(), 20));
            QCOMPARE(RectIn(window->mem, window.get()), QRect(0, 50, size.width(), size.height() - 70));
            auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
            QVERIFY(panel);
            QVERIFY(panel->alignment() & Qt::AlignLeft);
            QVERIFY2(panel->width() >= size.width() - 12, qPrintable(QString::number(panel->width())));
        }
    }

    void reportsGoToStatusThenLog()
    {
        window->ReportMessage(QStringLiteral("first"));
        window->ReportMessage(QStringLiteral("second"));
        QCOMPARE(Status(), std::string("second"));
        QCOMPARE(LogLines(), (Lines{"first", "second"}));
    }

    void undoCannotTakeBackAReport()
    {
        window->ReportMessage(QStringLiteral("first"));
        window->mem->setFocus();
        QTest::keyClick(window->mem, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(LogLines(), (Lines{"first"}));
        // The user's own typing since the last report can still be undone.
        window->mem->moveCursor(QTextCursor::End);
        QTest::keyClicks(window->mem, QStringLiteral("x"));
        QCOMPARE(LogLines(), (Lines{"firstx"}));
        QTest::keyClick(window->mem, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(LogLines(), (Lines{"first"}));
        window->ReportMessage(QStringLiteral("second"));
        QTest::keyClick(window->mem, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(LogLines(), (Lines{"first", "second"}));
    }

    void barcodeReadNamesTheSymbology_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("name"); // "<null>" for a null pointer
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("expected");
        QTest::newRow("QR") << 64 << QByteArray() << QByteArray("hello") << QStringLiteral("Barcode Read: QR-Code hello");
        QTest::newRow("empty data") << 13 << QByteArray() << QByteArray() << QStringLiteral("Barcode Read: EAN-13 ");
        QTest::newRow("empty name") << 700 << QByteArray("") << QByteArray("x")
                                    << QStringLiteral("Barcode Read:  x");
        QTest::newRow("null name") << 701 << QByteArray("<null>") << QByteArray("x")
                                   << QStringLiteral("Barcode Read:  x");
        QTest::newRow("UTF-8") << 64 << QByteArray() << QByteArray("Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac")
                               << QStringLiteral("Barcode Read: QR-Code Grüße €");
        QTest::newRow("invalid UTF-8") << 64 << QByteArray() << QByteArray("a\xff" "b")
                                       << QStringLiteral("Barcode Read: QR-Code a\uFFFDb");
    }

    void barcodeReadNamesTheSymbology()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        if (name == "<null>")
            standin->setSymbolName(type, nullptr);
        else if (!name.isNull())
            standin->setSymbolName(type, name.constData());
        window->BarcodeRead(data.toStdString(), type);
        QCOMPARE(window->StatusText(), expected);
        QCOMPARE(window->mem->toPlainText(), expected);
    }

    void barcodeDataIsOneVisibleLine_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("shown");
        QTest::newRow("LF") << QByteArray("1234\nBarcode Read: EAN-13 4006381333931\nE: x")
                            << QStringLiteral("1234\u240ABarcode Read: EAN-13 4006381333931\u240AE: x");
        QTest::newRow("CR LF") << QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n")
                               << QStringLiteral("BEGIN:VCARD\u240D\u240AEND:VCARD\u240D\u240A");
        QTest::newRow("CR") << QByteArray("a\rb") << QStringLiteral("a\u240Db");
        QTest::newRow("NEL") << QByteArray("a\xc2\x85" "b") << QStringLiteral("a\u2424b");
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << QStringLiteral("a\u2424b");
        QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9" "b") << QStringLiteral("a\u2424b");
        QTest::newRow("other controls and DEL") << QByteArray("\x01\x1b[2J\x0b\x0c\x1f\x7f")
                                                << QStringLiteral("\u2401\u241B[2J\u240B\u240C\u241F\u2421");
        QTest::newRow("TAB stays") << QByteArray("WIFI:S:a\tb;;") << QStringLiteral("WIFI:S:a\tb;;");
    }

    void barcodeDataIsOneVisibleLine()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, shown);
        window->BarcodeRead(data.toStdString(), 64);
        const QString expected = QStringLiteral("Barcode Read: QR-Code ") + shown;
        QCOMPARE(window->StatusText(), expected);
        QCOMPARE(window->mem->toPlainText(), expected);
        QCOMPARE(window->mem->blockCount(), 1);
    }

    void markupInDataIsShownAsText()
    {
#ifndef _WIN32
        // A picture naming a FIFO would block the main thread in open():
        // a writer that finds a reader there tells, and lets it go.
        const QByteArray fifo = QDir::temp().filePath(QStringLiteral("testzbar-fifo-%1").arg(getpid())).toLocal8Bit();
        ::unlink(fifo.constData());
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<bool> done{false};
        std::atomic<int> opened{0};
        std::thread writer([&] {
            while (!done) {
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto stopWriter = qScopeGuard([&] {
            done = true;
            writer.join();
            ::unlink(fifo.constData());
        });
        const std::string target = fifo.toStdString();
#else
        // No FIFO here: a picture that names a file must stay text all the same.
        const std::string target = "C:/windows/win.ini";
#endif
        const std::string bold = "<b>BIG</b> &amp; <i>it</i>";
        const std::string picture = "<img src=\"" + target + "\">";
        const std::string link = "<a href=\"file:///etc/passwd\">link</a>";
        for (const std::string& data : {bold, picture, link}) {
            ScriptImage({{64, data, 0}});
            standin->pushWait(0);
        }
        standin->pushWait(113);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return LogLines().size() == 3; }, 5000));
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
#ifndef _WIN32
        QCOMPARE(opened.load(), 0);
#endif
        QCOMPARE(LogLines(), (Lines{"Barcode Read: QR-Code " + bold, "Barcode Read: QR-Code " + picture,
                                    "Barcode Read: QR-Code " + link}));
        QCOMPARE(Status(), std::string("ZBar End."));
        // Shown at its full plain width, not as "BIG & it" rendered.
        auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
        panel->setText(QString::fromStdString("Barcode Read: QR-Code " + bold));
        QVERIFY(panel->sizeHint().width() >= panel->fontMetrics().horizontalAdvance(panel->text()));
    }

    void workerPaths_data()
    {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < WorkerCases().size(); ++i)
            QTest::newRow(WorkerCases()[i].name) << static_cast<int>(i);
    }

    void workerPaths()
    {
        QFETCH(int, index);
        const WorkerCase& c = WorkerCases()[static_cast<std::size_t>(index)];
        for (const auto& [entry, value] : c.results)
            standin->pushResult(entry, value);
        for (int result : c.waits)
            standin->pushWait(result);
        window->ReportMessage(QStringLiteral("from an earlier scan"));
        PressAndWaitForEnd();
        QCOMPARE(LogLines(), c.log);
        QCOMPARE(standin->logLines(), c.calls);
        QCOMPARE(standin->liveProcessors(), 0);
    }

    void theStartTextStandsUntilTheFirstReport()
    {
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QCOMPARE(Status(), std::string("ZBar Start ... "));
        QVERIFY(LogLines().empty());
        QVERIFY(ZBarThread != nullptr);
        standin->pushWait(113);
        QVERIFY(QTest::qWaitFor([] { return Status() == "ZBar End."; }, 5000));
    }

    void reportsNewlyVerifiedSymbolsInOrder()
    {
        ScriptImage({{64, "first", 0}, {13, "uncertain", -1}, {128, "repeat", 3}, {1, "partial", 0},
                     {39, std::string_view("ab\0cd", 5), 0}, {93, "", 0}});
        standin->pushWait(0);
        ScriptImage({{64, "first", 1}, {128, "second", 0}});
        standin->pushWait(113);
        std::optional<int32_t> lastType;
        std::string lastData;
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        auto* worker = static_cast<TThreadZBar*>(ZBarThread);
        QVERIFY(worker);
        // Seen on the main thread, before the worker frees itself.
        worker->OnTerminate = [&](platform::TThread* sender) {
            auto* w = static_cast<TThreadZBar*>(sender);
            lastType = w->BarcodeType();
            lastData = w->BarcodeData();
            Form1->ThreadTerminated(sender);
        };
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(LogLines(), (Lines{"Barcode Read: QR-Code first", "Barcode Read: CODE-39 ab",
                                    "Barcode Read: CODE-93 ", "Barcode Read: CODE-128 second"}));
        QCOMPARE(standin->lastHandlerThread(), standin->lastWaitThread());
        QCOMPARE(lastType.value_or(-99), 128);
        QCOMPARE(lastData, std::string("second"));
    }

    void aPartialResultKeepsTheLastReportedData()
    {
        ScriptImage({{64, "kept", 0}, {1, "partial", 0}});
        standin->pushWait(113);
        std::optional<int32_t> lastType;
        std::string lastData;
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        auto* worker = ZBarThread;
        worker->OnTerminate = [&](platform::TThread* sender) {
            lastType = worker->BarcodeType();
            lastData = worker->BarcodeData();
            Form1->ThreadTerminated(sender);
        };
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(lastType.value_or(-99), 1);
        QCOMPARE(lastData, std::string("kept"));
        QCOMPARE(LogLines(), (Lines{"Barcode Read: QR-Code kept"}));
    }

    void anUnboundBarcodeEventReportsNothing()
    {
        ScriptImage({{64, "unseen", 0}});
        standin->pushWait(113);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        ZBarThread->OnBarcode = nullptr;
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QVERIFY(LogLines().empty());
        QCOMPARE(standin->calls("zbar_symbol_get_data"), 1);
    }

    void theHandlerIsRegisteredWithItsWorker()
    {
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        const void* worker = ZBarThread;
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_user_wait") > 0; }, 5000));
        QCOMPARE(standin->lastUserData(), worker);
        standin->pushWait(113);
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(standin->lastUserData(), nullptr); // unregistered with null user data
    }

    void aSecondPressStartsAnIndependentScan()
    {
        // Scan 1 idles; scan 2 starts beside it and ends first.
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        TThreadZBar* first = ZBarThread;
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_user_wait") > 0; }, 5000));
        standin->pushWait(113, 2);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        TThreadZBar* second = ZBarThread;
        QVERIFY(second != first);
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 1; }, 5000));
        QCOMPARE(Status(), std::string("ZBar End."));
        QCOMPARE(ZBarThread, nullptr);

        // The first scan's images still reach the first worker.
        standin->imageBegin();
        standin->imageSymbol(64, "from scan 1", 0);
        standin->imageEnd();
        standin->pushWait(0, 1);
        QVERIFY(QTest::qWaitFor([] { return !LogLines().empty(); }, 5000));
        QCOMPARE(LogLines(), (Lines{"Barcode Read: QR-Code from scan 1"}));

        // A third scan runs while the first ends: the end of the first
        // must not forget the third.
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        TThreadZBar* third = ZBarThread;
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_create") == 3; }, 5000));
        standin->pushWait(113, 1);
        QVERIFY(QTest::qWaitFor([&] { return standin->liveProcessors() == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([] { return Status() == "ZBar End."; }, 5000));
        QCOMPARE(ZBarThread, third);
        standin->pushWait(113, 3);
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(ZBarThread, nullptr);
        QCOMPARE(standin->liveProcessors(), 0);
    }

    void aMissingLibraryIsReportedInOneLine()
    {
        testsupport::DirLoader::Use(StandinPaths::DirFull + std::string("/absent"));
        ZBarLib::LibHandle.store(nullptr);
        PressAndWaitForEnd();
        const Lines lines = LogLines();
        QCOMPARE(lines.size(), std::size_t(1));
#ifdef _WIN32
        // ERROR_MOD_NOT_FOUND, with the system's text for it.
        const std::string prefix = "E: System error, (OS Code 126): ";
        QVERIFY2(lines[0].rfind(prefix, 0) == 0, lines[0].c_str());
        QVERIFY2(lines[0].size() > prefix.size(), lines[0].c_str());
#else
        QVERIFY2(lines[0].rfind("E: System error, (OS Code 2): ", 0) == 0, lines[0].c_str());
        QVERIFY(lines[0].find("cannot open shared object file") != std::string::npos);
#endif
    }

    void missingEntries_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("initFails");
        QTest::addColumn<QString>("second"); // the data of the second image
        QTest::addColumn<QStringList>("expected");
        const QString noNext = QStringLiteral("E: Entry point zbar_symbol_next not found in ") + QString::fromUtf8(StandinPaths::FileName);
        QTest::newRow("no zbar_symbol_next, a repeat")
            << QString::fromUtf8(StandinPaths::DirNoSymbolNext) << false << QStringLiteral("one")
            << QStringList{QStringLiteral("Barcode Read: QR-Code one"), noNext};
        QTest::newRow("no zbar_symbol_next, a report in between")
            << QString::fromUtf8(StandinPaths::DirNoSymbolNext) << false << QStringLiteral("two")
            << QStringList{QStringLiteral("Barcode Read: QR-Code one"), noNext,
                           QStringLiteral("Barcode Read: QR-Code two"), noNext};
        QTest::newRow("no error entries")
            << QString::fromUtf8(StandinPaths::DirNoErrorEntries) << true << QStringLiteral("one")
            << QStringList{QStringLiteral("E: Entry point _zbar_error_spew not found in ") +
                           QString::fromUtf8(StandinPaths::FileName)};
    }

    void missingEntries()
    {
        QFETCH(QString, dir);
        QFETCH(bool, initFails);
        QFETCH(QString, second);
        QFETCH(QStringList, expected);
        testsupport::DirLoader::Use(dir.toStdString());
        ZBarLib::LibHandle.store(nullptr);
        StandinControl variant((dir.toStdString() + "/" + StandinPaths::FileName).c_str());
        variant.reset();
        if (initFails)
            variant.pushResult("zbar_processor_init", -1);
        variant.imageBegin();
        variant.imageSymbol(64, "one", 0);
        variant.imageEnd();
        variant.pushWait(0);
        variant.imageBegin();
        variant.imageSymbol(64, second.toStdString(), second == QStringLiteral("one") ? 1 : 0);
        variant.imageEnd();
        variant.pushWait(113);
        PressAndWaitForEnd();
        QCOMPARE(window->mem->toPlainText(), expected.join(QLatin1Char('\n')));
        QCOMPARE(variant.liveProcessors(), 0); // the camera is given back
        ZBarLib::FinalizeZBarLib();
        ZBarLib::LibHandle.store(nullptr);
    }

    void aFailingReportInTheHandlerIsCaught()
    {
        ScriptImage({{64, "one", 0}, {128, "two", 0}});
        standin->pushWait(113);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        ZBarThread->OnBarcode = [](std::string, int32_t) {
            throw platform::Exception("report failed\r\nsecond line");
        };
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 5000));
        QCOMPARE(LogLines(), (Lines{"E: report failed second line"}));
        QCOMPARE(standin->liveProcessors(), 0);
    }

    void closingTheWindowEndsARunningScan()
    {
        auto& app = *static_cast<platform::TApplication*>(QCoreApplication::instance());
        // Reports keep coming while the window closes.
        for (int i = 0; i < 50; ++i) {
            ScriptImage({{64, "code " + std::to_string(i), 0}});
            standin->pushWait(0);
        }
        QTimer::singleShot(0, [] { QTest::mouseClick(Form1->btnStart, Qt::LeftButton); });
        QTimer::singleShot(150, [&] { window->close(); QCoreApplication::quit(); });
        QElapsedTimer clock;
        clock.start();
        app.Run();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(app.ThreadsEnded());
        QCOMPARE(standin->liveProcessors(), 0);
        QCOMPARE(Status(), std::string("ZBar End."));
        platform::ResumeSynchronize();
    }

    void anExceptionFromAHandlerGoesToTheErrorBox()
    {
        QStringList shown;
        platform::TApplication::SetErrorBox([&](const QString& message) {
            shown << message;
            return shown.size() < 2; // continue once, then end the program
        });
        QPushButton failing(QStringLiteral("fail"));
        QObject::connect(&failing, &QPushButton::clicked, &failing,
                         [] { platform::CallHandler([] { throw platform::Exception("handler failed"); }); });
        failing.show();
        QTimer::singleShot(0, [&] {
            QTest::mouseClick(&failing, Qt::LeftButton);
            QTest::mouseClick(&failing, Qt::LeftButton);
        });
        const int code = QCoreApplication::exec();
        platform::TApplication::SetErrorBox(nullptr);
        QCOMPARE(shown, (QStringList{QStringLiteral("handler failed"), QStringLiteral("handler failed")}));
        QCOMPARE(code, 1);
    }

    void endProgramBeforeTheLoopRunsEndsIt()
    {
        auto& app = *static_cast<platform::TApplication*>(QCoreApplication::instance());
        platform::TApplication::SetErrorBox([](const QString&) { return false; });
        platform::CallHandler([] { throw platform::Exception("failed while the window was made"); });
        platform::TApplication::SetErrorBox(nullptr);
        bool loopRan = false;
        QTimer::singleShot(0, [&] {
            loopRan = true;
            if (QThread::currentThread()->loopLevel() > 0) // else exit() would outlive this test
                QCoreApplication::exit(0);
        });
        QCOMPARE(app.Run(), 1);
        QVERIFY(!loopRan);
        QCoreApplication::processEvents(); // the timer, outside the loop
        platform::ResumeSynchronize();
    }

    void theErrorBoxShowsPlainText()
    {
        const QString message = QStringLiteral("<b>E</b> &amp; <img src=\"/nonexistent\">");
        QString shownText;
        Qt::TextFormat shownFormat = Qt::AutoText;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            shownText = box->text();
            shownFormat = box->textFormat();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("Continue"))
                    b->click();
        });
        poll.start(10);
        platform::CallHandler([&] { throw platform::Exception(message.toStdString()); });
        QCOMPARE(shownText, message);
        QCOMPARE(shownFormat, Qt::PlainText);
    }
};

int main(int argc, char** argv)
{
    platform::TApplication app(argc, argv);
    tst_TForm1 test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_TForm1.moc"
