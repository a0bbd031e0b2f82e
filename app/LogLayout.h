#pragma once
// The message log's layout: a plain-text layout with a hanging indent, so
// that a wrapped row can never pass for a report of its own.

#include <QPlainTextDocumentLayout>

class QPlainTextEdit;
class QTextBlock;

// Every row after a line's first starts this many average characters in,
// and never more than a third of the row.
inline constexpr int kLogIndentChars = 3;

// Rows are left to right, the report's prefix first. The plain layout lays
// a block out lazily through blockBoundingRect, which is ours; where it
// lays one out itself (an edit within a line), the next look at the block
// lays it out again.
class TLogLayout : public QPlainTextDocumentLayout {
public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

    QRectF blockBoundingRect(const QTextBlock& block) const override;

private:
    qreal Width() const;
    qreal Indent(qreal width) const;
    bool IsHung(const QTextBlock& block) const;
    void LayOut(const QTextBlock& block);
};

// Keeps a line's ink in its own rows where it would reach far beyond them
// (a flood of combining marks on one letter would draw over the reports
// above and below it). Stacked accents that reach less than a quarter of a
// row out, as on Vietnamese capitals, are drawn whole.
void ClipFloodedLines(QPlainTextEdit* log);
