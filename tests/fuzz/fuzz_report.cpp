// libFuzzer target: arbitrary bytes as a symbol's data, through the report
// that a scan makes of it (the C string up to its first NUL, BarcodeRead,
// the status text and the log). After each report it checks what must
// always hold: the log gained exactly one line, the same as the status
// text, beginning with the report's prefix; no format character (but the
// two joiners), control character (but TAB) or line break is left as it
// was; the row is laid out left to right from the prefix at the left, and
// each row the line wraps onto starts further right than its first.

#include "app/Unit1.h"
#include "platform/qt/Application.h"
#include "platform/core/LostDisplay.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const QString kPrefix = QStringLiteral("Barcode Read: QR-Code ");
constexpr int32_t kQrCode = 64;
constexpr int kLogLimit = 500; // the log is emptied now and then, as a press does

// Never freed: libFuzzer ends with exit(), after the toolkit's own globals
// may have gone.
platform::TApplication* gApp = nullptr;
TForm1* gWindow = nullptr;

[[noreturn]] void Fail(const char* what, const QString& line)
{
    std::fprintf(stderr, "fuzz_report: %s\nline: %s\n", what, line.toUtf8().constData());
    std::abort();
}

bool LeftAsItWas(char32_t u)
{
    if (u == u'\t' || u == 0x200c || u == 0x200d)
        return false;
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

int LogLines(const QTextDocument* log) { return log->isEmpty() ? 0 : log->blockCount(); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    gApp = new platform::TApplication(*argc, *argv);
    gWindow = new TForm1();
    gWindow->show();
    // libFuzzer ends with exit() after its last input: a normal end, not the
    // toolkit's exit on a lost display (offscreen, there is no display).
    platform::NormalProgramEnd();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QPlainTextEdit* mem = gWindow->mem;
    QTextDocument* log = mem->document();
    if (LogLines(log) >= kLogLimit)
        mem->clear();
    const int before = LogLines(log);

    // The library hands data over as a C string.
    const char* bytes = reinterpret_cast<const char*>(data);
    gWindow->BarcodeRead(std::string(bytes, strnlen(bytes, size)), kQrCode);

    const QTextBlock block = log->lastBlock();
    const QString line = block.text();
    if (LogLines(log) != before + 1)
        Fail("the report is not one new line of the log", line);
    if (line != gWindow->StatusText())
        Fail("the log's line is not the status text", line);
    if (!line.startsWith(kPrefix))
        Fail("the line does not begin with the prefix", line);
    for (qsizetype i = 0; i < line.size(); ++i) {
        char32_t u = line[i].unicode();
        if (line[i].isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(line[i], line[i + 1]);
            ++i;
        }
        if (LeftAsItWas(u))
            Fail("a format or control character is left unmarked", line);
    }

    // Lays the line out as the log shows it.
    log->documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() < 1)
        Fail("the line has no row", line);
    const QTextLine first = layout->lineAt(0);
    if (first.cursorToX(0) != first.x())
        Fail("the prefix does not stand at the left", line);
    for (int i = 0; i < kPrefix.size(); ++i)
        if (!(first.cursorToX(i) < first.cursorToX(i + 1)))
            Fail("the prefix does not read left to right", line);
    for (int row = 1; row < layout->lineCount(); ++row)
        if (!(layout->lineAt(row).x() > first.x()))
            Fail("a wrapped row is not indented", line);
    return 0;
}
