// The log's accessible text: Qt's answers, with each character where it is
// drawn.

#include "LogAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Answers assistive technology's questions about a plain-text edit: its text, its caret and
// selection, and where each character is drawn. Nothing is cached: each answer is read from the
// live edit, and changes go back through its cursor or document. Ranges become cursors through
// Span, which forces them into the document. characterRect holds the geometry, and offsetAtPoint
// tests its candidates against it. LogFactory makes the objects once InstallLogAccessibility has
// registered it with Qt.
class TLogAccessible : public QAccessibleWidget,
                       public QAccessibleTextInterface,
                       public QAccessibleEditableTextInterface {
public:
    explicit TLogAccessible(QPlainTextEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters: each base sits at its own address inside the object, and a plain this
        // would lose that offset once it became a void pointer.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text type) const override
    {
        return type == QAccessible::Value ? Edit()->toPlainText() : QAccessibleWidget::text(type);
    }

    void setText(QAccessible::Text type, const QString& text) override
    {
        // A new value for a read-only edit is dropped silently; other text types go to the base
        // class.
        if (type != QAccessible::Value)
            QAccessibleWidget::setText(type, text);
        else if (!Edit()->isReadOnly())
            Edit()->setPlainText(text);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.multiLine = true;
        state.selectableText = true;
        state.readOnly = Edit()->isReadOnly();
        state.editable = !state.readOnly;
        return state;
    }

    // ---- text --------------------------------------------------------------

    void selection(int index, int* start, int* end) const override
    {
        *start = *end = 0;
        // A plain edit has one selection, so another index, or no selection, leaves both ends at
        // 0. The ends come in document order, whichever way the user dragged.
        const QTextCursor cursor = Edit()->textCursor();
        if (index == 0 && cursor.hasSelection()) {
            *start = cursor.selectionStart();
            *end = cursor.selectionEnd();
        }
    }

    int selectionCount() const override { return Edit()->textCursor().hasSelection() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }

    void removeSelection(int index) override
    {
        if (index != 0)
            return;
        QTextCursor cursor = Edit()->textCursor();
        cursor.clearSelection();
        Edit()->setTextCursor(cursor);
    }

    void setSelection(int index, int start, int end) override
    {
        // The caret lands on end, so 8 to 3 selects the same text as 3 to 8 but leaves the caret
        // at 3.
        if (index == 0)
            Edit()->setTextCursor(Span(start, end));
    }

    int cursorPosition() const override { return Edit()->textCursor().position(); }
    void setCursorPosition(int position) override { Edit()->setTextCursor(Span(position, position)); }

    QString text(int start, int end) const override
    {
        // Qt separates blocks in selected text with U+2029, where callers expect a line feed. It
        // is one character for one, so offsets still match.
        return Span(start, end).selectedText().replace(QChar(QChar::ParagraphSeparator), QLatin1Char('\n'));
    }

    // Qt counts a final paragraph separator that is not text, so an empty document gives 1 there
    // and 0 here.
    int characterCount() const override { return Edit()->document()->characterCount() - 1; }

    QRect characterRect(int offset) const override
    {
        if (offset < 0 || offset >= characterCount())
            return QRect();
        const QTextBlock block = Edit()->document()->findBlock(offset);
        const QTextLine line = block.layout()->lineForTextPosition(offset - block.position());
        if (!line.isValid())
            return QRect();
        // The caret before the character stands where the edit draws its
        // row; the character spans to the caret after it on that row.
        const QRect caret = Edit()->cursorRect(Span(offset, offset));
        const int at = offset - block.position();
        const qreal from = line.cursorToX(at);
        // With from 10 and to 18 the left edge is the caret's and the width 8. In right-to-left
        // text, from 18 and to 10 move the left edge 8 back. The break at a block's end has no
        // next caret on its row: to equals from, and the width becomes 1.
        const qreal to = at < line.textStart() + line.textLength() ? line.cursorToX(at + 1) : from;
        const int left = caret.left() + int(std::floor(std::min(from, to) - from));
        const QRect rect(left, caret.top(), std::max(1, int(std::ceil(std::abs(to - from)))), caret.height());
        return QRect(Edit()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        const QPoint at = Edit()->viewport()->mapFromGlobal(point);
        // Needed because cursorForPosition finds a nearest position even for a point outside the
        // view.
        if (!Edit()->viewport()->rect().contains(at))
            return -1;
        // The caret nearest the point stands before or after its character.
        const int near = Edit()->cursorForPosition(at).position();
        // On the right half of a left-to-right character the nearest caret is the one after it,
        // hence near - 1. Offsets of -1 or past the text get an empty rectangle, which contains no
        // point.
        for (const int offset : {near, near - 1})
            if (characterRect(offset).contains(point))
                return offset;
        return -1;
    }

    void scrollToSubstring(int start, int end) override
    {
        // The end is shown first and the start last, so the start wins when both do not fit. The
        // caret stays at start and a former selection is gone.
        Edit()->setTextCursor(Span(end, end));
        Edit()->ensureCursorVisible();
        Edit()->setTextCursor(Span(start, start));
        Edit()->ensureCursorVisible();
    }

    QString attributes(int offset, int* start, int* end) const override
    {
        // Plain text: one look for all of it.
        *start = 0;
        *end = characterCount();
        Q_UNUSED(offset);
        return QString();
    }

    // ---- editable text -------------------------------------------------------

    void deleteText(int start, int end) override { replaceText(start, end, QString()); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }

    void replaceText(int start, int end, const QString& text) override
    {
        if (Edit()->isReadOnly())
            return;
        // Inserting replaces what the cursor selects: empty text deletes the range, and an empty
        // range only inserts.
        QTextCursor cursor = Span(start, end);
        cursor.insertText(text);
    }

private:
    // The cast holds because the constructor takes nothing but a QPlainTextEdit.
    QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(widget()); }

    QTextCursor Span(int start, int end) const
    {
        const int last = characterCount();
        QTextCursor cursor(Edit()->document());
        // With 5 characters, -2 to 9 becomes 0 to 5. The first position is the anchor, the second
        // the caret.
        cursor.setPosition(std::clamp(start, 0, last));
        cursor.setPosition(std::clamp(end, 0, last), QTextCursor::KeepAnchor);
        return cursor;
    }
};

QAccessibleInterface* LogFactory(const QString& className, QObject* object)
{
    auto* edit = qobject_cast<QPlainTextEdit*>(object);
    // Qt asks with each class name up the inheritance chain, so a subclass is served when its
    // base's name comes up. Null leaves the object to other factories.
    return edit && className == QLatin1String("QPlainTextEdit") ? new TLogAccessible(edit) : nullptr;
}

} // namespace

void InstallLogAccessibility()
{
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(LogFactory); });
}
