#pragma once
// Command lines: the text form of a command with its arguments, "Name (arg, \"text\");" or "Name();".
// The console echoes commands and looks typed lines up in this form, the project writer stores
// settings in it; the help table lists the console's commands.
#include "script/actiontable.h"

#include <QString>
#include <QStringList>

#include <functional>

QString ACTION_ParseCommandName(const QString& text, bool* pOk = nullptr);
QStringList ACTION_ParseArgList(const QString& text, bool* pOk = nullptr);

QString ACTION_GetCommandName(int id);
QString ACTION_GetPrototype(int id);
int ACTION_GetParamCount(int id);
bool ACTION_IsStringParam(int id, int paramIndex);

QString ACTION_GetAliasName(int id);
QString ACTION_GetAliasPrototype(int id);

int ACTION_FindIdByName(const QString& name);
QStringList ACTION_FilterCommandNames(const QStringList& texts);

QString ACTION_FormatCommandLine(ACTION_ROW row);
QString ACTION_GetCommandLine(int id);
ACTION_ROW ACTION_FindCommandForLine(const QString& line, bool* pOk);

QStringList ACTION_PrintHelpTable();

// Source locations in text arguments ("file:line:column") are written in the form the symbol model
// knows them by. The rewriter gives the location's text for a text that names a valid file and
// line, else an empty text; without one, texts stay as they are.
typedef std::function<QString(const QString& text)> ACTION_SRCLOC_REWRITER;
void ACTION_SetSrcLocRewriter(ACTION_SRCLOC_REWRITER rewriter);
