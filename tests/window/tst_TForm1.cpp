// The main window: its layout, keys and place on the screen, and how
// reports are shown, on the offscreen platform.

#include "ScanFixture.h"
#include "app/RightToLeft.h"
#include "app/StatusPanel.h"
#include "app/Unit1_p.h"
#include "app/VisibleText.h"

#include <QAccessible>
#include <QClipboard>
#include <QGlyphRun>
#include <QDir>
#include <QGlyphRun>
#include <QRawFont>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextLayout>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStatusBar>

#include <atomic>
#include <climits>
#include <thread>

#ifndef _WIN32
#  include <fcntl.h>
#  include <sys/resource.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <fstream>
#endif

namespace {

// A control as the log shows it: its picture where the fonts draw one,
// else its mark.
QString Control(char32_t u)
{
    // The control pictures stand in code order from U+2400, so 0x0A gives U+240A. DEL is far from
    // the others, and 0x2400 + 0x7F would be U+247F, a number in brackets, so it is named on its
    // own.
    const char32_t picture = u == 0x7F ? 0x2421 : 0x2400 + u;
    if (WindowGlyphs().Draws(picture))
        return QString::fromUcs4(&picture, 1);
    // The mark is built from the code in upper-case hex, padded to four digits: 0x0A becomes
    // "⟨U+000A⟩".
    return QStringLiteral("\u27E8U+") + QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
           QStringLiteral("\u27E9");
}

// The window's place and client size.
const QRect kForm(kFormPosition, QSize(320, 240));

// Maps the widget's own origin rather than reading geometry(), which counts from the direct parent
// and so would not compare across widgets nested at different depths.
QRect RectIn(QWidget* widget, QWidget* window) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); }

// Where the log shows the cursor before the character at pos.
QRect CursorAt(int pos)
{
    // A cursor of its own on the document, so that asking for a place does not move the user's
    // cursor or drop the selection.
    QTextCursor cursor(Form1->mem->document());
    cursor.setPosition(pos);
    // The rectangle is in the viewport's coordinates: it shifts when the log scrolls, and its
    // width is the caret's, not the character's.
    return Form1->mem->cursorRect(cursor);
}

// The first character of each row of the log's block, as positions.
std::vector<int> RowStarts(const QTextBlock& block)
{
    Form1->mem->viewport()->repaint(); // lays the rows out as shown
    std::vector<int> starts;
    const QTextLayout* layout = block.layout();
    // textStart() counts from the start of the block, so the block's position is added to get a
    // place in the document. A block that is not wrapped gives one entry.
    for (int i = 0; i < layout->lineCount(); ++i)
        starts.push_back(block.position() + layout->lineAt(i).textStart());
    return starts;
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space in use.
rlim_t VmSizeBytes()
{
    // Linux gives the size as a line such as "VmSize:   123456 kB". stoull skips the blanks before
    // the number and stops at the unit, and the factor 1024 turns the kibibytes into bytes.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0)
            return static_cast<rlim_t>(std::stoull(line.substr(7))) * 1024;
    }
    // Zero means that no such line was found, as on a system that has no /proc.
    return 0;
}
#endif

} // namespace

