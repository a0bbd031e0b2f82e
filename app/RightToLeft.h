#pragma once
// Right-to-left runs in a row that reads left to right, isolated for
// display only.

#include <QString>
#include <QStringView>

// Each right-to-left run of the text between the isolation controls RLI
// (U+2067) and PDI (U+2069). A run reaches from a right-to-left letter to
// the last right-to-left letter before the next left-to-right one: what
// stands between its letters (blanks, numbers, punctuation) reads right to
// left with them, while numbers and Latin around a run keep their place in
// the row. "אב 123" and "123 אב" then draw differently. With cut, the text
// ends there and shows that in "…" where it is cut: inside the run that
// the cut splits, else at the end.
QString IsolateRightToLeft(QStringView text, qsizetype cut = -1);
