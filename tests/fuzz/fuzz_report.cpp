// libFuzzer target: arbitrary bytes as a symbol's data, through the report
// that a scan makes of it (every byte, by the data's length; BarcodeRead,
// the status text and the log). After each report it checks what must
// always hold, judged by what is drawn rather than by the program's rule:
// the log gained exactly one line, the same as the status text, beginning
// with the report's prefix; the shown line reads back to the data's bytes
// exactly; laid out with the fonts of the log and the status bar, no glyph
// is the missing-glyph box and every character has ink of its own but
// blanks, combining marks on a base and joiners between what they join;
// no control, format, unassigned or private-use character is left as it
// was; the row is laid out left to right from the prefix at the left, and
// each row the line wraps onto starts further right than its first.

#include "ShownNotation.h"
#include "app/Unit1.h"
#include "platform/qt/Application.h"
#include "platform/core/LostDisplay.h"

#include <QGlyphRun>
#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QStatusBar>
#include <QTextBoundaryFinder>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// Characters that draw nothing of their own, or are no characters, by the
// toolkit's own Unicode data.
bool DrawsNothing(char32_t u)
{
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_NotAssigned:
    case QChar::Other_PrivateUse:
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph: return true;
    default: return false;
    }
}

bool IsLetterOrMark(char32_t u)
{
    const auto c = QChar::category(u);
    return (c >= QChar::Mark_NonSpacing && c <= QChar::Mark_Enclosing) ||
           (c >= QChar::Letter_Uppercase && c <= QChar::Letter_Other);
}

// A joiner between what it joins: two letters of one script that uses it,
// or (ZWJ) two pictographs.
bool Joins(char32_t prev, char32_t u, char32_t next)
{
    if (u != 0x200C && u != 0x200D)
        return false;
    if (IsLetterOrMark(prev) && IsLetterOrMark(next)) {
        const auto script = QChar::script(next);
        const auto before = QChar::script(prev);
        const bool joinerScript = script != QChar::Script_Latin && script != QChar::Script_Greek &&
                                  script != QChar::Script_Cyrillic && script != QChar::Script_Common &&
                                  script != QChar::Script_Inherited;
        if (joinerScript && (before == script || before == QChar::Script_Inherited))
            return true;
    }
    auto pictograph = [](char32_t c) { return QChar::category(c) == QChar::Symbol_Other; };
    auto modifier = [](char32_t c) { return QChar::category(c) == QChar::Symbol_Modifier || c == 0xFE0F; };
    return u == 0x200D && (pictograph(prev) || modifier(prev)) && pictograph(next);
}

bool HasInk(const QRawFont& font, quint32 glyph)
{
    if (!font.pathForGlyph(glyph).isEmpty())
        return true;
    // A bitmap or colour glyph has no outline.
    const QImage image = font.alphaMapForGlyph(glyph);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) != 0 || qAlpha(image.pixel(x, y)) != qAlpha(image.pixel(0, 0)))
                return true;
    return false;
}

// A missing glyph: glyph 0 of a font, or the boxes that the toolkit draws
// from a font of its own (no font tables) where no font has the script.
bool Missing(const QGlyphRun& run)
{
    const QRawFont raw = run.rawFont();
    return !raw.isValid() || raw.fontTable("head").isEmpty() || run.glyphIndexes().contains(0u);
}

// Whether a grapheme, shaped alone, leaves ink; remembered for one code
// point in a table made whole at once (a cache that grew would look like a
// leak to the fuzzer, which then checks every input for leaks).
bool GraphemeHasInk(const QString& grapheme, const QFont& font)
{
    static QFont fonts[2] = {font, QFont()};
    static std::vector<uint8_t> known[2] = {std::vector<uint8_t>(0x110000), std::vector<uint8_t>(0x110000)};
    const int slot = fonts[0] == font ? 0 : 1;
    fonts[slot] = font;
    const QList<uint> ucs = grapheme.toUcs4();
    uint8_t* remembered = ucs.size() == 1 ? &known[slot][ucs[0]] : nullptr;
    if (remembered && *remembered)
        return *remembered == 1;
    QTextLayout layout(grapheme, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    bool ink = false;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            ink = ink || (!Missing(run) && HasInk(run.rawFont(), glyph));
    if (remembered)
        *remembered = ink ? 1 : 2;
    return ink;
}

// The line as drawn with one of the window's fonts: every glyph a real
// one, every grapheme (but blanks) with ink, and no character left as it
// was that draws nothing, but a joiner between what it joins.
void CheckDrawn(const QString& line, const QFont& font, qsizetype dataStart)
{
    QTextLayout layout(line, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine row = layout.createLine();
    row.setLineWidth(1e6);
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        if (Missing(run))
            Fail("a character is drawn as a missing-glyph box", line);

    const QList<uint> ucs = line.toUcs4();
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    qsizetype k = 0; // code point index
    while (start < line.size()) {
        qsizetype end = graphemes.toNextBoundary();
        if (end < 0)
            end = line.size();
        bool blank = true;
        for (qsizetype i = start; i < end; ++i) {
            const char32_t u = ucs[k];
            const char32_t prev = k > 0 ? ucs[k - 1] : 0;
            const char32_t next = k + 1 < ucs.size() ? ucs[k + 1] : 0;
            if (!QChar::isSpace(u))
                blank = false;
            if (DrawsNothing(u) && !Joins(prev, u, next))
                Fail("a character that draws nothing is left as it was", line);
            const auto c = QChar::category(u);
            // A mark stands on a base of the data, not on the text before it.
            if (c >= QChar::Mark_NonSpacing && c <= QChar::Mark_Enclosing && i == dataStart)
                Fail("a combining mark stands on the text before the data", line);
            if (u >= 0x10000)
                ++i;
            ++k;
        }
        if (!blank && !GraphemeHasInk(line.mid(start, end - start), font))
            Fail("a character is drawn without ink", line);
        start = end;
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

    // Every byte of the data, by its length.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    gWindow->BarcodeRead(bytes, kQrCode);

    const QTextBlock block = log->lastBlock();
    const QString line = block.text();
    if (LogLines(log) != before + 1)
        Fail("the report is not one new line of the log", line);
    if (line != gWindow->StatusText())
        Fail("the log's line is not the status text", line);
    if (!line.startsWith(kPrefix))
        Fail("the line does not begin with the prefix", line);
    std::string back;
    if (!shown::Decode(line.mid(kPrefix.size()), back))
        Fail("the shown data is not in the notation", line);
    if (back != bytes)
        Fail("the shown data does not give back the data's bytes", line);
    const QFont logFont = mem->font();
    const QFont barFont = gWindow->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"))->font();
    CheckDrawn(line, logFont, kPrefix.size());
    if (!(barFont == logFont))
        CheckDrawn(line, barFont, kPrefix.size());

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
