// Stand-ins for debug windows that are not part of the program yet.
#include "app/placeholderwindow.h"

#include "gui/framework/dockwindow.h"

CPlaceholderWindow::CPlaceholderWindow(QWidget* parent, const QString& name, const QString& displayName)
    : CWindow(parent, name)
    , m_DisplayName(displayName)
{
    if (GetDock())
        GetDock()->setObjectName(name);
    // The dock frame's title bar shows the window's title.
    setWindowTitle(GetDisplayName());
}

QString CPlaceholderWindow::GetName() const { return GetDock() ? GetDock()->objectName() : objectName(); }

QString CPlaceholderWindow::GetDisplayName() { return m_DisplayName.isEmpty() ? GetName() : m_DisplayName; }

QString CPlaceholderWindow::GetEmptyWindowText(DEBUG_STATES) { return QString(); }

CNumberedWindow::CNumberedWindow(QWidget* parent, const QString& baseName, int number)
    : CPlaceholderWindow(parent, baseName + QLatin1Char(' ') + QString::number(number))
{}

void CNumberedWindow::SetName(QString name)
{
    CWindow::SetName(name);
    setWindowTitle(name);
    if (GetDock())
        GetDock()->setWindowTitle(name);
}
