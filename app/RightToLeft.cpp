// Right-to-left runs isolated for display.

#include "RightToLeft.h"

#include <algorithm>

namespace {

// Copies the text from left to right, wrapping one right-to-left run per round in isolation
// controls. Each round searches from i for the next run, copies what precedes it, then the run
// itself, and resumes behind it. The search may look past the cut, but nothing beyond it is
// copied.
constexpr char16_t kRli = 0x2067;
constexpr char16_t kPdi = 0x2069;
constexpr char16_t kEllipsis = 0x2026;

char32_t CodePointAt(QStringView text, qsizetype i)
{
    const char16_t u = text[i].unicode();
    if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate())
        return QChar::surrogateToUcs4(u, text[i + 1].unicode());
    return u;
}

bool IsRightToLeft(char32_t u)
{
    // Arabic letters have a direction class of their own, AL. Digits are in neither class, so they
    // cannot start a run or extend its end.
    const QChar::Direction direction = QChar::direction(u);
    return direction == QChar::DirR || direction == QChar::DirAL;
}

} // namespace

QString IsolateRightToLeft(QStringView text, qsizetype cut)
{
    const qsizetype end = cut < 0 ? text.size() : std::min(cut, text.size());
    QString out;
    out.reserve(end + 8);
    bool marked = false;
    qsizetype i = 0;
    while (i < end) {
        // The next run: its first and last right-to-left letter, in the
        // whole text, so that a cut knows whether it splits a run.
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype j = i; j < text.size(); j += QChar::requiresSurrogates(CodePointAt(text, j)) ? 2 : 1) {
            const char32_t u = CodePointAt(text, j);
            if (IsRightToLeft(u)) {
                if (first < 0)
                    first = j;
                last = j + (QChar::requiresSurrogates(u) ? 2 : 1);
            } else if (QChar::direction(u) == QChar::DirL && first >= 0) {
                break;
            } else if (first < 0 && j >= end) {
                break;
            }
        }
        if (first < 0 || first >= end) {
            out += text.mid(i, end - i);
            break;
        }
        out += text.mid(i, first - i);
        out += QChar(kRli);
        out += text.mid(first, std::min(last, end) - first);
        // With A to D as right-to-left letters, "x AB 12 CD y" has its run from 2 to 10. Cut at 5,
        // the ellipsis goes inside the isolate; cut at 10, the run is whole and the ellipsis
        // follows it.
        if (cut >= 0 && end < last) {
            out += QChar(kEllipsis);
            marked = true;
        }
        out += QChar(kPdi);
        i = std::min(last, end);
    }
    if (cut >= 0 && cut < text.size() && !marked)
        out += QChar(kEllipsis);
    return out;
}
