#include "gui/framework/input.h"

#include "foundation/tsan.h"
#include "gui/framework/widgetutil.h"

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPlainTextEdit>
#include <QTextCursor>

CInput* CInput::Instance()
{
    static CInput* input = [] {
        auto* filter = new CInput();
        qApp->installEventFilter(filter);
        return filter;
    }();
    return input;
}

bool CInput::eventFilter(QObject* watched, QEvent* event)
{
    // An application filter sees an event posted from another thread (the device event pump's start) before
    // its receiver does: take the poster's hand-over before reading it.
    TSAN_Acquire(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: LastInputKind = INPUT_MOUSE; break;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto* key = static_cast<QKeyEvent*>(event);
        KeyAutoRepeat = key->isAutoRepeat();
        LastKey = key->key();
        LastInputKind = INPUT_KEY;
        break;
    }
    case QEvent::Wheel: LastInputKind = INPUT_WHEEL; break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

// The standard editing shortcuts answer at once; any other key without Ctrl and Alt (or with both, AltGr)
// is tried on a hidden editor, which tells whether it changes text.
bool CInput::IsTextEditKey(QKeyEvent* event)
{
    if (!event)
        return false;
    const QString shortcut = GUI_GetShortcutText(event->key(), event->modifiers());
    const QKeySequence::StandardKey editKeys[] = {
        QKeySequence::Redo,
        QKeySequence::Undo,
        QKeySequence::Cut,
        QKeySequence::Paste,
        QKeySequence::Delete,
        QKeySequence::AddTab,
        QKeySequence::Replace,
        QKeySequence::DeleteStartOfWord,
        QKeySequence::DeleteEndOfWord,
        QKeySequence::DeleteEndOfLine,
        QKeySequence::InsertParagraphSeparator,
        QKeySequence::InsertLineSeparator,
    };
    for (QKeySequence::StandardKey standard : editKeys) {
        const QList<QKeySequence> bindings = QKeySequence::keyBindings(standard);
        for (const QKeySequence& binding : bindings)
            if (binding.toString(QKeySequence::PortableText) == shortcut)
                return true;
    }
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    const bool alt = event->modifiers() & Qt::AltModifier;
    if (ctrl != alt)
        return false;
    static QPlainTextEdit* probe = new QPlainTextEdit();
    probe->setPlainText(QStringLiteral("w1 w2 w3 \n w4 w5 \n w6"));
    probe->document()->setModified(false);
    QTextCursor cursor = probe->textCursor();
    cursor.movePosition(QTextCursor::Start);
    cursor.movePosition(QTextCursor::NextCharacter);
    probe->setTextCursor(cursor);
    QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                   ushort(event->count()));
    QApplication::sendEvent(probe, &copy);
    return probe->document()->isModified();
}
