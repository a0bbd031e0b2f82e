#pragma once
// What the window, worker and program-end tests share: a fresh stand-in
// script and main window for each test, the log read as lines, the wait for
// every scan to end, and a main() on the program's application object.

#include "StandinControl.h"
#include "app/Unit1.h"
#include "platform/qt/Application.h"

#include <QObject>
#include <QString>
#include <QtTest>

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

using Lines = std::vector<std::string>;

namespace QTest {
template <> char* toString(const Lines& lines);
} // namespace QTest

// The lines of Form1's log, and its status text.
Lines LogLines();
std::string Status();
// The lines joined by '|', for a failure message.
QString Dump(const Lines& lines);

// Waits until no worker runs any more.
bool WaitForScansToEnd(int timeoutMs = 5000);

class ScanFixture : public QObject {
    Q_OBJECT

protected:
    std::unique_ptr<StandinControl> standin;
    std::unique_ptr<TForm1> window;

    // Presses "Start ZBar" and checks that the scan has ended and said so.
    void PressAndWaitForEnd(int timeoutMs = 5000);
    // One image for the next scripted wait: (type, data, count) a symbol.
    void ScriptImage(std::initializer_list<std::tuple<int, std::string_view, int>> symbols);

private Q_SLOTS:
    void init();
    void cleanup();
};

// The test's main(), with the program's application object.
#define TESTZBAR_TEST_MAIN(TestClass)                                                                                  \
  int main(int argc, char** argv)                                                                                      \
  {                                                                                                                    \
    platform::TApplication app(argc, argv);                                                                            \
    TestClass test;                                                                                                    \
    return QTest::qExec(&test, argc, argv);                                                                            \
  }
