#pragma once
// Context menus and their titled separators.
#include <QList>
#include <QMenu>
#include <QString>
#include <QWidget>

class QAction;
class QWidgetAction;

class CPopupMenu : public QMenu
{
public:
    // The menu's parent is the widget under the global position.
    explicit CPopupMenu(const QPoint& globalPos);
    explicit CPopupMenu(QWidget* parent);

    // Called before any context menu opens; loads the check-box icon once for the rest of the process.
    static void PrepareMenu();
    // Runs the menu modally at the position; the chosen action, null when none.
    static QAction* Exec(QMenu* menu, const QPoint& globalPos);
    static void AddActions(QWidget* widget, const QList<QAction*>& actions);
    // Gives the standard Copy and Paste entries their icons.
    static void SetEditActionIcons(QWidget* widget);
    // The first action whose text, without "&", starts with the text (case-sensitive); null when none.
    static QAction* FindAction(QWidget* widget, const QString& text);
};

// A titled separator line inside a menu.
class CMenuSeparator : public QWidget
{
    Q_OBJECT
public:
    explicit CMenuSeparator(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    void SetTitle(const QString& title) { m_Title = title; }
    QString GetTitle() const { return m_Title; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_Title;
};

// A new widget action with the parent whose default widget is the widget.
QWidgetAction* GUI_MakeWidgetAction(QWidget* widget, QObject* parent);
