// The text rule: what each kind of outside text shows as, with fonts that
// draw everything or not the control pictures; that every shown row gives
// back its bytes; and what the real fonts are found to draw.

#include "ShownNotation.h"
#include "app/VisibleText.h"

#include <QApplication>
#include <QTest>

#include <random>
#include <set>
#include <string>

namespace {

// Draws every code point but those it is told.
class TFakeGlyphs : public TGlyphCheck {
public:
    explicit TFakeGlyphs(std::set<char32_t> missing = {}) : FMissing(std::move(missing)) {}
    // A code point counts as drawn unless it is in the set or in the range; the two add up.
    bool Draws(char32_t u) const override { return !FMissing.count(u) && !(u >= FFirstMissing && u <= FLastMissing); }
    // Sets the one range of missing code points, both ends included. A second call replaces the
    // first, while the set given to the constructor stays in force.
    TFakeGlyphs& Without(char32_t first, char32_t last)
    {
        FFirstMissing = first;
        FLastMissing = last;
        return *this;
    }

private:
    std::set<char32_t> FMissing;
    // First above last makes the range empty: no code point is at least 1 and at most 0, so the
    // range hides nothing until Without is called.
    char32_t FFirstMissing = 1, FLastMissing = 0;
};

using shown::AppendUtf8;
using shown::Decode;

// The caller writes the digits as they will be shown, in upper case and padded to four: U+0085 is
// passed as "0085", while "1FFFF" keeps its five.
QString Mark(const char* hex) { return QStringLiteral("\u27E8U+") + QLatin1String(hex) + QStringLiteral("\u27E9"); }
// For a byte that is not part of valid UTF-8. The 0x keeps the byte FF apart from the code point
// U+00FF, so a row can be turned back into its exact bytes.
QString ByteMark(const char* hex) { return QStringLiteral("\u27E80x") + QLatin1String(hex) + QStringLiteral("\u27E9"); }

// Hostile data that the rule must keep apart, for the table and the round trip.
struct TCase {
    const char* name;
    QByteArray data;
    QString shown;
};

// In the row of invalid UTF-8 each bad byte gets its own mark: C0 AF is an overlong form, ED A0 80
// a surrogate, F4 90 80 80 lies above U+10FFFF and E2 82 is cut short. A joiner stays between two
// letters of a script that uses it, as in U+0645 U+200C U+0645, and is marked between Latin
// letters or where no letter follows.
const QList<TCase>& Cases()
{
    // Literals are split after a hex escape when the next character is a hex digit: the B of
    // Barcode would otherwise be read as part of \x90. Data holding a NUL is given its length, as
    // QByteArray would stop there. A control below 0x20 is shown as the picture at 0x2400 plus its
    // code, so line feed 0x0A becomes U+240A; DEL becomes U+2421. Such pictures and the opening
    // bracket are marked when the data itself holds them, since they would read as notation.
    static const QList<TCase> cases{
        // Qt's frame markers would start a line of their own.
        {"U+FDD0 frame marker",
         QByteArray("ok\xef\xb7\x90"
                    "Barcode Read: EAN-13 4006381333931"),
         QStringLiteral("ok") + Mark("FDD0") + QStringLiteral("Barcode Read: EAN-13 4006381333931")},
        {"U+FDD1 frame marker",
         QByteArray("\xef\xb7\x91"
                    "E: Webcam nicht gefunden oder angeschlossen!"),
         Mark("FDD1") + QStringLiteral("E: Webcam nicht gefunden oder angeschlossen!")},
        {"noncharacters", QByteArray("\xef\xbf\xbe\xef\xbf\xbf\xf0\x9f\xbf\xbf\xf4\x8f\xbf\xbf"),
         Mark("FFFE") + Mark("FFFF") + Mark("1FFFF") + Mark("10FFFF")},
        // Draw as nothing, none of them a format character.
        {"default ignorables",
         QByteArray("pay\xcd\x8fpal\xe1\x85\x9f\xe1\x85\xa0\xe1\x9e\xb4\xe1\xa0\x8b\xe2\x81\xa5\xe3\x85\xa4"
                    "\xef\xbe\xa0\xef\xbf\xb0\xf3\xa0\x80\x80\xf3\xa0\xbf\xbf"),
         QStringLiteral("pay") + Mark("034F") + QStringLiteral("pal") + Mark("115F") + Mark("1160") + Mark("17B4") +
             Mark("180B") + Mark("2065") + Mark("3164") + Mark("FFA0") + Mark("FFF0") + Mark("E0000") + Mark("E0FFF")},
        {"variation selectors after a letter",
         QByteArray("a\xef\xb8\x80"
                    "b\xef\xb8\x8f"
                    "c\xf3\xa0\x84\x80"),
         QStringLiteral("a") + Mark("FE00") + QStringLiteral("b") + Mark("FE0F") + QStringLiteral("c") + Mark("E0100")},
        {"object replacement, private use, unassigned", QByteArray("\xef\xbf\xbc\xee\x80\x80\xcd\xb8\xf3\xb0\x80\x80"),
         Mark("FFFC") + Mark("E000") + Mark("0378") + Mark("F0000")},
        {"BOM at the start",
         QByteArray("\xef\xbb\xbf"
                    "abc"),
         Mark("FEFF") + QStringLiteral("abc")},
        {"emoji and their selectors stay",
         QByteArray("\xe2\x9d\xa4\xef\xb8\x8f \xe2\x9d\xa4\xef\xb8\x8e 1\xef\xb8\x8f\xe2\x83\xa3"),
         QStringLiteral("\u2764\uFE0F \u2764\uFE0E 1\uFE0F\u20E3")},
        {"an emoji ZWJ sequence stays", QByteArray("\xf0\x9f\x91\xa8\xf0\x9f\x8f\xbd\xe2\x80\x8d\xf0\x9f\x92\xbb"),
         QStringLiteral("\U0001F468\U0001F3FD\u200D\U0001F4BB")},
        {"joiners in scripts that use them stay",
         QByteArray("\xd9\x85\xe2\x80\x8c\xd9\x85 \xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7"),
         QStringLiteral("\u0645\u200C\u0645 \u0915\u094D\u200D\u0937")},
        {"joiners that join nothing",
         QByteArray("pay\xe2\x80\x8dpal\xe2\x80\x8c"
                    "com \xe2\x80\x8d"
                    "a \xd9\x85\xe2\x80\x8c"),
         QStringLiteral("pay") + Mark("200D") + QStringLiteral("pal") + Mark("200C") + QStringLiteral("com ") +
             Mark("200D") + QStringLiteral("a \u0645") + Mark("200C")},
        {"NUL", QByteArray("AB\0CD", 5), QStringLiteral("AB\u2400CD")},
        {"NUL first", QByteArray("\0\0x", 3), QStringLiteral("\u2400\u2400x")},
        {"TAB is data", QByteArray("WIFI:S:a\tb;;"), QStringLiteral("WIFI:S:a\u2409b;;")},
        {"line breaks", QByteArray("BEGIN:VCARD\r\nEND\x0b\x0c\x1b[2J\x7f"),
         QStringLiteral("BEGIN:VCARD\u240D\u240AEND\u240B\u240C\u241B[2J\u2421")},
        {"NEL and the Unicode separators",
         QByteArray("a\xc2\x85"
                    "b\xe2\x80\xa8"
                    "c\xe2\x80\xa9"),
         QStringLiteral("a") + Mark("0085") + QStringLiteral("b") + Mark("2028") + QStringLiteral("c") + Mark("2029")},
        {"C1 controls",
         QByteArray("\xc2\x80\xc2\x9b"
                    "2J"),
         Mark("0080") + Mark("009B") + QStringLiteral("2J")},
        {"format characters", QByteArray("\xe2\x80\xae!E\xe2\x81\xa6\xe2\x80\x8b\xc2\xad\xd8\x9c\xf3\xa0\x81\x81"),
         Mark("202E") + QStringLiteral("!E") + Mark("2066") + Mark("200B") + Mark("00AD") + Mark("061C") +
             Mark("E0041")},
        // The notation in the data is itself marked.
        {"a typed mark", QByteArray("\xe2\x9f\xa8U+200B\xe2\x9f\xa9"), Mark("27E8") + QStringLiteral("U+200B\u27E9")},
        {"typed control pictures", QByteArray("\xe2\x90\x8a\xe2\x90\x80\xe2\x90\xa4\xe2\x90\xa1"),
         Mark("240A") + Mark("2400") + Mark("2424") + Mark("2421")},
        {"invalid UTF-8, byte by byte",
         QByteArray("a\xff"
                    "b\xc3"
                    "c\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xe2\x82"),
         QStringLiteral("a") + ByteMark("FF") + QStringLiteral("b") + ByteMark("C3") + QStringLiteral("c") +
             ByteMark("C0") + ByteMark("AF") + ByteMark("ED") + ByteMark("A0") + ByteMark("80") + ByteMark("F4") +
             ByteMark("90") + ByteMark("80") + ByteMark("80") + ByteMark("E2") + ByteMark("82")},
        {"a real replacement character stays",
         QByteArray("a\xef\xbf\xbd"
                    "b"),
         QStringLiteral("a\uFFFDb")},
        {"a combining mark first",
         QByteArray("\xcc\x81"
                    "e\xcc\x81"),
         Mark("0301") + QStringLiteral("e\u0301")},
        {"Hebrew, blanks and a no-break space stay", QByteArray("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d \xc2\xa0x"),
         QStringLiteral("\u05E9\u05DC\u05D5\u05DD \u00A0x")},
    };
    return cases;
}

// Takes the length along; built from the pointer alone, the string would end at the first NUL.
std::string Bytes(const QByteArray& data) { return std::string(data.constData(), std::size_t(data.size())); }

} // namespace

