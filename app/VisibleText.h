#pragma once
// What the window shows of outside text: barcode data, the library's texts
// and system messages. They are plain text, never interpreted, and nothing
// in them may forge, reorder or hide what a person reads.

#include <QFont>
#include <QList>
#include <QString>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Whether the fonts that show a text draw a code point with ink.
class TGlyphCheck {
public:
    virtual ~TGlyphCheck() = default;
    virtual bool Draws(char32_t u) const = 0;
};

// The answer of the fonts themselves: a glyph of its own in every one of
// them, after the toolkit's fallback to other fonts, with ink. Asked of the
// shaped glyphs of the code point alone, and remembered.
class TFontGlyphs final : public TGlyphCheck {
public:
    explicit TFontGlyphs(QList<QFont> fonts);

    bool Draws(char32_t u) const override;

private:
    bool Shape(char32_t u) const;

    QList<QFont> FFonts;
    mutable std::mutex FLock;
    // For each code point: 0 not asked yet, 1 drawn, 2 not. Made whole at
    // the first question: it never grows after.
    mutable std::vector<uint8_t> FKnown;
};

// The fonts of the window's log and status bar, as the application has them.
const TGlyphCheck& WindowGlyphs();

// Outside text as one visible row that gives back its bytes exactly:
// - a C0 control (TAB among them) or DEL becomes its control picture
//   (U+2400 + code, DEL U+2421) where the fonts draw it, else its mark;
// - a mark names what is not shown as itself: "⟨U+202E⟩" for a code point,
//   "⟨0xC3⟩" for a byte that is not part of valid UTF-8. Marked are every
//   other control, format character, default-ignorable code point,
//   noncharacter, unassigned or private-use code point, U+FFFC, line and
//   paragraph separators, a combining mark at the very start, a code point
//   that the fonts do not draw or draw without ink (but blanks), and the
//   notation's own characters when they stand in the data: "⟨" and the
//   control pictures U+2400-U+243F;
// - the joiners U+200C and U+200D stay between letters of a script that
//   uses them and (U+200D) inside an emoji sequence, and a variation
//   selector stays after an emoji; elsewhere each is marked.
QString VisibleText(const std::string& bytes, const TGlyphCheck& glyphs);
QString VisibleText(const std::string& bytes);
