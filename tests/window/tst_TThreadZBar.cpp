// The scanner worker against the scripted stand-in for the library: each
// path of a scan, the handler's symbols, scans side by side, and a library
// that is missing or lacks entries.

#include "DirLoader.h"
#include "ScanFixture.h"
#include "StandinPaths.h"
#include "app/Unit1_p.h"
#include "app/VisibleText.h"
#include "platform/core/Exceptions.h"

#include <QPushButton>

#include <optional>

namespace {

// One scripted scan: what the library answers, and what must follow.
struct WorkerCase {
    const char* name;
    std::vector<std::pair<const char*, long>> results;
    // Results of successive user waits: a key code, 0 for a wait that passed without a key, -1 for
    // a failed wait. Where the start succeeds, the last one has to stop the scan, or the worker
    // goes on waiting and the test does not see its end.
    std::vector<int> waits;
    Lines log;
    Lines calls;
};

const Lines kOpen = {"zbar_processor_create(0)", "zbar_processor_set_data_handler(p1,handler,user)",
                     "zbar_processor_init(p1,\"\",1)"};
// The handler is taken away before the processor is destroyed. Rows that fail after the create
// expect this pair too, because the processor exists by then and would leak without it.
const Lines kClose = {"zbar_processor_set_data_handler(p1,null,null)", "zbar_processor_destroy(p1)"};

Lines Join(std::initializer_list<Lines> parts)
{
    Lines all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Constants at namespace scope in one file are initialised from top to bottom, so this has to stay
// below kOpen, whose lines it copies; above it, Join would read a vector not yet constructed.
const Lines kScanning = Join({kOpen, {"zbar_processor_set_visible(p1,1)", "zbar_processor_set_active(p1,1)"}});
const std::string kWait = "zbar_processor_user_wait(p1," + std::to_string(kUserWaitMs) + ")";
// The stand-in's own words for its error, after the line of a failed start.
const std::string kReason = "E: zbar processor in standin(): scripted library error of p1";
// Asked after a failed step and before kClose, while the processor still exists. The answer of the
// spew decides the first log line: 1 gives the webcam message for the init and the preview window,
// other numbers are printed after an entry's name. The string supplies the second line.
const Lines kAskReason = {"_zbar_error_spew(p1,0)", "_zbar_error_string(p1,0)"};

const std::vector<WorkerCase>& WorkerCases()
{
    // In the row whose preview window fails with 3, the log shows 2, the answer of
    // _zbar_error_spew, and names zbar_processor_init. Waits 32, 32, 113 pause, resume and quit,
    // so set_active(p1,0) and set_active(p1,1) stand between three waits. A failed wait ends the
    // scan without a log line, with code 10 and with code 4 alike. Keys are ASCII: 113 is q, 81 is
    // Q, 32 is space; 120 and 65 are x and A, which leave the scan running.
    static const std::vector<WorkerCase> cases = {
        {"no processor",
         {{"zbar_processor_create", 0}},
         {},
         {"E: ZBar, unable to allocate memory."},
         {"zbar_processor_create(0)"}},
        {"no webcam",
         {{"zbar_processor_init", -1}, {"_zbar_error_spew", 1}},
         {},
         {"E: Webcam nicht gefunden oder angeschlossen!", kReason},
         Join({kOpen, kAskReason, kClose})},
        {"fatal init",
         {{"zbar_processor_init", -1}, {"_zbar_error_spew", 2}},
         {},
         {"E: ZBar zbar_processor_init(): 2", kReason},
         Join({kOpen, kAskReason, kClose})},
        {"init warning",
         {{"zbar_processor_init", -1}, {"_zbar_error_spew", -1}},
         {},
         {"E: ZBar zbar_processor_init(): -1", kReason},
         Join({kOpen, kAskReason, kClose})},
        {"no preview window",
         {{"zbar_processor_set_visible", -1}, {"_zbar_error_spew", 1}},
         {},
         {"E: Webcam nicht gefunden oder angeschlossen!", kReason},
         Join({kOpen, {"zbar_processor_set_visible(p1,1)"}, kAskReason, kClose})},
        {"preview window fails, named as init",
         {{"zbar_processor_set_visible", 3}, {"_zbar_error_spew", 2}},
         {},
         {"E: ZBar zbar_processor_init(): 2", kReason},
         Join({kOpen, {"zbar_processor_set_visible(p1,1)"}, kAskReason, kClose})},
        {"scanning cannot start",
         {{"zbar_processor_set_active", -1}, {"_zbar_error_spew", 1}},
         {},
         {"E: ZBar zbar_processor_set_active(): 1", kReason},
         Join({kScanning, kAskReason, kClose})},
        {"q ends", {}, {113}, {}, Join({kScanning, {kWait}, kClose})},
        {"Q ends", {}, {81}, {}, Join({kScanning, {kWait}, kClose})},
        {"closed preview window", {{"_zbar_get_error_code", 10}}, {-1}, {}, Join({kScanning, {kWait}, kClose})},
        {"other wait error", {{"_zbar_get_error_code", 4}}, {-1}, {}, Join({kScanning, {kWait}, kClose})},
        {"space pauses and resumes",
         {},
         {32, 32, 113},
         {},
         Join({kScanning,
               {kWait, "zbar_processor_set_active(p1,0)", kWait, "zbar_processor_set_active(p1,1)", kWait},
               kClose})},
        {"failed pause ends",
         {{"zbar_processor_set_active", 0}, {"zbar_processor_set_active", -1}},
         {32},
         {},
         Join({kScanning, {kWait, "zbar_processor_set_active(p1,0)"}, kClose})},
        {"other keys and a wait without a key do nothing",
         {},
         {120, 0, 65, 113},
         {},
         Join({kScanning, {kWait, kWait, kWait, kWait}, kClose})},
    };
    return cases;
}

} // namespace

class tst_TThreadZBar : public ScanFixture {
    Q_OBJECT

private Q_SLOTS:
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
        // Leaves a line in the log that no row expects, so the comparison below also proves that a
        // press clears what an earlier scan wrote.
        window->ReportMessage(QStringLiteral("from an earlier scan"));
        PressAndWaitForEnd();
        QCOMPARE(LogLines(), c.log);
        QCOMPARE(standin->logLines(), c.calls);
        QCOMPARE(standin->liveProcessors(), 0);
    }

