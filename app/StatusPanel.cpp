// The status bar's one panel: the status text, cut to the panel.

#include "StatusPanel.h"

#include <QPainter>
#include <QStyle>

void TStatusPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextForceLeftToRight, palette(), isEnabled(), shown,
                          foregroundRole());
}
