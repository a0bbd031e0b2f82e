// The status bar's one panel: the status text, cut to the panel.

#include "StatusPanel.h"

#include "RightToLeft.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

#include <vector>

QString TStatusPanel::Shown(const QString& text, const QFontMetrics& metrics, int width)
{
    QString shown = IsolateRightToLeft(text);
    if (metrics.horizontalAdvance(shown) <= width)
        return shown;
    // The longest start, cut between two characters as a reader sees them,
    // that fits with its "…".
    std::vector<qsizetype> cuts{0};
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = graphemes.toNextBoundary(); at > 0 && at < text.size(); at = graphemes.toNextBoundary())
        cuts.push_back(at);
    std::size_t fits = 0;
    std::size_t tooLong = cuts.size();
    while (tooLong - fits > 1) {
        const std::size_t middle = fits + (tooLong - fits) / 2;
        if (metrics.horizontalAdvance(IsolateRightToLeft(text, cuts[middle])) <= width)
            fits = middle;
        else
            tooLong = middle;
    }
    return IsolateRightToLeft(text, cuts[fits]);
}

void TStatusPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect();
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextForceLeftToRight, palette(), isEnabled(),
                          Shown(text(), fontMetrics(), room.width()), foregroundRole());
}