// Each private slot is a test, except those whose names end in _data: these fill the rows for
// their namesake, which Qt Test then runs once per row. Tests that scan first queue wait results
// in standin; 113 is the one that lets a scan finish with "ZBar End.". Many of the others call
// ReportMessage or BarcodeRead directly, with no worker in between, so their results can be
// checked at once.
class tst_TForm1 : public ScanFixture {
    Q_OBJECT

private Q_SLOTS:
    void layoutFollowsTheForm()
    {
        QCOMPARE(window->windowTitle(), QStringLiteral("Test ZBar"));
        QCOMPARE(window->pos(), kForm.topLeft());
        QCOMPARE(window->size(), kForm.size());
        QCOMPARE(window->Panel1->objectName(), QStringLiteral("Panel1"));
        // The panel, the log and the status bar stack without a gap: 50 + 170 + 20 pixels make up
        // the client height of 240.
        QCOMPARE(RectIn(window->Panel1, window.get()), QRect(0, 0, 320, 50));
        QCOMPARE(window->btnStart->text(), QStringLiteral("Start ZBar"));
        // This geometry counts from the parent, which the next line pins to Panel1. As the panel
        // stands at 0,0, the same numbers hold for the window.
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

        // Focus can arrive later than the call, once the window is active, so it is waited for.
        // Without it the Tab below would have no defined place to start from.
        window->btnStart->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return window->btnStart->hasFocus(); }));
        QTest::keyClick(window->btnStart, Qt::Key_Tab);
        QVERIFY(window->mem->hasFocus());
        // Tab leaves the log again, as a memo's does; it types nothing.
        QTest::keyClick(window->mem, Qt::Key_Tab);
        // The tab order thus has two stops, the button and the log, and goes round between them.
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
        // Queued before the key goes in, so that the scan it starts has an end to reach.
        standin->pushWait(113);
        window->btnStart->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return window->btnStart->hasFocus(); }));
        QTest::keyClick(window->btnStart, Qt::Key(key));
        // The call count shows that the key did start a scan. It is checked first because waiting
        // for scans to end tells nothing if none began.
        QVERIFY(QTest::qWaitFor([&] { return standin->calls("zbar_processor_create") == 1; }, 5000));
        QVERIFY(WaitForScansToEnd());
        QCOMPARE(Status(), std::string("ZBar End."));
    }

    void theWindowStartsWhollyOnTheScreen_data()
    {
        QTest::addColumn<QRect>("available");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("fits") << QRect(0, 0, 1280, 1024) << kForm.topLeft();
        // A QRect made of two points includes both, so this area ends on the window's own last
        // pixel: one pixel less and the window would have to move.
        QTest::newRow("just fits") << QRect(QPoint(0, 0), kForm.bottomRight()) << kForm.topLeft();
        // The right edge decides: 640 - 320 = 320 is the last x at which the whole width fits,
        // while the height leaves y as it was.
        QTest::newRow("scaled 1280 by 2") << QRect(0, 0, 640, 512) << QPoint(640 - kForm.width(), kForm.y());
        // Both sides are too short here: 600 - 320 = 280 and 300 - 240 = 60.
        QTest::newRow("short and narrow") << QRect(0, 0, 600, 300) << QPoint(280, 60);
        // The free area begins at x = 500, so the window is pushed right to its edge and keeps its
        // y.
        QTest::newRow("panel on the left") << QRect(500, 0, 900, 700) << QPoint(500, kForm.y());
        QTest::newRow("second screen") << QRect(1280, 200, 1024, 768) << QPoint(1280, 200);
        // When the window cannot fit, its top left corner wins over its bottom right, so that the
        // start of the window is what stays in view.
        QTest::newRow("smaller than the window") << QRect(10, 20, 200, 100) << QPoint(10, 20);
    }

    void theWindowStartsWhollyOnTheScreen()
    {
        QFETCH(QRect, available);
        QFETCH(QPoint, expected);
        // The function takes plain rectangles, so screens of any shape can be tried without having
        // one.
        QCOMPARE(PlaceOnScreen(kForm, available), expected);
    }

    void resizeKeepsBarsAndPanelSpansTheStatusBar()
    {
        // One size larger and one smaller than the form's own, to see the layout both stretch and
        // shrink.
        for (const QSize size : {QSize(320, 240), QSize(640, 400), QSize(200, 150)}) {
            window->resize(size);
            QVERIFY(QTest::qWaitFor([&] { return window->size() == size; }));
            // The new size is known before the children are laid out; the pending layout events
            // have to run before their places are read.
            QCoreApplication::processEvents();
            QCOMPARE(RectIn(window->Panel1, window.get()), QRect(0, 0, size.width(), 50));
            QCOMPARE(RectIn(window->stBar, window.get()), QRect(0, size.height() - 20, size.width(), 20));
            // The log takes what the two bars leave, 50 + 20 = 70 pixels less than the window: at
            // 200 by 150 it is 80 high.
            QCOMPARE(RectIn(window->mem, window.get()), QRect(0, 50, size.width(), size.height() - 70));
            auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
            QVERIFY(panel);
            QVERIFY(panel->alignment() & Qt::AlignLeft);
            // The 12 pixels allow for the status bar's own margins around the panel.
            QVERIFY2(panel->width() >= size.width() - 12, qPrintable(QString::number(panel->width())));
        }
    }

    void reportsGoToStatusThenLog()
    {
        window->ReportMessage(QStringLiteral("first"));
        window->ReportMessage(QStringLiteral("second"));
        // The status bar holds the latest report alone, while the log keeps both in the order they
        // came.
        QCOMPARE(Status(), std::string("second"));
        QCOMPARE(LogLines(), (Lines{"first", "second"}));
    }

    void undoCannotTakeBackAReport()
    {
        window->ReportMessage(QStringLiteral("first"));
        window->mem->setFocus();
        // The report has just been added, so this is the moment at which it would be the newest
        // step that undo could take back.
        QTest::keyClick(window->mem, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(LogLines(), (Lines{"first"}));
        // The user's own typing since the last report can still be undone.
        window->mem->moveCursor(QTextCursor::End);
        // The cursor was put at the end first, so the letter lands behind the report and gives
        // "firstx".
        QTest::keyClicks(window->mem, QStringLiteral("x"));
        QCOMPARE(LogLines(), (Lines{"firstx"}));
        QTest::keyClick(window->mem, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(LogLines(), (Lines{"first"}));
        // Repeats the check with a history in which the user has typed and undone: the new report
        // must not become a step of it either.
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
        QTest::newRow("QR") << 64 << QByteArray() << QByteArray("hello")
                            << QStringLiteral("Barcode Read: QR-Code hello");
        // The blank after the symbology's name is written even when no data follows, so the text
        // ends in one.
        QTest::newRow("empty data") << 13 << QByteArray() << QByteArray() << QStringLiteral("Barcode Read: EAN-13 ");
        // An empty name still leaves the blanks on both sides of it, hence two in a row. A null
        // pointer in the next row has to give the same text.
        QTest::newRow("empty name") << 700 << QByteArray("") << QByteArray("x") << QStringLiteral("Barcode Read:  x");
        QTest::newRow("null name") << 701 << QByteArray("<null>") << QByteArray("x")
                                   << QStringLiteral("Barcode Read:  x");
        // The literals are split because a hex escape takes in every hex digit behind it: "\x9fe"
        // would be read as one escape, not as a byte and the letter e.
        QTest::newRow("UTF-8") << 64 << QByteArray()
                               << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                             "e \xe2\x82\xac")
                               << QStringLiteral("Barcode Read: QR-Code Grüße €");
        // The byte 0xFF occurs nowhere in UTF-8. It becomes a mark of its own that shows the byte,
        // and the "b" after it is kept rather than swallowed with it.
        QTest::newRow("invalid UTF-8") << 64 << QByteArray()
                                       << QByteArray("a\xff"
                                                     "b")
                                       << QStringLiteral("Barcode Read: QR-Code a\u27E80xFF\u27E9b");
    }

    void barcodeReadNamesTheSymbology()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, expected);
        // Three cases are told apart: "<null>" sets a null pointer, QByteArray("") is empty but
        // not null and sets an empty name, and a default QByteArray is null and leaves the name
        // that standin has for the type.
        if (name == "<null>")
            standin->setSymbolName(type, nullptr);
        else if (!name.isNull())
            standin->setSymbolName(type, name.constData());
        window->BarcodeRead(data.toStdString(), type);
        // Status and log are checked against the same text, as one call feeds both.
        QCOMPARE(window->StatusText(), expected);
        QCOMPARE(window->mem->toPlainText(), expected);
    }

    void barcodeDataIsOneVisibleLine_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("shown");
        // Without the marks this one code would look like three reports, two of them made up by
        // whoever printed it.
        QTest::newRow("LF") << QByteArray("1234\nBarcode Read: EAN-13 4006381333931\nE: x")
                            << QStringLiteral("1234") + Control(0x0A) +
                                   QStringLiteral("Barcode Read: EAN-13 4006381333931") + Control(0x0A) +
                                   QStringLiteral("E: x");
        // The pair gives two marks, one for each character, so the log still tells CR LF from a
        // lone LF.
        QTest::newRow("CR LF") << QByteArray("BEGIN:VCARD\r\nEND:VCARD\r\n")
                               << QStringLiteral("BEGIN:VCARD") + Control(0x0D) + Control(0x0A) +
                                      QStringLiteral("END:VCARD") + Control(0x0D) + Control(0x0A);
        QTest::newRow("CR") << QByteArray("a\rb") << QStringLiteral("a") + Control(0x0D) + QStringLiteral("b");
        // The bytes C2 85 are U+0085, a C1 control. The control pictures cover no C1 codes, so the
        // mark is expected whatever the fonts are.
        QTest::newRow("NEL") << QByteArray("a\xc2\x85"
                                           "b")
                             << QStringLiteral("a\u27E8U+0085\u27E9b");
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8"
                                                      "b")
                                        << QStringLiteral("a\u27E8U+2028\u27E9b");
        QTest::newRow("paragraph separator") << QByteArray("a\xe2\x80\xa9"
                                                           "b")
                                             << QStringLiteral("a\u27E8U+2029\u27E9b");
        // Qt's frame markers, which its cursor takes for a line's end.
        QTest::newRow("U+FDD0") << QByteArray("ok\xef\xb7\x90"
                                              "Barcode Read: EAN-13 4006381333931")
                                << QStringLiteral("ok\u27E8U+FDD0\u27E9Barcode Read: EAN-13 4006381333931");
        QTest::newRow("U+FDD1") << QByteArray("\xef\xb7\x91"
                                              "E: Webcam nicht gefunden oder angeschlossen!")
                                << QStringLiteral("\u27E8U+FDD1\u27E9E: Webcam nicht gefunden oder angeschlossen!");
        // ESC alone is replaced; the "[2J" behind it is ordinary text and stays readable.
        QTest::newRow("other controls and DEL") << QByteArray("\x01\x1b[2J\x0b\x0c\x1f\x7f")
                                                << Control(0x01) + Control(0x1B) + QStringLiteral("[2J") +
                                                       Control(0x0B) + Control(0x0C) + Control(0x1F) + Control(0x7F);
        QTest::newRow("TAB is data") << QByteArray("WIFI:S:a\tb;;")
                                     << QStringLiteral("WIFI:S:a") + Control(0x09) + QStringLiteral("b;;");
        // The length is given because a literal taken as a C string would end at the NUL, and the
        // "CD" would not reach the test.
        QTest::newRow("NUL") << QByteArray("AB\0CD", 5) << QStringLiteral("AB") + Control(0) + QStringLiteral("CD");
        // Format characters and C1 controls show as marks that name them.
        QTest::newRow("right-to-left override") << QByteArray("\xe2\x80\xae!nednufeg thcin macbeW :E")
                                                << QStringLiteral("\u27E8U+202E\u27E9!nednufeg thcin macbeW :E");
        QTest::newRow("zero width space")
            << QByteArray("pay\xe2\x80\x8bpal.com") << QStringLiteral("pay\u27E8U+200B\u27E9pal.com");
        // At the start of the data an accent has no letter of its own and would settle on the
        // blank of the prefix, so it is named instead.
        QTest::newRow("a combining mark first") << QByteArray("\xcc\x81x") << QStringLiteral("\u27E8U+0301\u27E9x");
        // Scripts that a stock system may have no font for: drawn, or marks.
        for (const char* data :
             {"\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
              "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xe1\x8f\xa3\xe1\x8e\xb3\xe1\x8e\xa9"})
            QTest::newRow(data) << QByteArray(data) << VisibleText(data);
        // Right-to-left letters are data like others: they are kept, unlike the override above
        // that would turn round the text after it.
        QTest::newRow("Hebrew stays") << QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d")
                                      << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    }

    void barcodeDataIsOneVisibleLine()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, shown);
        // Built from pointer and size, so that a NUL inside the data is carried along.
        window->BarcodeRead(std::string(data.constData(), std::size_t(data.size())), 64);
        const QString expected = QStringLiteral("Barcode Read: QR-Code ") + shown;
        QCOMPARE(window->StatusText(), expected);
        QCOMPARE(window->mem->toPlainText(), expected);
        // A second block would mean that some character in the data was taken for the end of a
        // line, whatever the plain text looks like.
        QCOMPARE(window->mem->blockCount(), 1);
        // Drawn with the fonts of the log and of the status bar: no
        // missing-glyph box.
        auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
        // The two widgets may use different fonts, and a character that one can draw may be
        // missing from the other.
        for (const QFont& font : {window->mem->font(), panel->font()}) {
            // Laying the text out here goes through the same shaping and font fallback as the
            // widgets do, and the glyph runs then tell which glyph of which font was picked. This
            // also covers the rows whose expected text comes from VisibleText itself.
            QTextLayout layout(expected, font);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            const QList<QGlyphRun> runs = layout.glyphRuns();
            QVERIFY(!runs.isEmpty());
            for (const QGlyphRun& run : runs) {
                // Glyph 0, or the toolkit's own boxes where no font has the script.
                QVERIFY2(!run.glyphIndexes().contains(0u), qPrintable(expected));
                // A TrueType or OpenType font file carries a "head" table; a run without one was
                // not drawn from such a file.
                QVERIFY2(!run.rawFont().fontTable("head").isEmpty(), qPrintable(expected));
            }
        }
    }

    void rowsReadLeftToRightFromThePrefix()
    {
        // An override would turn the row round; Hebrew reads right to left
        // inside the data, after the prefix. Wide enough for one row each.
        window->resize(900, 240);
        QVERIFY(QTest::qWaitFor([&] { return window->width() == 900; }));
        window->BarcodeRead("\xe2\x80\xae!nednufeg thcin macbeW :E", 64);
        window->BarcodeRead("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 64);
        QTextBlock block = window->mem->document()->firstBlock();
        // Called for its repaint, which lays out the rows; the positions it returns are not
        // needed.
        RowStarts(block);
        // length() counts the block's separator too, so length() - 1 is the number of characters.
        // The loop compares neighbours up to the last of them and leaves out the end of the line.
        for (int i = 0; i + 1 < block.length() - 1; ++i)
            QVERIFY2(CursorAt(block.position() + i).x() < CursorAt(block.position() + i + 1).x(),
                     qPrintable(QString::number(i)));
        block = block.next();
        // The position of the first Hebrew letter; the four letters stand at data to data + 3.
        const int data = block.position() + int(QStringLiteral("Barcode Read: QR-Code ").size());
        for (int i = block.position(); i < data; ++i)
            QVERIFY2(CursorAt(i).x() < CursorAt(i + 1).x(), qPrintable(QString::number(i)));
        // Starts one letter in. At data itself the two directions meet, and a cursor there could
        // be shown at either end of the Hebrew run.
        for (int i = data + 1; i < data + 3; ++i)
            QVERIFY2(CursorAt(i).x() > CursorAt(i + 1).x(), qPrintable(QString::number(i)));
        // Ties the two halves together: the Hebrew run as a whole stands to the right of the
        // prefix.
        QVERIFY(CursorAt(data + 1).x() > CursorAt(data - 1).x());
    }

    void wrappedRowsHangIndented_data()
    {
        QTest::addColumn<QString>("message");
        // Enough blanks to push the text behind them to the start of a row of its own, where it
        // could pass for a report.
        const QString blanks(200, QLatin1Char(' '));
        QTest::newRow("a forged report") << QStringLiteral("Barcode Read: QR-Code ok") + blanks +
                                                QStringLiteral("Barcode Read: EAN-13 4006381333931");
        QTest::newRow("a forged error") << QStringLiteral("Barcode Read: QR-Code 4006381333931") + blanks +
                                               QStringLiteral("E: Webcam getrennt oder ausgefallen!");
        // 14 characters repeated 30 times make 420, enough to wrap at the widest window used
        // below.
        QTest::newRow("a long error") << QStringLiteral("E: ") + QStringLiteral("no such entry ").repeated(30);
    }

    void wrappedRowsHangIndented()
    {
        QFETCH(QString, message);
        // The widths go up and down, so that rows have to be broken anew for both wider and
        // narrower logs.
        for (const int width : {320, 640, 200, 900}) {
            window->resize(width, 240);
            QVERIFY(QTest::qWaitFor([&] { return window->width() == width; }));
            window->mem->clear();
            // A plain report comes first, to give the left edge from which the indent of the next
            // one is measured.
            window->ReportMessage(QStringLiteral("Barcode Read: EAN-13 4006381333931"));
            window->ReportMessage(message);
            const QTextBlock first = window->mem->document()->firstBlock();
            const int left = CursorAt(first.position()).x();
            std::vector<int> rows = RowStarts(first.next());
            QVERIFY2(rows.size() >= 2, qPrintable(QString::number(width)));
            QCOMPARE(CursorAt(rows[0]).x(), left);
            // Row 0 starts flush with other reports; the rows after it must stand at least 10
            // pixels further in, which is what tells them from a new report.
            for (std::size_t i = 1; i < rows.size(); ++i)
                QVERIFY2(CursorAt(rows[i]).x() >= left + 10,
                         qPrintable(QStringLiteral("width %1, row %2").arg(width).arg(i)));

            // An edit within the line lays it out anew, still hung.
            QTextCursor cursor(first.next());
            // Five characters in is inside the word "Barcode", on the first row, so the typing
            // moves everything behind it.
            cursor.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 5);
            window->mem->setTextCursor(cursor);
            window->mem->setFocus();
            QTest::keyClicks(window->mem, QStringLiteral("xyz"));
            // The three added letters can shift where rows break, so the old positions are of no
            // use here.
            rows = RowStarts(first.next());
            for (std::size_t i = 1; i < rows.size(); ++i)
                QVERIFY2(CursorAt(rows[i]).x() >= left + 10,
                         qPrintable(QStringLiteral("edited, width %1, row %2").arg(width).arg(i)));
        }
    }

    void noReportDrawsOnAnother_data()
    {
        // "plain" is the same text without its marks. Both are drawn in the same place, so a pixel
        // that differs comes from the marks.
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<bool>("touchesTheRowAbove");
        const QByteArray above = QByteArray("\xcc\x81").repeated(1400); // U+0301 acute
        const QByteArray below = QByteArray("\xcc\xa3").repeated(1400); // U+0323 dot below
        // 100 characters, which wrap at the form's width, so that the marks hang on a later row
        // than the first.
        const QByteArray words = QByteArray("word ").repeated(20);
        QTest::newRow("marks above") << "a" + above << QByteArray("a") << false;
        QTest::newRow("marks below") << "a" + below << QByteArray("a") << false;
        QTest::newRow("both, wrapped") << words + "a" + above + below << words + "a" << false;
        // Two accents on a capital, as Vietnamese writes them, decomposed:
        // drawn whole, into the blank foot of the row above.
        QTest::newRow("Vietnamese capitals")
            << QByteArray("A\xcc\x82\xcc\x81 O\xcc\x82\xcc\x83") << QByteArray("A O") << true;
    }

    // Judged by what is drawn: the rows of the other reports look the same
    // whether the report between them holds marks or not.
    void noReportDrawsOnAnother()
    {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, plain);
        QFETCH(bool, touchesTheRowAbove);
        std::pair<int, int> rows;
        int rowHeight = 0;
        const auto shown = [&](const QByteArray& middle) {
            window->mem->clear();
            // Three equal reports on each side make the middle one block number 3, counted from 0,
            // with neighbours that ink could spill onto.
            for (int i = 0; i < 3; ++i)
                window->BarcodeRead("4006381333931", 64);
            window->BarcodeRead(middle.toStdString(), 64);
            for (int i = 0; i < 3; ++i)
                window->BarcodeRead("4006381333931", 64);
            const QTextBlock block = window->mem->document()->findBlockByNumber(3);
            RowStarts(block);
            // From the top of the block's first row to the bottom of its last: length() - 1 leads
            // to the end of the text, before the separator.
            rows = {CursorAt(block.position()).top(), CursorAt(block.position() + block.length() - 1).bottom()};
            rowHeight = CursorAt(block.position()).height();
            return window->mem->viewport()->grab().toImage();
        };
        const QImage without = shown(plain);
        // Copied now, because the next call of shown() overwrites rows.
        const std::pair<int, int> plainRows = rows;
        const QImage with = shown(data);
        // Marks must not make the report taller or move it; otherwise the two pictures could not
        // be compared pixel by pixel.
        QCOMPARE(rows, plainRows);
        QCOMPARE(with.size(), without.size());
        // The picture is in device pixels while the rows are in logical ones, so y is scaled on
        // its way between them.
        const int ratio = int(with.devicePixelRatio());
        bool differs = false;
        int top = INT_MAX;
        for (int y = 0; y < with.height(); ++y) {
            const bool own = y >= rows.first * ratio && y <= rows.second * ratio + ratio - 1;
            for (int x = 0; x < with.width(); ++x) {
                if (with.pixel(x, y) == without.pixel(x, y))
                    continue;
                top = std::min(top, y / ratio);
                // Accents on capitals may reach up by a quarter of a row, 4 pixels for a row of
                // 16. Nothing may reach below the report in either case.
                QVERIFY2(own || (touchesTheRowAbove && y / ratio >= rows.first - rowHeight / 4),
                         qPrintable(QStringLiteral("ink at %1,%2, the rows are %3 to %4")
                                        .arg(x)
                                        .arg(y / ratio)
                                        .arg(rows.first)
                                        .arg(rows.second)));
                differs = true;
            }
        }
        // If the marks were dropped altogether, the pictures would be equal and the loop would
        // have found nothing to object to.
        QVERIFY(differs);
        // Where the fonts draw those accents above the row, they are drawn
        // whole, not cut at the row's top.
        const QTextBlock block = window->mem->document()->findBlockByNumber(3);
        // The ink is measured in the layout's own coordinates, so it is compared with the line's y
        // there and not with the rows of the viewport.
        const QTextLine line = block.layout()->lineAt(0);
        qreal ink = line.y();
        for (QGlyphRun run : line.glyphRuns()) {
            // An empty rectangle makes boundingRect() work out the bounds from the glyphs. The run
            // is a copy, as the setter changes it.
            run.setBoundingRect(QRectF()); // the glyphs' ink
            ink = std::min(ink, run.boundingRect().top());
        }
        // Fonts that keep the accents within a pixel of the row's top prove nothing about cutting,
        // so the check is left out for them.
        if (touchesTheRowAbove && ink < line.y() - 1)
            QVERIFY2(top < rows.first, qPrintable(QStringLiteral("cut at %1").arg(top)));
    }

    // The hanging indent narrows each row by as much as it moves it in: no
    // glyph of any row stands beyond the log's right edge, unseen.
    void everyRowStaysInsideTheLog()
    {
        QString data;
        // The words are 1, 8, 2, 9, ... letters long, up to 13, so rows break after words of many
        // lengths and the space left at their ends varies.
        for (int i = 0; data.size() < 400; ++i)
            data += QStringLiteral("W").repeated(1 + i * 7 % 13) + QLatin1Char(' ');
        data += QStringLiteral("W").repeated(200); // and a word longer than a row
        for (const int width : {320, 640, 200, 900}) {
            window->resize(width, 240);
            QVERIFY(QTest::qWaitFor([&] { return window->width() == width; }));
            window->mem->clear();
            window->BarcodeRead(data.toStdString(), 64);
            const QTextBlock block = window->mem->document()->firstBlock();
            RowStarts(block);
            const QTextLayout* layout = block.layout();
            // Needs at least two hung rows, since the first has no indent that could push it over
            // the edge.
            QVERIFY(layout->lineCount() > 2);
            const int right = window->mem->viewport()->width();
            int glyphs = 0;
            for (int i = 0; i < layout->lineCount(); ++i) {
                for (QGlyphRun run : layout->lineAt(i).glyphRuns()) {
                    run.setBoundingRect(QRectF()); // the glyphs' ink
                    // The left side is checked as well, so that a row cannot pass by being moved
                    // out of view to the other side.
                    QVERIFY2(run.boundingRect().right() <= right && run.boundingRect().left() >= 0,
                             qPrintable(QStringLiteral("width %1, row %2 ends at %3 of %4")
                                            .arg(width)
                                            .arg(i)
                                            .arg(run.boundingRect().right())
                                            .arg(right)));
                    // Counted so that letters missing from the glyph runs cannot let the test pass
                    // unnoticed.
                    glyphs += int(run.glyphIndexes().size());
                }
            }
            // Every letter is among them (a row's closing blank is not).
            QVERIFY(glyphs >= int(block.text().size() - block.text().count(QLatin1Char(' '))));
        }
    }

    // Through the accessibility interface each character is where the log
    // draws it, as a magnifier or a screen reader that follows the text
    // needs: on its own row, also when the log has scrolled, and the
    // character at that point is the same one.
    void accessibleCharactersStandWhereTheyAreDrawn()
    {
        // Report 12 gets 150 characters of data and wraps, so the log holds hung rows as well as
        // single ones.
        for (int i = 0; i < 30; ++i)
            window->BarcodeRead((i == 12 ? QByteArray("word ").repeated(30) : QByteArray::number(i)).toStdString(), 64);
        QTextDocument* log = window->mem->document();
        RowStarts(log->lastBlock());
        // Once the log has scrolled, places in the document and places in the viewport differ, and
        // code that mixes them up would show it.
        QVERIFY(window->mem->verticalScrollBar()->value() > 0); // scrolled to the end
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window->mem);
        QVERIFY(accessible && accessible->textInterface());
        QAccessibleTextInterface* text = accessible->textInterface();
        // The document counts the separator at its very end as a character; the accessible text
        // does not.
        QCOMPARE(text->characterCount(), log->characterCount() - 1);
        // Accessibility works in screen coordinates, so the viewport and the cursor's places are
        // mapped to the screen before they are compared.
        const QRect viewport(window->mem->viewport()->mapToGlobal(QPoint(0, 0)), window->mem->viewport()->size());
        int seen = 0;
        for (QTextBlock block = log->firstBlock(); block.isValid(); block = block.next()) {
            for (const int row : RowStarts(block)) {
                // The start of a row is where a wrong row would show; two characters on, the place
                // within the row is tested too.
                for (const int at : {row, row + 2}) {
                    const QRect drawn(window->mem->viewport()->mapToGlobal(CursorAt(at).topLeft()),
                                      CursorAt(at).size());
                    // Characters scrolled out of view are passed over; the count at the end makes
                    // sure that enough were left to judge.
                    if (!viewport.contains(drawn))
                        continue;
                    const QRect rect = text->characterRect(at);
                    const QString where = QStringLiteral("character %1 at %2,%3, drawn at %4,%5")
                                              .arg(at)
                                              .arg(rect.x())
                                              .arg(rect.y())
                                              .arg(drawn.x())
                                              .arg(drawn.y());
                    QVERIFY2(rect.top() == drawn.top() && rect.height() == drawn.height(), qPrintable(where));
                    // One pixel is allowed for rounding. The width is not compared with the drawn
                    // one, which is a caret's, but has to be that of a real character.
                    QVERIFY2(std::abs(rect.left() - drawn.left()) <= 1 && rect.width() > 2, qPrintable(where));
                    // The way back: the middle of the character's rectangle has to lead to the
                    // same position.
                    QVERIFY2(text->offsetAtPoint(rect.center()) == at, qPrintable(where));
                    ++seen;
                }
            }
        }
        QVERIFY(seen > 10);
    }

    void copyGivesTheReportsOneALine()
    {
        // 400 characters of data wrap over several rows, and none of those row breaks may turn up
        // in the copied text.
        const QString longOne = QStringLiteral("Barcode Read: QR-Code ") + QStringLiteral("word ").repeated(80);
        window->ReportMessage(QStringLiteral("E: first"));
        window->ReportMessage(longOne);
        window->ReportMessage(QStringLiteral("ZBar End."));
        window->mem->setFocus();
        QTest::keyClick(window->mem, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window->mem, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("E: first\n") + longOne + QStringLiteral("\nZBar End."));
    }

    void aLongStatusEndsInAnEllipsis()
    {
        auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
        // Far wider than the panel; the "END" marks the part that must have been cut off.
        const QString message = QStringLiteral("Barcode Read: QR-Code ") +
                                QStringLiteral("\u65E5\u672C\u8A9E ").repeated(60) + QStringLiteral("END");
        window->ReportMessage(message);
        QCoreApplication::processEvents();
        // The text stays whole, for the log and a screen reader.
        QCOMPARE(window->StatusText(), message);
        QCOMPARE(window->mem->toPlainText(), message);
        // Taken while the panel still holds the whole message, as setText below replaces it.
        const QImage shown = panel->grab().toImage();
        // What is painted is the start of the text and "…", whole glyphs.
        const QString cut = TStatusPanel::Shown(message, panel->fontMetrics(), panel->contentsRect().width());
        QVERIFY(cut.endsWith(QChar(0x2026)));
        // The prefix alone has 22 characters, so this rules out a text cut down to next to
        // nothing.
        QVERIFY(cut.size() > 20);
        // Without its last character, the "…", the cut text must be an unchanged beginning of the
        // message.
        QVERIFY(message.startsWith(cut.chopped(1)));
        QVERIFY(panel->fontMetrics().horizontalAdvance(cut) <= panel->contentsRect().width());
        panel->setText(cut);
        // The panel is given the cut text, which fits, and must look exactly as it did when it cut
        // the message itself.
        QCOMPARE(shown, panel->grab().toImage());
        // A text that fits is shown whole.
        window->ReportMessage(QStringLiteral("ZBar End."));
        QCOMPARE(TStatusPanel::Shown(QStringLiteral("ZBar End."), panel->fontMetrics(), panel->contentsRect().width()),
                 QStringLiteral("ZBar End."));
    }

    void rightToLeftRunsAreIsolated_data()
    {
        QTest::addColumn<QString>("text");
        // The number of UTF-16 units kept before the "…", or -1 for a text that is not cut.
        QTest::addColumn<int>("cut");
        QTest::addColumn<QString>("shown");
        // U+2067 opens a right-to-left isolate and U+2069 closes it; the text between them cannot
        // reorder what stands outside.
        const QString rli(QChar(0x2067));
        const QString pdi(QChar(0x2069));
        const QString dots(QChar(0x2026));
        const QString ab = QStringLiteral("\u05D0\u05D1");
        const QString cd = QStringLiteral("\u05D2\u05D3");
        const QString amount = QStringLiteral("\u0627\u0644\u0645\u0628\u0644\u063A");
        QTest::newRow("Latin") << QStringLiteral("QR-Code 123") << -1 << QStringLiteral("QR-Code 123");
        // A run ends with its last right-to-left letter, so the blank and the number behind it
        // stay outside and keep their place.
        QTest::newRow("number after") << ab + QStringLiteral(" 123") << -1 << rli + ab + pdi + QStringLiteral(" 123");
        QTest::newRow("number before") << QStringLiteral("123 ") + ab << -1 << QStringLiteral("123 ") + rli + ab + pdi;
        // A number between two right-to-left words belongs to their run; the isolate closes only
        // after the second word.
        QTest::newRow("number inside") << ab + QStringLiteral(" 123 ") + cd + QStringLiteral(" x") << -1
                                       << rli + ab + QStringLiteral(" 123 ") + cd + pdi + QStringLiteral(" x");
        QTest::newRow("Arabic sum") << amount + QStringLiteral(" 500 - 20") << -1
                                    << rli + amount + pdi + QStringLiteral(" 500 - 20");
        // A Latin letter in between ends the run, and each word gets an isolate of its own.
        QTest::newRow("two runs") << ab + QStringLiteral(" x ") + cd << -1
                                  << rli + ab + pdi + QStringLiteral(" x ") + rli + cd + pdi;
        // These letters take two UTF-16 units each; the isolate has to go round whole pairs.
        QTest::newRow("astral") << QStringLiteral("a \U00010900\U00010901 b") << -1
                                << QStringLiteral("a ") + rli + QStringLiteral("\U00010900\U00010901") + pdi +
                                       QStringLiteral(" b");
        QTest::newRow("cut in Latin") << QStringLiteral("abc ") + ab << 2 << QStringLiteral("ab") + dots;
        // Four units of Latin and one Hebrew letter are kept. The cut falls inside the run, so the
        // "…" goes inside the isolate, before it is closed.
        QTest::newRow("cut in a run") << QStringLiteral("abc ") + ab + cd << 5
                                      << QStringLiteral("abc ") + rli + ab.left(1) + dots + pdi;
        // Three units keep the word and its blank. In the whole text the run goes on past the cut,
        // so the blank and the "…" count as part of it.
        QTest::newRow("cut before its blank")
            << ab + QStringLiteral(" ") + cd << 3 << rli + ab + QStringLiteral(" ") + dots + pdi;
        // Here the run ends just where the cut is, so the isolate is closed first and the "…"
        // stands outside.
        QTest::newRow("cut at a run's end") << ab + QStringLiteral(" x") << 2 << rli + ab + pdi + dots;
        // A cut at the very end of the text removes nothing, so no "…" is added.
        QTest::newRow("not cut") << ab << 2 << rli + ab + pdi;
    }

    void rightToLeftRunsAreIsolated()
    {
        QFETCH(QString, text);
        QFETCH(int, cut);
        QFETCH(QString, shown);
        QCOMPARE(IsolateRightToLeft(text, cut), shown);
    }

    // Judged by what the status bar draws: numbers keep their place beside
    // a right-to-left word, and the "…" of cut Hebrew stands where it is
    // cut, beside the prefix, not at the far right.
    void rightToLeftInTheStatusBar()
    {
        auto* panel = window->stBar->findChild<QLabel*>(QStringLiteral("stBarPanel0"));
        const QString prefix = QStringLiteral("Barcode Read: QR-Code ");
        const QString ab = QStringLiteral("\u05D0\u05D1");
        // Sends the text the usual way, through ReportMessage, and returns the panel's picture of
        // it.
        const auto drawn = [&](const QString& text) {
            window->ReportMessage(text);
            return panel->grab().toImage();
        };
        const QImage after = drawn(prefix + ab + QStringLiteral(" 123"));
        // By the bidirectional rules a number after a Hebrew word joins its run and is drawn to
        // the left of it, so without isolates both texts would look the same.
        QVERIFY(after != drawn(prefix + QStringLiteral("123 ") + ab));
        // Isolated as drawn only: a screen reader reads the status text.
        QCOMPARE(QAccessible::queryAccessibleInterface(panel)->text(QAccessible::Name),
                 prefix + QStringLiteral("123 ") + ab);

        const QString hebrew = QStringLiteral("\u05E9\u05DC\u05D5\u05DD ").repeated(40);
        const QImage whole = drawn(prefix + hebrew);
        const QString cut = TStatusPanel::Shown(prefix + hebrew, panel->fontMetrics(), panel->contentsRect().width());
        // Shows that the text was really cut, even though isolates and the "…" add characters of
        // their own.
        QVERIFY(cut.size() < prefix.size() + hebrew.size());
        // The cut text already has its isolates and fits, so drawing it must give the picture of
        // the long one.
        panel->setText(cut);
        QCOMPARE(panel->grab().toImage(), whole); // what the panel draws
        // The "…" stands where the text is laid out right after the prefix.
        QTextLayout layout(cut, panel->font());
        QTextOption option;
        // Set outright, so that the base direction is left to right and the prefix begins at x =
        // 0.
        option.setTextDirection(Qt::LeftToRight);
        layout.setTextOption(option);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const int dots = int(cut.indexOf(QChar(0x2026)));
        QVERIFY(dots > 0);
        // Asks for the glyphs of the one character at dots, to get the place of the "…" alone.
        const QList<QGlyphRun> glyphs = layout.glyphRuns(dots, 1);
        QVERIFY(!glyphs.isEmpty() && !glyphs.front().positions().isEmpty());
        const qreal left = glyphs.front().positions().front().x();
        // As the last character of a right-to-left run the "…" is drawn leftmost, so it should
        // begin where the prefix ends, give or take a pixel.
        QVERIFY2(std::abs(left - panel->fontMetrics().horizontalAdvance(prefix)) <= 1,
                 qPrintable(QStringLiteral("the ellipsis at %1").arg(left)));
    }

    void markupInDataIsShownAsText()
    {
#ifndef _WIN32
        // A picture naming a FIFO would block the main thread in open():
        // a writer that finds a reader there tells, and lets it go.
        const QByteArray fifo = QDir::temp().filePath(QStringLiteral("testzbar-fifo-%1").arg(getpid())).toLocal8Bit();
        ::unlink(fifo.constData());
        // The process id in the name keeps test runs going on at the same time from sharing a
        // FIFO.
        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        std::atomic<bool> done{false};
        std::atomic<int> opened{0};
        std::thread writer([&] {
            while (!done) {
                // With O_NONBLOCK, opening a FIFO for writing fails while nobody has it open for
                // reading, so a valid descriptor means that something opened the picture.
                const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ++opened;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // Runs on an early return from a failed check too: destroying a thread that is not joined
        // ends the program. The flag is set before join(), which would otherwise wait forever for
        // the loop.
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
            // One image with one code for each text, followed by a wait result of 0, so that the
            // three are reported one after the other.
            ScriptImage({{64, data, 0}});
            standin->pushWait(0);
        }
        standin->pushWait(113);
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([] { return LogLines().size() == 3; }, 5000));
        QVERIFY(WaitForScansToEnd());
        // Layout and painting run from posted events, so a widget that took the text for markup
        // gets its chance to open the picture before the count is read.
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
        // The status bar has moved on to "ZBar End.", so the text is put back to be measured.
        panel->setText(QString::fromStdString("Barcode Read: QR-Code " + bold));
        // Rendered markup would leave out the tags and come out narrower than the text written in
        // full.
        QVERIFY(panel->sizeHint().width() >= panel->fontMetrics().horizontalAdvance(panel->text()));
    }

    void aWorkerThatCannotBeMadeLeavesNoStartText()
    {
#if defined(_WIN32)
        QSKIP("the address space is limited only on POSIX here");
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("the sanitizers' allocators map memory of their own at any time");
#else
        // Address space for small allocations but not for the worker's
        // 4 MiB stack: its thread cannot be made (with glibc's cache of
        // stacks off, see CMakeLists.txt, or an ended scan's is reused).
        rlimit before{};
        QVERIFY(getrlimit(RLIMIT_AS, &before) == 0);
        QStringList shown;
        // The limit is lifted first, since keeping the message needs memory. The handler refers to
        // locals of this test, so it must be taken off before they go.
        platform::TApplication::SetErrorBox([&](const QString& message) {
            setrlimit(RLIMIT_AS, &before);
            shown << message;
            return true; // Continue
        });
        // Puts back both the limit and the error box if a check below leaves the test early.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_AS, &before);
            platform::TApplication::SetErrorBox(nullptr);
        });
        // The soft limit alone is lowered. The hard one stays, as a process without privileges
        // could not raise it again.
        rlimit tight = before;
        // What is in use now plus 1 MiB: room for the handler's own objects, but too little for a
        // stack of 4 MiB.
        tight.rlim_cur = VmSizeBytes() + (1u << 20);
        QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
        // The click handler is called through CallHandler, so that its failure ends up in the
        // error box and not in the test.
        platform::CallHandler([] { Form1->btnStartClick(Form1->btnStart); });
        // Lifted again before the checks, which allocate strings of their own.
        setrlimit(RLIMIT_AS, &before);

        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].startsWith(QStringLiteral("Thread creation error: ")), qPrintable(shown[0]));
        // The box shows the bare message; status and log carry the same words behind "E: ".
        const std::string line = "E: " + shown[0].toStdString();
        QCOMPARE(Status(), line);
        QCOMPARE(LogLines(), (Lines{line}));
        // The failed start leaves neither a thread object nor a count of a running one behind.
        QCOMPARE(ZBarThread, nullptr);
        QCOMPARE(platform::TThread::RunningCount(), std::size_t(0));
#endif
    }

    void theStartTextStandsUntilTheFirstReport()
    {
        // Nothing has been queued for this scan yet, so it has no report to make and the start
        // text can be looked at in peace.
        QTest::mouseClick(Form1->btnStart, Qt::LeftButton);
        QCOMPARE(Status(), std::string("ZBar Start ... "));
        // The start text goes to the status bar alone and leaves no line in the log.
        QVERIFY(LogLines().empty());
        QVERIFY(ZBarThread != nullptr);
        // Queued only now, after the start text has been checked; this lets the scan end and its
        // report take the text's place.
        standin->pushWait(113);
        QVERIFY(QTest::qWaitFor([] { return Status() == "ZBar End."; }, 5000));
    }
};

TESTZBAR_TEST_MAIN(tst_TForm1)

#include "tst_TForm1.moc"
