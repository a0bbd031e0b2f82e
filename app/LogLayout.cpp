// The message log's rows: the first at the margin, the rest indented.

#include "LogLayout.h"

#include <QFontMetricsF>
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
