#pragma once
// The status bar's one panel.

#include <QLabel>

// A text longer than the panel ends in "…" where it is cut, at a whole
// character; text() keeps the whole, which is also what a screen reader
// reads.
class TStatusPanel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};
