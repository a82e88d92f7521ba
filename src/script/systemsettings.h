#pragma once
// The rows of the variable table that a project file keeps as its system settings.
#include <QList>

// Table indices in ascending order; built on the first call and kept for the whole process.
const QList<int>& GetSystemSettingIds();
