#pragma once
// The status bar's one panel.

#include <QLabel>

class QFontMetrics;

// A text longer than the panel is cut at a whole character and shows "…"
// where it is cut; right-to-left runs are isolated as they are drawn.
// text() keeps the whole, which is also what a screen reader reads and
// what is copied.
class TStatusPanel : public QLabel {
public:
    using QLabel::QLabel;

    // What the panel draws of text in width pixels.
    static QString Shown(const QString& text, const QFontMetrics& metrics, int width);

protected:
    void paintEvent(QPaintEvent* event) override;
};
