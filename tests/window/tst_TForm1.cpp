// The main window: its layout, keys and place on the screen, and how
// reports are shown, on the offscreen platform.

#include "ScanFixture.h"
#include "app/Unit1_p.h"

#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>

#include <atomic>
#include <thread>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>
#endif

namespace {

QRect RectIn(QWidget* widget, QWidget* window)
{
    return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size());
}

} // namespace

class tst_TForm1 : public ScanFixture {
    Q_OBJECT

private Q_SLOTS:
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
        QVERIFY(WaitForScansToEnd());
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
        QVERIFY(WaitForScansToEnd());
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

    void theStartTextStandsUntilTheFirstReport()
    {
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QCOMPARE(Status(), std::string("ZBar Start ... "));
        QVERIFY(LogLines().empty());
        QVERIFY(ZBarThread != nullptr);
        standin->pushWait(113);
        QVERIFY(QTest::qWaitFor([] { return Status() == "ZBar End."; }, 5000));
    }
};

TESTZBAR_TEST_MAIN(tst_TForm1)

#include "tst_TForm1.moc"
