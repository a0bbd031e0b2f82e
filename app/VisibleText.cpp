// The rule by which outside text (barcode data, the library's and the
// system's messages) becomes what the window shows.

#include "VisibleText.h"

#include <QApplication>
#include <QGlyphRun>
#include <QImage>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace {

struct TUnicodeRange {
    char32_t first;
    uint8_t props;
};

#include "UnicodeTables.inc"

// The properties of app/make-unicode-tables.py.
enum : uint8_t {
    kHidden = 1,
    kCombining = 2,
    kEmoji = 4,
    kPictographic = 8,
    kEmojiModifier = 16,
    kBlank = 32,
    kSelector = 64,
    kJoinable = 128,
};

uint8_t Props(char32_t u)
{
    const auto next = std::upper_bound(std::begin(kUnicodeRanges), std::end(kUnicodeRanges), u,
                                       [](char32_t v, const TUnicodeRange& r) { return v < r.first; });
    return std::prev(next)->props;
}

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kMarkOpen = 0x27E8;
constexpr char32_t kMarkClose = 0x27E9;
constexpr char32_t kPictures = 0x2400;
constexpr char32_t kPicturesEnd = 0x243F; // the block, its unassigned end included
constexpr char32_t kDelPicture = 0x2421;
// A byte that is no part of valid UTF-8, kept apart from every code point.
constexpr char32_t kInvalidByte = 0x80000000u;

// The code points of the text, each byte of invalid UTF-8 (an overlong form,
// a surrogate, a cut sequence) as kInvalidByte | byte. A leading byte order
// mark is a code point like any other.
std::vector<char32_t> Decode(const std::string& bytes)
{
    std::vector<char32_t> out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    auto cont = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < n && s[i] >= lo && s[i] <= hi;
    };
    for (std::size_t i = 0; i < n;) {
        const unsigned b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF && cont(i + 1)) {
            out.push_back(char32_t((b & 0x1F) << 6 | (s[i + 1] & 0x3F)));
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF && cont(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
                   cont(i + 2)) {
            out.push_back(char32_t((b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F)));
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4 && cont(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
                   cont(i + 2) && cont(i + 3)) {
            out.push_back(
                char32_t((b & 0x07) << 18 | (s[i + 1] & 0x3F) << 12 | (s[i + 2] & 0x3F) << 6 | (s[i + 3] & 0x3F)));
            i += 4;
        } else {
            out.push_back(kInvalidByte | b);
            ++i;
        }
    }
    return out;
}

void AppendCodePoint(QString& out, char32_t u)
{
    if (u < 0x10000) {
        out += QChar(char16_t(u));
    } else {
        out += QChar(QChar::highSurrogate(u));
        out += QChar(QChar::lowSurrogate(u));
    }
}

void AppendHex(QString& out, uint32_t value, int digits)
{
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    int shown = 8;
    while (shown > digits && (value >> ((shown - 1) * 4)) == 0)
        --shown;
    for (int d = shown - 1; d >= 0; --d)
        out += QChar(kHex[(value >> (d * 4)) & 0xF]);
}

// One notation for all: the code point, or the byte, between angle brackets.
void AppendMark(QString& out, char32_t u)
{
    out += QChar(char16_t(kMarkOpen));
    if (u & kInvalidByte) {
        out += QLatin1String("0x");
        AppendHex(out, u & 0xFF, 2);
    } else {
        out += QLatin1String("U+");
        AppendHex(out, u, 4);
    }
    out += QChar(char16_t(kMarkClose));
}

// Whether a code point, whatever stands around it, would be shown as
// itself: a letter or symbol that the fonts draw.
bool ShownAsItself(char32_t u, const TGlyphCheck& glyphs)
{
    if ((u & kInvalidByte) || u < 0x20 || u == 0x7F || u == kMarkOpen || (u >= kPictures && u <= kPicturesEnd))
        return false;
    const uint8_t props = Props(u);
    if (props & kHidden)
        return false;
    return (props & kBlank) || glyphs.Draws(u);
}

bool HasInk(const QRawFont& font, quint32 glyph)
{
    if (!font.pathForGlyph(glyph).isEmpty())
        return true;
    // A bitmap or colour glyph has no outline.
    const QImage image = font.alphaMapForGlyph(glyph, QRawFont::PixelAntialiasing);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0 || qGray(image.pixel(x, y)) != 0)
                return true;
    return false;
}

} // namespace

