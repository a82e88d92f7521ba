#pragma once
// Internal: the row array of the command table, ACTION_COUNT rows followed by the sentinel.
// Built on first use so that lookups from static initialisers of other files are safe.
#include "script/actiontable.h"

ACTION_ROW* ACTION_TableRows();
