#include "gui/variables/variableswindows.h"

#include "gui/variables/callstack.h"

CWindow* VARIABLES_CreateWindow(const QString& name, QWidget* parent)
{
    CCallStack::Install();
    (void)name;
    (void)parent;
    return nullptr;
}
