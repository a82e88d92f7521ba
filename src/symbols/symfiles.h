#pragma once
// The source file table: file indices computed from cleaned, lower-cased paths, the registered files
// (index -> path, index -> file name), the two load steps that register them, and the macro table.
// Callers hold SymModelLock.
#include "foundation/types.h"

#include <QString>

// File index of a raw 8-bit path text (cached by the text's own hash); a null text counts as empty.
U32 _ELFAPI_FileIndexOf(const char* path);
U32 _ELFAPI_FileIndexOfString(const QString& path);
// The index has a registered path.
bool _ELFAPI_IsFileIndexKnown(U32 fileIndex);
// File name of a path (the part after the last separator), cached by the hash of the lower-cased path.
QString _ELFAPI_GetFileNameOfPath(const QString& path);
// Registers a path; the first path text met for a file stays its path.
void _ELFAPI_AddSrcFile(const char* path);
// A registered file with this name (case ignored); 0xFFFFFFFF when none.
U32 _ELFAPI_FindFileIndexByName(const QString& name);
// A relative compile-unit name joined to its compilation directory.
QString _ELFAPI_JoinCompDir(const QString& name, const QString& compDir);
// Fills MacroTable from the program's macro definitions when it is empty.
void _ELFAPI_BuildMacroTable();

// Load step 2: the paths of the line table's rows.
void _ELFAPI_InitLineTableFiles();
// Load step 3: the compile units' names and source file lists.
void _ELFAPI_InitCompUnitFiles();