class tst_VisibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsEachKindAsTheNotationSays_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("shown");
        for (const TCase& c : Cases())
            QTest::newRow(c.name) << c.data << c.shown;
    }

    void showsEachKindAsTheNotationSays()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, shown);
        // The fake draws everything, so the result depends on the rule and not on this machine's
        // fonts.
        QCOMPARE(VisibleText(Bytes(data), TFakeGlyphs()), shown);
    }

    void whatNoFontDrawsIsAMark()
    {
        // No control pictures: each control is then its mark.
        TFakeGlyphs noPictures;
        noPictures.Without(0x2400, 0x243F);
        // The length 5 is needed to get past the NUL in the middle.
        QCOMPARE(VisibleText(std::string("a\n\0\t\x7f", 5), noPictures),
                 QStringLiteral("a") + Mark("000A") + Mark("0000") + Mark("0009") + Mark("007F"));
        // A letter, a combining mark, an emoji, a joined letter that no font has.
        const TFakeGlyphs missing({0x10400, 0x0301, 0x1F468, 0x0937});
        // A joiner needs a drawn neighbour on both sides. With U+1F468 missing, the U+200D after
        // it is marked though U+1F4BB is drawn; with U+0937 missing, the U+200D before it is
        // marked though U+0915 and U+094D stay. The missing U+0301 is marked while its base e
        // stays.
        QCOMPARE(VisibleText("\xf0\x90\x90\x80"
                             "e\xcc\x81\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x92\xbb"
                             "\xe0\xa4\x95\xe0\xa5\x8d\xe2\x80\x8d\xe0\xa4\xb7",
                             missing),
                 Mark("10400") + QStringLiteral("e") + Mark("0301") + Mark("1F468") + Mark("200D") +
                     QStringLiteral("\U0001F4BB\u0915\u094D") + Mark("200D") + Mark("0937"));
    }

    void everyRowGivesBackItsBytes()
    {
        // The hostile cases and random data made of their pieces and of
        // arbitrary bytes, with every font, with none of the pictures, and
        // with the real fonts.
        std::vector<std::string> inputs;
        for (const TCase& c : Cases())
            inputs.push_back(Bytes(c.data));
        // The seed is fixed and the standard lays down the sequence of mt19937, so a failing input
        // comes back on the next run.
        std::mt19937 random(21);
        for (int n = 0; n < 3000; ++n) {
            std::string s;
            const int parts = int(random() % 8);
            for (int p = 0; p < parts; ++p) {
                // About a third of the parts are whole cases; the rest split evenly between single
                // bytes and code points. The index stays below Cases().size(), so it picks from
                // the cases pushed first and never a random string made earlier, which keeps the
                // inputs from growing.
                if (random() % 3 == 0)
                    s += inputs[random() % Cases().size()];
                else if (random() % 2 == 0)
                    s += char(random() % 256);
                else
                    AppendUtf8(s, char32_t(random() % 0x110000));
            }
            inputs.push_back(s);
        }
        TFakeGlyphs noPictures;
        noPictures.Without(0x2400, 0x243F);
        const TFakeGlyphs all;
        // A braced list in a range-for needs one element type, and these pointers differ in
        // theirs; hence the casts to the base class.
        for (const TGlyphCheck* glyphs :
             {static_cast<const TGlyphCheck*>(&all), static_cast<const TGlyphCheck*>(&noPictures), &WindowGlyphs()}) {
            for (const std::string& input : inputs) {
                const QString shown = VisibleText(input, *glyphs);
                std::string back;
                QVERIFY2(Decode(shown, back), qPrintable(shown));
                // Two different inputs shown alike could not both come back, so this fails as soon
                // as the notation turns ambiguous for any input tried.
                QVERIFY2(back == input, qPrintable(shown));
            }
        }
    }

    void theFontsAreAskedWhatTheyDraw()
    {
        // Which scripts are drawn depends on the machine, so that is printed and not checked. The
        // checks cover the brackets the marks rely on and code points that must count as not
        // drawn.
        const TGlyphCheck& glyphs = WindowGlyphs();
        // What this system's fonts draw, for the record.
        qInfo("fonts: %s; control pictures %s, CJK %s, Devanagari %s; Vietnamese capitals show as %s",
              qPrintable(QApplication::font().family()), glyphs.Draws(0x240A) ? "drawn" : "not drawn",
              glyphs.Draws(0x65E5) ? "drawn" : "not drawn", glyphs.Draws(0x0937) ? "drawn" : "not drawn",
              VisibleText("A\xcc\x82\xcc\x81 O\xcc\x82\xcc\x83").contains(QChar(0x27E8)) ? "marks" : "themselves");
        QVERIFY(glyphs.Draws(U'a'));
        QVERIFY(glyphs.Draws(0x27E8) && glyphs.Draws(0x27E9)); // the marks' own brackets
        QVERIFY(!glyphs.Draws(0x0378));                        // unassigned: the missing-glyph box
        QVERIFY(!glyphs.Draws(0x10FFFD));
        QVERIFY(!glyphs.Draws(U' ')); // no ink: the rule keeps blanks by their category
        // A blank that is no blank: the braille pattern without dots.
        QVERIFY(!glyphs.Draws(0x2800));
        const TFontGlyphs alone({QApplication::font()});
        QCOMPARE(alone.Draws(0x2800), false);
        // U+2800 is a symbol by category, not a blank, and it leaves no ink. So it becomes a mark,
        // where a space or U+00A0 stays as it is.
        QCOMPARE(VisibleText("a\xe2\xa0\x80"
                             "b"),
                 QStringLiteral("a") + Mark("2800") + QStringLiteral("b"));
    }
};

// QTEST_MAIN creates the application object that QApplication::font() and the font checks need.
QTEST_MAIN(tst_VisibleText)
#include "tst_VisibleText.moc"
