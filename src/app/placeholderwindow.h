#pragma once
// Stand-ins for the debug windows whose own classes are not part of the program yet: each has the real
// window's name, dock and View action, so that the layout, the user file, the window commands and the
// menus treat it as the window it stands for.
#include "gui/framework/window.h"

class CPlaceholderWindow : public CWindow
{
    Q_OBJECT
public:
    // name: the window's name (its dock's object name when it has a dock); displayName: "" for the name.
    CPlaceholderWindow(QWidget* parent, const QString& name, const QString& displayName = QString());

    // The dock's object name; the window's own for the central window, which has no dock.
    QString GetName() const override;
    QString GetDisplayName() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    void SetDisplayName(const QString& name)
    {
        m_DisplayName = name;
        setWindowTitle(GetDisplayName());
    }

private:
    QString m_DisplayName;
};

// A numbered register or memory window: its name and display name follow its number.
class CNumberedWindow : public CPlaceholderWindow
{
    Q_OBJECT
public:
    CNumberedWindow(QWidget* parent, const QString& baseName, int number);
    QString GetDisplayName() override { return GetName(); }
    void SetName(QString name) override;
};
