// One scan against the installed ZBar library on a machine without a camera.

#include "app/Unit1.h"
#include "platform/Application.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <filesystem>

class tst_RealLibrary : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void withoutAWebcamThePressReportsItAndEnds()
    {
        if (std::filesystem::exists("/dev/video0"))
            QSKIP("a video device exists here: this test needs a machine without a camera");
        TForm1 window;
        window.show();
        QTest::mouseClick(window.btnStart, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, 10000));
        QCOMPARE(window.mem->toPlainText(), QStringLiteral("E: Webcam nicht gefunden oder angeschlossen!"));
        QCOMPARE(window.StatusText(), QStringLiteral("ZBar End."));
        QCOMPARE(ZBarThread, nullptr);
        QVERIFY(ZBarLib::LibHandle.load() != nullptr);
        ZBarLib::FinalizeZBarLib();
    }
};

int main(int argc, char** argv)
{
    platform::TApplication app(argc, argv);
    tst_RealLibrary test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_RealLibrary.moc"
