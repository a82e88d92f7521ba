/*
 * Picks the rows flagged SystemSetting out of the variable table and hands out one shared list of
 * their indices.
 */
#include "script/systemsettings.h"

#include "foundation/sysvars.h"

const QList<int>& GetSystemSettingIds()
{
    static QList<int> ids;
    if (ids.isEmpty())
        for (int i = 0; i < SYSVAR_COUNT; ++i)
            if (const SYSVAR_DESC* row = SysVars::GetRow(i); row && row->SystemSetting)
                ids.append(i);
    return ids;
}