    // The library's words for a failed start: one more line after the
    // start's own, folded to one line and shown as data is.
    void theReasonLine_data()
    {
        QTest::addColumn<int>("spew");
        QTest::addColumn<QByteArray>("text"); // null: the library gives none
        QTest::addColumn<QStringList>("expected");
        const QString noCamera = QStringLiteral("E: Webcam nicht gefunden oder angeschlossen!");
        // The leading "ERROR: " gives way to the log's own "E: ", the line break with its four
        // blanks becomes one blank, and the break at the end disappears.
        QTest::newRow("no permission")
            << 1
            << QByteArray("ERROR: zbar processor in _zbar_video_open():\n    system error: opening video device "
                          "'/dev/video0': Permission denied (13)\n")
            << QStringList{noCamera, QStringLiteral("E: zbar processor in _zbar_video_open(): system error: opening "
                                                    "video device '/dev/video0': Permission denied (13)")};
        QTest::newRow("a node that is not a capture device")
            << -1
            << QByteArray("WARNING: zbar processor in _zbar_v4l2_probe():\n    unsupported request: v4l2 device "
                          "does not support usable CAPTURE\n")
            << QStringList{QStringLiteral("E: ZBar zbar_processor_init(): -1"),
                           QStringLiteral("E: zbar processor in _zbar_v4l2_probe(): unsupported request: v4l2 "
                                          "device does not support usable CAPTURE")};
        QTest::newRow("a Windows text with its own line end")
            << 1
            << QByteArray("ERROR: zbar video in dshow_open():\n    windows system error: opening: Access is "
                          "denied.\r\n (5)\n")
            << QStringList{noCamera,
                           QStringLiteral("E: zbar video in dshow_open(): windows system error: opening: Access is "
                                          "denied. (5)")};
        // The second break has no indent after it and is folded all the same. Otherwise the
        // remainder would stand in the log as a scan result of its own.
        QTest::newRow("a forged line stays in the reason's")
            << 1 << QByteArray("ERROR: zbar processor in f():\n    x\nBarcode Read: QR-Code forged\n")
            << QStringList{noCamera, QStringLiteral("E: zbar processor in f(): x Barcode Read: QR-Code forged")};
        QTest::newRow("controls and format characters show")
            << 1
            << QByteArray("ERROR: zbar processor in f():\n    '/dev/\x1b[2Jvideo\xe2\x80\xae"
                          "0'\n")
            << QStringList{noCamera,
                           QStringLiteral("E: zbar processor in f(): ") + VisibleText("'/dev/\x1b[2Jvideo\xe2\x80\xae"
                                                                                      "0'")};
        QTest::newRow("no text") << 1 << QByteArray() << QStringList{noCamera};
        QTest::newRow("an empty text") << 1 << QByteArray("") << QStringList{noCamera};
        QTest::newRow("a severity alone") << 1 << QByteArray("ERROR: \n") << QStringList{noCamera};
    }

