// The message log's rows: the first at the margin, the rest indented.

#include "LogLayout.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPlainTextEdit>
#include <QStringView>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <climits>
#include <cmath>

QRectF TLogLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (block.isValid() && !IsHung(block))
        const_cast<TLogLayout*>(this)->LayOut(block);
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

qreal TLogLayout::Width() const
{
    // The edit's width, as the plain layout has it (it wraps, so no row is
    // wider).
    qreal width = frameBoundingRect(nullptr).width();
    if (width <= 0)
        width = qreal(INT_MAX);
    return width - 2 * document()->documentMargin();
}

qreal TLogLayout::Indent(qreal width) const
{
    const qreal indent = QFontMetricsF(document()->defaultFont()).averageCharWidth() * kLogIndentChars;
    return std::max<qreal>(1, std::min(indent, width / 3));
}

bool TLogLayout::IsHung(const QTextBlock& block) const
{
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() == 0)
        return false;
    if (layout->lineCount() == 1)
        return true; // a first row is the same either way
    const qreal width = Width();
    return std::abs(layout->lineAt(1).x() - (document()->documentMargin() + Indent(width))) < 0.5;
}

void TLogLayout::LayOut(const QTextBlock& block)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    const qreal width = Width();
    const qreal indent = Indent(width);
    QTextLayout* layout = block.layout();
    QTextOption option = doc->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    qreal height = 0;
    layout->beginLayout();
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid())
            break;
        const qreal in = row == 0 ? 0 : indent;
        line.setLeadingIncluded(true);
        line.setLineWidth(width - in);
        line.setPosition(QPointF(margin + in, height));
        height += line.height();
        if (line.leading() < 0)
            height += std::ceil(line.leading());
    }
    layout->endLayout();
    const int before = doc->lineCount();
    const_cast<QTextBlock&>(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    if (doc->lineCount() != before)
        Q_EMIT documentSizeChanged(documentSize());
}

namespace {

bool HoldsAMark(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        if (QChar::isMark(u))
            return true;
    }
    return false;
}

// Whether the glyphs of a laid-out block reach more than a quarter of a row
// above or below their own row.
bool ReachesFarOut(const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const qreal room = line.height() / 4;
        for (QGlyphRun run : line.glyphRuns()) {
            run.setBoundingRect(QRectF()); // the glyphs' ink, not the line's box
            const QRectF ink = run.boundingRect();
            if (ink.top() < line.y() - room || ink.bottom() > line.y() + line.height() + room)
                return true;
        }
    }
    return false;
}

} // namespace

void ClipFloodedLines(QPlainTextEdit* log)
{
    // The edit draws a block's text unclipped, but the text of a selection
    // only inside that block's rows: an extra selection over such a block,
    // with a format that changes nothing, is its clip. Selections follow
    // their text through edits; an emptied log leaves them empty.
    QObject::connect(log->document(), &QTextDocument::contentsChange, log, [log](int from, int, int added) {
        QTextDocument* doc = log->document();
        QList<QTextEdit::ExtraSelection> clips = log->extraSelections();
        const qsizetype before = clips.size();
        clips.removeIf([](const QTextEdit::ExtraSelection& clip) { return !clip.cursor.hasSelection(); });
        bool changed = clips.size() != before;
        const QTextBlock last = doc->findBlock(std::min(from + added, doc->characterCount() - 1));
        for (QTextBlock block = doc->findBlock(from); block.isValid(); block = block.next()) {
            if (HoldsAMark(block.text())) {
                doc->documentLayout()->blockBoundingRect(block); // lays it out
                const bool clipped =
                    std::any_of(clips.cbegin(), clips.cend(), [&](const QTextEdit::ExtraSelection& clip) {
                        return clip.cursor.selectionStart() == block.position();
                    });
                if (!clipped && ReachesFarOut(block)) {
                    QTextEdit::ExtraSelection clip;
                    clip.cursor = QTextCursor(block);
                    clip.cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
                    clips.append(clip);
                    changed = true;
                }
            }
            if (block == last)
                break;
        }
        if (changed)
            log->setExtraSelections(clips);
    });
}
