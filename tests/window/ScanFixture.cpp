// The shared fixture of the window tests: see ScanFixture.h.

#include "ScanFixture.h"

#include "platform/core/DynLib.h"

#include <QPlainTextEdit>
#include <QPushButton>

namespace QTest {
template <> char* toString(const Lines& lines) { return qstrdup(Dump(lines).toUtf8().constData()); }
} // namespace QTest

Lines LogLines()
{
    const QString text = Form1->mem->toPlainText();
    Lines lines;
    // Splitting an empty text would give one empty line; an empty log has to count as no lines.
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(line.toStdString());
    return lines;
}

std::string Status() { return Form1->StatusText().toStdString(); }

QString Dump(const Lines& lines)
{
    QString out;
    for (const auto& line : lines)
        out += QString::fromStdString(line) + QLatin1Char('|');
    return out;
}

bool WaitForScansToEnd(int timeoutMs)
{
    // qWaitFor keeps handling events between its checks, so a worker that needs the main thread
    // can still finish.
    return QTest::qWaitFor([] { return platform::TThread::RunningCount() == 0; }, timeoutMs);
}

void ScanFixture::PressAndWaitForEnd(int timeoutMs)
{
    QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
    QVERIFY2(WaitForScansToEnd(timeoutMs), qPrintable(Dump(LogLines())));
    QCOMPARE(Status(), std::string("ZBar End."));
    QCOMPARE(ZBarThread, nullptr);
}

void ScanFixture::ScriptImage(std::initializer_list<std::tuple<int, std::string_view, int>> symbols)
{
    standin->imageBegin();
    for (const auto& [type, data, count] : symbols)
        standin->imageSymbol(type, data, count);
    standin->imageEnd();
}

void ScanFixture::init()
{
    platform::SetLoader(nullptr);
    standin = std::make_unique<StandinControl>(); // found through LD_LIBRARY_PATH
    standin->reset();
    window = std::make_unique<TForm1>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void ScanFixture::cleanup()
{
    // Lets go of a scripted wait first, so that the workers told to terminate next can return from
    // the library.
    standin->release();
    platform::TThread::TerminateAll();
    QVERIFY(WaitForScansToEnd());
    // Only after the wait above, since a running worker may still report to the window.
    window.reset();
    ZBarThread = nullptr;
    standin.reset();
    platform::SetLoader(nullptr);
}