TFontGlyphs::TFontGlyphs(QList<QFont> fonts) : FFonts(std::move(fonts)) {}

bool TFontGlyphs::Draws(char32_t u) const
{
    // Without an application there is no font to ask.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return u > 0x20 && u < 0x7F;
    if (u > 0x10FFFF)
        return false;
    std::lock_guard<std::mutex> lock(FLock);
    if (FKnown.empty())
        FKnown.resize(0x110000);
    if (FKnown[u] == 0)
        FKnown[u] = Shape(u) ? 1 : 2;
    return FKnown[u] == 1;
}

bool TFontGlyphs::Shape(char32_t u) const
{
    const QString text = QString::fromUcs4(&u, 1);
    for (const QFont& font : FFonts) {
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        bool ink = false;
        for (const QGlyphRun& run : runs) {
            const QRawFont raw = run.rawFont();
            // Where no font has the script, the toolkit draws boxes from a
            // font of its own, which has no font tables.
            if (!raw.isValid() || raw.fontTable("head").isEmpty())
                return false;
            for (const quint32 glyph : run.glyphIndexes()) {
                // Glyph 0 is the font's missing-glyph box.
                if (glyph == 0)
                    return false;
                ink = ink || HasInk(raw, glyph);
            }
        }
        if (!ink)
            return false;
    }
    return true;
}

const TGlyphCheck& WindowGlyphs()
{
    // The log is a plain-text edit and the status panel takes the bar's font.
    static const TFontGlyphs glyphs = [] {
        QList<QFont> fonts{QApplication::font("QPlainTextEdit")};
        const QFont bar = QApplication::font("QStatusBar");
        if (!(bar == fonts.front()))
            fonts.append(bar);
        return TFontGlyphs(fonts);
    }();
    return glyphs;
}

QString VisibleText(const std::string& bytes) { return VisibleText(bytes, WindowGlyphs()); }

QString VisibleText(const std::string& bytes, const TGlyphCheck& glyphs)
{
    const std::vector<char32_t> text = Decode(bytes);
    QString out;
    out.reserve(qsizetype(text.size()) + 8);
    // What stood just before: shown as itself, with its properties; and
    // whether it ends an emoji that a ZWJ may join to the next.
    bool prevShown = false;
    uint8_t prevProps = 0;
    bool inEmoji = false;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const char32_t u = text[k];
        bool shown = false;
        uint8_t props = 0;
        if (u & kInvalidByte) {
            AppendMark(out, u);
        } else if (u < 0x20 || u == 0x7F) {
            const char32_t picture = u == 0x7F ? kDelPicture : kPictures + u;
            if (glyphs.Draws(picture))
                AppendCodePoint(out, picture);
            else
                AppendMark(out, u);
        } else if (u == kMarkOpen || (u >= kPictures && u <= kPicturesEnd)) {
            AppendMark(out, u);
        } else {
            props = Props(u);
            const bool hasNext = k + 1 < text.size();
            if (u == kZwnj || u == kZwj) {
                const char32_t next = hasNext ? text[k + 1] : 0;
                const uint8_t nextProps = hasNext && !(next & kInvalidByte) ? Props(next) : 0;
                // Between two letters of a script that needs it, or (ZWJ)
                // between the parts of an emoji sequence.
                shown = hasNext &&
                        ((prevShown && (prevProps & kJoinable) && (nextProps & kJoinable)) ||
                         (u == kZwj && inEmoji && (nextProps & kPictographic))) &&
                        ShownAsItself(next, glyphs);
            } else if (props & kSelector) {
                // The text or the emoji look of an emoji.
                shown = (u == 0xFE0E || u == 0xFE0F) && prevShown && (prevProps & kEmoji);
            } else if (props & kHidden) {
                shown = false;
            } else if (props & kCombining) {
                // At the start it would stand on the text before the data.
                shown = k > 0 && glyphs.Draws(u);
            } else {
                shown = (props & kBlank) || glyphs.Draws(u);
            }
            if (shown)
                AppendCodePoint(out, u);
            else
                AppendMark(out, u);
        }
        if (shown)
            inEmoji = (props & kPictographic) || (inEmoji && (props & (kEmojiModifier | kSelector)));
        else
            inEmoji = false;
        prevShown = shown;
        prevProps = props;
    }
    return out;
}
