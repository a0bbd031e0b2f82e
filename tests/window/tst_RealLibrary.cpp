// One scan against the installed ZBar library on a machine without a camera.

#include "ScanFixture.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

class tst_RealLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutAWebcamThePressReportsItAndEnds()
    {
        // With a device present the open could succeed and the expected text would not come.
        if (std::filesystem::exists("/dev/video0"))
            QSKIP("a video device exists here: this test needs a machine without a camera");
        TForm1 window;
        window.show();
        QTest::mouseClick(window.btnStart, Qt::LeftButton);
        QVERIFY(WaitForScansToEnd(10000));
        // The library's own words follow, as one line.
        QCOMPARE(window.mem->toPlainText(),
                 QStringLiteral("E: Webcam nicht gefunden oder angeschlossen!\n"
                                "E: zbar processor in _zbar_video_open(): system error: opening video device "
                                "'/dev/video0': No such file or directory (2)"));
        QCOMPARE(window.StatusText(), QStringLiteral("ZBar End."));
        QCOMPARE(ZBarThread, nullptr);
        // The library stays loaded after a failed scan, so it is released explicitly here.
        QVERIFY(ZBarLib::LibHandle.load() != nullptr);
        ZBarLib::FinalizeZBarLib();
    }
};

TESTZBAR_TEST_MAIN(tst_RealLibrary)

#include "tst_RealLibrary.moc"
