#pragma once
// The application environment: what the program was started with (the command-line record) and where it
// lives (directories, title, version, path macros). GUI thread, except APP_GetCmdLineText, which the
// semihosting host also calls from the device thread (it only reads the argument list).
#include "foundation/types.h"

#include <QString>
#include <QStringList>

// The process-wide command-line record, filled once at start-up.
struct CMDLINE_ARGS
{
    QString sDevice;
    QString sHostIF; // "USB" or "IP"
    QString sHostIFAddr;
    QString sTargetIF;
    QString sSpeed;
    QString sProgramFile;
    QString sProjectFile;
    QString sLogFile;
    QString sLogInterval;
    QString sVantleScriptFile;
    QString sJTAGConfig;
    QString sTimestampFile;
    bool bDebug = false;
};

// Parses the arguments (element 0 the program path). Unknown options, options missing a required value
// and plain arguments are ignored.
CMDLINE_ARGS APP_ParseCmdLine(const QStringList& args);
// The same over QCoreApplication::arguments().
CMDLINE_ARGS APP_ParseCmdLine();
// Stores the record as the process-wide one and hands the options that the log and the project read to
// the lower layers.
void APP_SetCmdLineArgs(const CMDLINE_ARGS& args);
const CMDLINE_ARGS& APP_GetCmdLineRecord();

QString APP_GetCompanyName();
QString APP_GetTitle(bool bVersion, bool bLong);
QString APP_GetVersion();
QString APP_GetRevisionLetter(int n);
QString APP_GetBuildDate();
QString APP_GetInstallDir();
QString APP_GetAppBundleDir();
QString APP_GetWorkingDir();
QString APP_GetConfigDir();
QString APP_GetLibDir();
QString APP_GetPeripheralsDir();
QString APP_GetDocDir();
QString APP_GetPluginDir();
QString APP_GetProjectDir();
QString APP_GetFileDir(const QString& path);
QString APP_GetCmdLineText();
QStringList APP_GetCmdLineArgs();

// The value of the environment variable that a macro reference ($(NAME), %NAME%, $NAME) names; a null
// text when there is none.
QString APP_GetEnvVar(const QString& macro);
// The next macro reference at or after pos ("$(...)" or "%...%", whichever opens first); pos moves behind
// it. Empty, pos unchanged, when there is none.
QString APP_FindNextMacro(const QString& text, int& pos);

// Set a preference or a system variable through the command table (Edit.Preference, Edit.SysVar); false
// for an index outside 0..87.
bool APP_EditPreference(int index, I64 value, bool bSetSaved, bool bKeepArgs);
bool APP_EditSysVar(int index, I64 value, bool bKeepArgs);

// Registers the installation directories and environment look-ups with the file finder.
void APP_InstallFileFinder();

// Opens the file manager on the folder of the path (the folder itself for a directory).
void APP_SelectInExplorer(const QString& path);
