#pragma once
// Stand-ins of the breakpoint window's tests for what the main window provides: the command handlers and
// the console window.
#include "foundation/hostif.h"
#include "script/actionregistry.h"

#include <QAction>
#include <QColor>
#include <QMap>
#include <QStringList>

// Stands in for the command handlers: records each command performed with its arguments.
class CCommandLog
{
public:
    explicit CCommandLog(const QList<int>& ids)
    {
        for (int id : ids) {
            auto* a = new QAction(QString::number(id));
            ACTION_EnableAction(a, true);
            QObject::connect(a, &QAction::triggered, [this, id]() {
                Lines.append(QString::number(id) + QLatin1Char(' ') + ACTION_GetArgs(id).join(QLatin1Char('|')));
            });
            ACTION_LinkAction(id, a);
            m_Actions.insert(id, a);
        }
    }
    ~CCommandLog()
    {
        for (auto it = m_Actions.cbegin(); it != m_Actions.cend(); ++it) {
            ACTION_LinkAction(it.key(), nullptr);
            delete it.value();
        }
    }
    QStringList Lines;

private:
    QMap<int, QAction*> m_Actions;
};

class CConsoleLines : public IConsoleSink
{
public:
    CConsoleLines() { HOST_SetConsoleSink(this); }
    ~CConsoleLines() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor& color, int) override { Add(text, color); }
    void Print(const QString& text, const QColor& color, int) override { Add(text, color); }
    QString All() const { return Lines.join(QLatin1Char('\n')); }
    QStringList Lines;
    QList<QColor> Colors;

private:
    void Add(const QString& text, const QColor& color)
    {
        Lines.append(text);
        Colors.append(color);
    }
};