    void theReasonLine()
    {
        QFETCH(int, spew);
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        standin->pushResult("zbar_processor_init", -1);
        standin->pushResult("_zbar_error_spew", spew);
        // constData() of a null QByteArray still points to an empty string, so the null case has
        // to be passed on explicitly or it would merely repeat the empty one.
        standin->setErrorString(text.isNull() ? nullptr : text.constData());
        PressAndWaitForEnd();
        const QString log = window->mem->toPlainText();
        QCOMPARE(log, expected.join(QLatin1Char('\n')));
        // The expectation of one row is itself made by VisibleText; this checks without its help
        // that no raw escape or right-to-left override gets into the log.
        QVERIFY(!log.contains(QChar(0x1b)) && !log.contains(QChar(0x202e)));
        QCOMPARE(Status(), std::string("ZBar End."));
    }

    // A symbol is reported when its third number, the count, is 0. Below zero it is uncertain,
    // above zero a repeat, and type 1 is partial and skipped even with 0. Of the eight symbols
    // here four are reported: three from the first image, among them one with empty data, and one
    // from the second.
    void reportsNewlyVerifiedSymbolsInOrder()
    {
        ScriptImage({{64, "first", 0},
                     {13, "uncertain", -1},
                     {128, "repeat", 3},
                     {1, "partial", 0},
                     {39, std::string_view("ab\0cd", 5), 0},
                     {93, "", 0}});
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
            lastType = TThreadZBarPrivate::BarcodeType(*w);
            lastData = TThreadZBarPrivate::BarcodeData(*w);
            // The lambda takes the place of the worker's end handler, so it has to pass the end on
            // itself for the form to do its part.
            Form1->ThreadTerminated(sender);
        };
        QVERIFY(WaitForScansToEnd());
        // Every byte of the data, NULs among them, by its length.
        const std::string nulData = VisibleText(std::string("ab\0cd", 5)).toStdString();
        // Cut at the NUL the text would be "ab", and with the NUL dropped "abcd"; more than four
        // bytes means the NUL left something to see.
        QVERIFY(nulData.size() > 4);
        QCOMPARE(LogLines(), (Lines{"Barcode Read: QR-Code first", "Barcode Read: CODE-39 " + nulData,
                                    "Barcode Read: CODE-93 ", "Barcode Read: CODE-128 second"}));
        // The handler runs on the thread that waits, so it and the worker's loop do not run at the
        // same time.
        QCOMPARE(standin->lastHandlerThread(), standin->lastWaitThread());
        QCOMPARE(lastType.value_or(-99), 128);
        QCOMPARE(lastData, std::string("second"));
    }

    // The worker stores the type of a partial symbol but not its data. After 64 with "kept" and
    // then 1 with "partial", the type is therefore 1 while the data is still "kept", and the two
    // fields no longer describe the same symbol.
    void aPartialResultKeepsTheLastReportedData()
    {
        ScriptImage({{64, "kept", 0}, {1, "partial", 0}});
        standin->pushWait(113);
        std::optional<int32_t> lastType;
        std::string lastData;
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        auto* worker = ZBarThread;
        worker->OnTerminate = [&](platform::TThread* sender) {
            lastType = TThreadZBarPrivate::BarcodeType(*worker);
            lastData = TThreadZBarPrivate::BarcodeData(*worker);
            Form1->ThreadTerminated(sender);
        };
        QVERIFY(WaitForScansToEnd());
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
        QVERIFY(WaitForScansToEnd());
        QVERIFY(LogLines().empty());
        QCOMPARE(standin->calls("zbar_symbol_get_data"), 1);
    }

    void theHandlerIsRegisteredWithItsWorker()
    {
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        const void* worker = ZBarThread;
        // Reaching the first wait means the handler has been registered. No key is scripted yet,
        // so the scan idles here and the user data cannot turn null before it is read.
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_user_wait") > 0; }, 5000));
        QCOMPARE(standin->lastUserData(), worker);
        standin->pushWait(113);
        QVERIFY(WaitForScansToEnd());
        QCOMPARE(standin->lastUserData(), nullptr); // unregistered with null user data
    }

    void aSecondPressStartsAnIndependentScan()
    {
        // Scan 1 idles; scan 2 starts beside it and ends first.
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        TThreadZBar* first = ZBarThread;
        // Scan 1 must own the first processor before the next press, since the numbers given to
        // pushWait below tell the scans apart.
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_user_wait") > 0; }, 5000));
        // The second argument addresses scan 2. Queued ahead of the press, the key ends that scan
        // at its first wait while scan 1 keeps idling.
        standin->pushWait(113, 2);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        TThreadZBar* second = ZBarThread;
        QVERIFY(second != first);
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 1; }, 5000));
        QCOMPARE(Status(), std::string("ZBar End."));
        // ZBarThread follows the newest worker: the end of scan 2 clears it although scan 1 still
        // runs.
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
        // Scan 3 needs its processor before scan 1 is ended; one live processor below then means
        // that the one of scan 1 is gone.
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_create") == 3; }, 5000));
        standin->pushWait(113, 1);
        QVERIFY(QTest::qWaitFor([&] { return standin->liveProcessors() == 1; }, 5000));
        QVERIFY(QTest::qWaitFor([] { return Status() == "ZBar End."; }, 5000));
        // The form forgets a worker just when ZBarThread points to that one. Cleared for scan 1 as
        // well, it would lose sight of scan 3.
        QCOMPARE(ZBarThread, third);
        standin->pushWait(113, 3);
        QVERIFY(WaitForScansToEnd());
        QCOMPARE(ZBarThread, nullptr);
        QCOMPARE(standin->liveProcessors(), 0);
    }

    void aMissingLibraryIsReportedInOneLine()
    {
        testsupport::DirLoader::Use(StandinPaths::DirFull + std::string("/absent"));
        // A library already loaded would be used again and the absent folder never looked at; null
        // makes the scan load anew.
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

#ifndef _WIN32
    void anErrorTextShowsItsFormatCharactersAsMarks()
    {
        // The loader's text names the file; a folder's name may hold
        // anything.
        testsupport::DirLoader::Use(StandinPaths::DirFull + std::string("/absent\xe2\x80\xae"
                                                                        "dir"));
        ZBarLib::LibHandle.store(nullptr);
        PressAndWaitForEnd();
        const Lines lines = LogLines();
        QCOMPARE(lines.size(), std::size_t(1));
        // The bytes around U+202E are the brackets of a mark. The literal ends before "dir"
        // because d is a hex digit and would be drawn into the escape.
        QVERIFY2(lines[0].find("absent\xe2\x9f\xa8U+202E\xe2\x9f\xa9"
                               "dir/") != std::string::npos,
                 lines[0].c_str());
        QVERIFY2(lines[0].find("\xe2\x80\xae") == std::string::npos, lines[0].c_str());
    }
#endif

    void missingEntries_data()
    {
        QTest::addColumn<QString>("dir");
        QTest::addColumn<bool>("initFails");
        QTest::addColumn<QString>("second"); // the data of the second image
        QTest::addColumn<QStringList>("expected");
        const QString noNext =
            QStringLiteral("E: Entry point zbar_symbol_next not found in ") + QString::fromUtf8(StandinPaths::FileName);
        // The search for the next symbol fails in both images, but the same error is not logged
        // twice in a row.
        QTest::newRow("no zbar_symbol_next, a repeat")
            << QString::fromUtf8(StandinPaths::DirNoSymbolNext) << false << QStringLiteral("one")
            << QStringList{QStringLiteral("Barcode Read: QR-Code one"), noNext};
        // Here "two" is reported between the two failures, so the second failure is logged again.
        QTest::newRow("no zbar_symbol_next, a report in between")
            << QString::fromUtf8(StandinPaths::DirNoSymbolNext) << false << QStringLiteral("two")
            << QStringList{QStringLiteral("Barcode Read: QR-Code one"), noNext,
                           QStringLiteral("Barcode Read: QR-Code two"), noNext};
        // The init fails and so does asking why; the error about the missing entry then takes the
        // place of the start's own line.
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
        // Opens the same file the worker will load, so that the script below reaches the worker's
        // library. The fixture's standin speaks to a different file.
        StandinControl variant((dir.toStdString() + "/" + StandinPaths::FileName).c_str());
        // Two rows share one folder, so what the earlier row scripted and counted must not carry
        // over.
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
        // Gives up the variant, so that a later scan does not go on using a library that lacks
        // entries.
        ZBarLib::FinalizeZBarLib();
        ZBarLib::LibHandle.store(nullptr);
    }

    // The handler is called from C code, which an exception must not pass through. It is therefore
    // caught and logged, its line break folded to a blank, and the scan still goes on to the 113
    // and gives its processor back.
    void aFailingReportInTheHandlerIsCaught()
    {
        ScriptImage({{64, "one", 0}, {128, "two", 0}});
        standin->pushWait(113);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        ZBarThread->OnBarcode = [](std::string, int32_t) { throw platform::Exception("report failed\r\nsecond line"); };
        QVERIFY(WaitForScansToEnd());
        QCOMPARE(LogLines(), (Lines{"E: report failed second line"}));
        QCOMPARE(standin->liveProcessors(), 0);
    }
};

TESTZBAR_TEST_MAIN(tst_TThreadZBar)

#include "tst_TThreadZBar.moc"
