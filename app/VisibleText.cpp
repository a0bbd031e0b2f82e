// The rule by which outside text (barcode data, the library's and the
// system's messages) becomes what the window shows.

#include "VisibleText.h"

#include <QChar>

namespace {

QString FromUtf8(const std::string& text)
{
    // Invalid UTF-8 becomes U+FFFD rather than vanishing.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A format character or a C1 control that would act unseen: it reorders
// the row (the bidirectional controls), hides a difference (zero widths,
// tags, the soft hyphen) or means something to a terminal. The two joiners
// stay, as emoji and several scripts need them.
bool ActsUnseen(char32_t u)
{
    if (u < 0x80)
        return false;
    if (u <= 0x9f)
        return u != 0x85; // NEL has its own picture
    if (u == 0x200c || u == 0x200d)
        return false;
    return QChar::category(u) == QChar::Other_Format;
}

} // namespace

QString VisibleText(const std::string& bytes)
{
    const QString text = FromUtf8(bytes);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        qsizetype units = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            units = 2;
        }
        if (u < 0x20 && u != u'\t') {
            out += QChar(char16_t(0x2400 + u));
        } else if (u == 0x7f) {
            out += QChar(char16_t(0x2421));
        } else if (u == 0x85 || u == 0x2028 || u == 0x2029) {
            out += QChar(char16_t(0x2424));
        } else if (ActsUnseen(u)) {
            // One notation for all: the code point, between angle brackets.
            out += QChar(0x27E8);
            out += QStringLiteral("U+");
            out += QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0'));
            out += QChar(0x27E9);
        } else {
            out.append(text.constData() + i, units);
        }
        i += units - 1;
    }
    return out;
}
