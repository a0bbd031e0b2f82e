// The application object around the window: program end while a scan
// reports, and the error box for exceptions that leave a handler.

#include "ScanFixture.h"
#include "platform/core/Exceptions.h"

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#ifndef _WIN32
#  include <poll.h>
#endif

class tst_TApplication : public ScanFixture {
    Q_OBJECT

private Q_SLOTS:
    void closingTheWindowEndsARunningScan()
    {
        auto& app = *static_cast<platform::TApplication*>(QCoreApplication::instance());
        // Reports keep coming while the window closes.
        for (int i = 0; i < 50; ++i) {
            ScriptImage({{64, "code " + std::to_string(i), 0}});
            standin->pushWait(0);
        }
        QTimer::singleShot(0, [] { QTest::mouseClick(Form1->btnStart, Qt::LeftButton); });
        QTimer::singleShot(150, [&] {
            window->close();
            QCoreApplication::quit();
        });
        QElapsedTimer clock;
        clock.start();
        app.Run();
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(app.ThreadsEnded());
        QCOMPARE(standin->liveProcessors(), 0);
        QCOMPARE(Status(), std::string("ZBar End."));
        platform::ResumeSynchronize();
    }

    // A library that hands a report over every few milliseconds within one
    // endless wait and shows no window: only the interrupt ends that wait,
    // and it has to land there, whatever the rhythm of the reports and of
    // the end's own loop. Closed at a different moment each run; the end
    // must come through the library's wait, not through the cap.
    void closingTheWindowEndsAStreamingScanThroughItsWait_data()
    {
        QTest::addColumn<int>("everyMs");
        QTest::newRow("a report every 5 ms") << 5;
        QTest::newRow("a report every 1 ms") << 1;
        QTest::newRow("a report every 2 ms") << 2;
        QTest::newRow("a report every 3 ms") << 3;
    }

    void closingTheWindowEndsAStreamingScanThroughItsWait()
    {
        QFETCH(int, everyMs);
        auto& app = *static_cast<platform::TApplication*>(QCoreApplication::instance());
        constexpr int kRuns = 20;
        int throughTheWait = 0;
        qint64 longest = 0;
        for (int run = 0; run < kRuns; ++run) {
            standin->reset();
            ScriptImage({{64, "streamed", 0}});
            standin->pushStream(everyMs);
            if (!window->isVisible()) {
                window->show();
                QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            }
            QElapsedTimer sinceClose;
            QTimer::singleShot(0, [] { QTest::mouseClick(Form1->btnStart, Qt::LeftButton); });
            QTimer::singleShot(60 + 7 * run, [&] {
                sinceClose.start();
                window->close();
                QCoreApplication::quit();
            });
            app.Run();
            longest = std::max(longest, sinceClose.elapsed());
            const bool ended = app.ThreadsEnded();
            QVERIFY2(standin->calls("handler") > 0, "reports were streaming");
            // Its end went through the mailbox before the cap closed it.
            if (ended && standin->calls("interrupted") == 1 && Status() == "ZBar End.")
                ++throughTheWait;
            // A run that missed: its worker is let go, not counted twice.
            standin->release();
            QVERIFY(WaitForScansToEnd(6000));
            platform::ResumeSynchronize();
        }
        qInfo("streaming scans ended through their wait: %d of %d; longest from the close to the end %lld ms",
              throughTheWait, kRuns, static_cast<long long>(longest));
        QCOMPARE(throughTheWait, kRuns);
    }

#ifndef _WIN32
    // Past the grace, with the mailbox closed, a worker that has just gone
    // into a blocking call is still interrupted: here the grace is 0 and
    // only the last pass is left to end it.
    void theLastPassInterruptsAWorkerThatBlocks()
    {
        class TBlocking : public platform::TThread {
        protected:
            void Execute() override
            {
                while (!Terminated())
                    poll(nullptr, 0, -1); // ends only with the interrupt
            }
        };
        auto& app = *static_cast<platform::TApplication*>(QCoreApplication::instance());
        auto* worker = new TBlocking;
        worker->FreeOnTerminate = true;
        worker->Start();
        QTimer::singleShot(0, [] { QCoreApplication::quit(); });
        app.Run(nullptr, 0);
        const bool ended = app.ThreadsEnded();
        platform::TThread::TerminateAll(); // a worker left running goes now
        QVERIFY(WaitForScansToEnd());
        platform::ResumeSynchronize();
        QVERIFY(ended);
    }
#endif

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
        // The program's own end frees what it made on this road too (with
        // no thread left, so no _Exit that would end this test).
        bool freed = false;
        QCOMPARE(app.Run([&] { freed = true; }), 1);
        QVERIFY(!loopRan);
        QVERIFY(freed);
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

TESTZBAR_TEST_MAIN(tst_TApplication)

#include "tst_TApplication.moc"
