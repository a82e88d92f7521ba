#pragma once
// The application-wide key-input filter: what kind of input came last (wheel, key or mouse button), the
// last key and whether it repeated automatically; and the test whether a key press would change an
// editor's text, which tells editing keys from navigation keys. GUI thread only.
#include <QObject>

class QKeyEvent;

class CInput : public QObject
{
public:
    enum INPUT_KIND
    {
        INPUT_WHEEL = 0,
        INPUT_KEY = 1,
        INPUT_MOUSE = 2,
    };
    // Created on first use and installed as event filter of the application at once.
    static CInput* Instance();
    static bool IsTextEditKey(QKeyEvent* event);

    bool KeyAutoRepeat = false;
    int LastKey = 0;
    int LastInputKind = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CInput() = default;
};
