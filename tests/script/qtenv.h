#pragma once
// Test helpers shared by the script tests: a GUI application for QAction, and an owner of linked
// actions that unlinks them again when it goes away.
#include "script/actionregistry.h"

#include <QAction>
#include <QObject>

#include <memory>

// Actions named after rows of the command table, children of one owner and linked through it.
class LinkedActions
{
public:
    LinkedActions()
        : m_owner(std::make_unique<QObject>())
    {}
    ~LinkedActions() { ACTION_UnlinkWidgetActions(m_owner.get()); }
    // Adds an enabled action with the row's objectName; call Link afterwards.
    QAction* Add(int id, bool enabled = true)
    {
        auto* action = new QAction(m_owner.get());
        action->setObjectName(ACTION_FindRow(id)->sObjectName);
        action->setEnabled(enabled);
        return action;
    }
    QAction* AddNamed(const QString& name)
    {
        auto* action = new QAction(m_owner.get());
        action->setObjectName(name);
        return action;
    }
    void Link() { ACTION_LinkWidgetActions(m_owner.get()); }
    QObject* Owner() const { return m_owner.get(); }

private:
    std::unique_ptr<QObject> m_owner;
};
