// Stand-ins for debug windows that are not part of the program yet.
#include "app/placeholderwindow.h"

#include "foundation/hostif.h"
#include "gui/framework/dockwindow.h"

#include <QMetaObject>
#include <QPlainTextEdit>
#include <QThread>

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

CConsolePlaceholder::CConsolePlaceholder(QWidget* parent)
    : CPlaceholderWindow(parent, QStringLiteral("Console"))
{
    m_View = new QPlainTextEdit(this);
    m_View->setObjectName(QStringLiteral("consoleLog"));
    m_View->setReadOnly(true);
    m_View->setMaximumBlockCount(9999);
    // The lines stay when the window is closed and opened again.
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE, false);
    setCentralWidget(m_View);
    HOST_SetConsoleSink(this);
}

CConsolePlaceholder::~CConsolePlaceholder()
{
    if (HOST_GetConsoleSink() == this)
        HOST_SetConsoleSink(nullptr);
}

void CConsolePlaceholder::Post(const QString& text, const QColor&, int)
{
    // Queued even on the GUI thread: a post from inside a paint or a model reset lands afterwards.
    QMetaObject::invokeMethod(this, "AddLine", Qt::QueuedConnection, Q_ARG(QString, text.left(1000)));
}

void CConsolePlaceholder::Print(const QString& text, const QColor& color, int kind) { Post(text, color, kind); }

void CConsolePlaceholder::AddLine(const QString& text)
{
    m_Lines.append(text);
    m_View->appendPlainText(text);
}

void CConsolePlaceholder::Clear()
{
    m_Lines.clear();
    m_View->clear();
}
