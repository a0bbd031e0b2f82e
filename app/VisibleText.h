#pragma once
// What the window shows of outside text: barcode data, the library's texts
// and system messages. They are plain text, never interpreted, and nothing
// in them may forge, reorder or hide what a person reads.

#include <QString>

#include <string>

// Outside text as one visible line: each C0 control byte but TAB, and DEL,
// becomes its control picture, and NEL and the Unicode line and paragraph
// separators become U+2424, so that nothing of it vanishes. Each other C1
// control and each format character but the two joiners (U+200C, U+200D)
// becomes a mark that names it, "⟨U+202E⟩": nothing in the data can
// reorder or hide what is shown.
QString VisibleText(const std::string& bytes);
