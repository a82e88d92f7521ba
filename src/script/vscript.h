#pragma once
// The project script host: owns the one interpreter of the process, loads the project file's text
// into it with the application's constants and the script API functions of the command table, calls
// event functions and other script functions, keeps the error state with the last error text and
// line, and reloads or writes the project file. GUI thread only.
#include "foundation/types.h"
#include "script/projecttext.h"
#include "script/vscript_interp.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

namespace VScript {

// Loading and text
int Load(const QString& path);     // 0, or negative with the error state and message set
int LoadFile(const QString& path); // reads the file and loads its text
int LoadText(const QString& text); // replaces the loaded script; 0 or -1
void Reset();                      // forgets the script; the directory and the closing flag stay
// 1 when the file changed on disk and was loaded again; 0 also while a load or a check is under way.
int ReloadIfChanged();
bool WasLoadCancelled(); // the last Load ended because the user cancelled reading the file
// A Load is reading or parsing the file, or a check for changes is reading it: those reads let other
// events run, which must not start another load.
bool IsLoading();
// True when the file's text differs from the loaded or saved one. Costs a stat while the file keeps its
// size and time; otherwise the file is read on a thread of its own while the windows paint.
bool IsFileChanged();
// Writes the text (the loaded text when empty) with CR+LF line ends and makes the file the project
// file: 0, or -1 without change when the file could not be written (the reason in *error).
int SaveText(const QString& path, const QString& text, QString* error = nullptr);
QString GetFilePath();
QString GetDirPath();
// Sets the project file's path and directory (empty when a project is closed).
void SetFilePath(const QString& path);
QString GetText(); // the loaded text (UTF-8)

// Calls. The id is the event function's id, or the TextUtil::HashText value of a name.
int CallFunction(const QString& name, int id, unsigned count, const I64* pValues, I64* pResult);
int CallEventFunction(unsigned id);
bool IsEventFunctionDefined(unsigned id);

// Errors
QString GetErrorText(); // message without "." and simplified, " at line N" when it has a line
QString GetErrorMessage();
int GetErrorLine(); // -1 when the last message has no line
bool IsErrorState();
// Forgets the last error: it belonged to a project that was closed.
void ClearError();
void OnScriptError(SCR_CONTEXT* pContext);
void SetExceptionError(int id);
void SetMissingFunctionError(int id);

// State that the project and the main window read and set.
int GetCallLevel();
int GetCurrentFunctionId();
bool IsClosing();
// A project is about to be opened or closed: running calls unwind, new calls are refused with
// "script is closing" until the next load.
void SetClosing();

// Registration
void RegisterConstants();
void RegisterApiFunctions();
int RegisterApiFunction(SCR_HOST_FN pfnEntry, const QString& prototype);
// The names of the colour and font tables, registered with their row index as value. The window
// framework supplies them at start-up.
void SetGuiConstantNames(const QStringList& colorNames, const QStringList& fontNames);
// Gives a constant a value in the interpreter: a constant of that name takes the new value, else one is
// added. False without interpreter, for a name that is no constant, or when the interpreter has no room.
bool DefineConstant(const QString& name, I64 value);
// The font names when fonts is set, else the colour names; empty until the framework supplied them.
QStringList GetGuiConstantNames(bool fonts);

// The arena of the loaded script: a string argument of an API function is valid when it lies in it.
const U8* GetArenaStart();
bool IsScriptString(U64 value);
// The text of a script string (UTF-8, as the project file is); empty when the value is no script string.
QString GetScriptString(U64 value);

// For tests: how long a replacement waits for running calls to end (100 s by default).
void SetCloseWaitLimit(int milliseconds);
// For tests: reads the project file in place of FileUtil::ReadTextFile (null: that again). It runs on a
// thread of its own; stop is set when the read is to end at once (the user cancelled, the application closes).
using FILE_READER = std::function<QString(const QString& path, const std::atomic<bool>& stop)>;
void SetFileReader(FILE_READER reader);

} // namespace VScript
