#pragma once
// The event functions of a project script (called by the application at fixed points of a debug
// session) and the text that a new project file gets: a comment block and a body per function, and
// an OnProjectLoad built from setting lines in two marked sections that the project writes back.
#include <QString>
#include <QStringList>

struct SCRIPT_EVENT
{
    int Id;             // 1 to 15, the row's position plus one
    QString sPrototype; // "void <name> (void);"
    QString sHeader;    // comment block written above the function
    QString sTemplate;  // body written for it in a new project file
};

enum SCRIPT_EVENT_ID
{
    SCRIPT_EVENT_ON_PROJECT_LOAD = 1,
    SCRIPT_EVENT_TARGET_RESET,
    SCRIPT_EVENT_BEFORE_TARGET_RESET,
    SCRIPT_EVENT_AFTER_TARGET_RESET,
    SCRIPT_EVENT_DEBUG_START,
    SCRIPT_EVENT_TARGET_CONNECT,
    SCRIPT_EVENT_BEFORE_TARGET_CONNECT,
    SCRIPT_EVENT_AFTER_TARGET_CONNECT,
    SCRIPT_EVENT_TARGET_DOWNLOAD,
    SCRIPT_EVENT_BEFORE_TARGET_DOWNLOAD,
    SCRIPT_EVENT_AFTER_TARGET_DOWNLOAD,
    SCRIPT_EVENT_BEFORE_TARGET_DISCONNECT,
    SCRIPT_EVENT_AFTER_TARGET_DISCONNECT,
    SCRIPT_EVENT_AFTER_TARGET_HALT,
    SCRIPT_EVENT_BEFORE_TARGET_RESUME,
    SCRIPT_EVENT_COUNT = 15
};

namespace VScript {

// The row of that id; null for an id without a row (0, above 15).
const SCRIPT_EVENT* FindEventRow(unsigned id);
// The event function's name ("OnProjectLoad" for 1); empty for an id without a row.
QString GetEventFunctionPrototype(unsigned id);
QString GetDefaultEventBody(unsigned id);

QString GetDialogSectionMarker();
QString GetUserSectionMarker();
// Index of the first line that holds the command name of File.Open (case-sensitive); -1 for none.
int FindUserSettingsLine(const QStringList& lines);
// OnProjectLoad with the File.Open line in the user section and all others in the dialog section.
QString BuildOnProjectLoad(const QStringList& lines);
// Comment block and body of one event function; empty for an id without a row.
QString GetEventFunctionText(unsigned id, const QStringList& lines);
// The text of a new project file: the 15 functions in id order, an empty line between two.
QString BuildProjectText(const QStringList& lines);

} // namespace VScript
