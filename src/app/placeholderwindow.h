#pragma once
// Stand-ins for the debug windows whose own classes are not part of the program yet: each has the real
// window's name, dock and View action, so that the layout, the user file, the window commands and the
// menus treat it as the window it stands for. The console stand-in lists the lines posted to the console.
#include "foundation/hostif.h"
#include "gui/framework/window.h"

#include <QStringList>

class QLabel;
class QPlainTextEdit;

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

class CConsolePlaceholder : public CPlaceholderWindow, public IConsoleSink
{
    Q_OBJECT
public:
    explicit CConsolePlaceholder(QWidget* parent);
    ~CConsolePlaceholder() override;

    // IConsoleSink: any thread; lines reach the view on the GUI thread.
    void Post(const QString& text, const QColor& color, int kind) override;
    void Print(const QString& text, const QColor& color, int kind) override;

    QStringList GetLines() const { return m_Lines; }
    bool IsEmpty() override { return m_Lines.isEmpty(); }
    void Clear() override;

private slots:
    void AddLine(const QString& text);

private:
    QPlainTextEdit* m_View;
    QStringList m_Lines;
};
