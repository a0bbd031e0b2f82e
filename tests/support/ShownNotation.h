#pragma once
// The notation of a shown row read back, as a reader of the row would: a
// control picture is its control, a mark its code point ("⟨U+202E⟩") or its
// byte ("⟨0xC3⟩"), anything else itself. Written apart from the program's
// rule, so that a test can map every row back to the exact bytes.

#include <QList>
#include <QString>

#include <string>

namespace shown {

inline void AppendUtf8(std::string& out, char32_t u)
{
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

// The bytes that a shown row stands for; false for a row that the
// notation cannot have made (a picture of no control, a mark that is none).
inline bool Decode(const QString& row, std::string& bytes)
{
    bytes.clear();
    const QList<uint> text = row.toUcs4();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char32_t u = text[i];
        if (u >= 0x2400 && u <= 0x241F) {
            bytes += char(u - 0x2400);
        } else if (u == 0x2421) {
            bytes += char(0x7F);
        } else if (u >= 0x2420 && u <= 0x243F) {
            return false;
        } else if (u == 0x27E8) {
            qsizetype end = i + 1;
            while (end < text.size() && text[end] != 0x27E9)
                ++end;
            if (end == text.size())
                return false;
            QString inner;
            for (qsizetype k = i + 1; k < end; ++k)
                inner += QChar(char16_t(text[k] < 0x10000 ? text[k] : 0xFFFD));
            const QString hex = inner.mid(2);
            bool ok = false;
            const uint v = hex.toUInt(&ok, 16);
            if (!ok || hex != hex.toUpper())
                return false;
            if (inner.startsWith(QLatin1String("U+")) && hex.size() >= 4 && hex.size() <= 6 &&
                (hex.size() == 4 || hex[0] != QLatin1Char('0'))) {
                if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                    return false;
                AppendUtf8(bytes, v);
            } else if (inner.startsWith(QLatin1String("0x")) && hex.size() == 2 && v >= 0x80) {
                bytes += char(v);
            } else {
                return false;
            }
            i = end;
        } else {
            AppendUtf8(bytes, u);
        }
    }
    return true;
}

} // namespace shown
