#pragma once
// The program log: every message reaches the console window, standard output (with -debug) and the
// log file (-logfile, written in batches of -loginterval bytes) through LOG_Msg.
#ifdef __cplusplus
#include <QString>
#include <QtGlobal>
#endif

// Severity and targets of a message. The first severity bit set (info, warning, error) picks the prefix.
typedef int MSG_FLAGS;
enum
{
    MSG_FLAG_INFO = 0x001,    // prefix " i  "
    MSG_FLAG_WARNING = 0x002, // prefix "[W] "
    MSG_FLAG_ERROR = 0x004,   // prefix "[E] "
    MSG_FLAG_STDOUT = 0x008,  // standard output (only with -debug)
    MSG_FLAG_LOGFILE = 0x010, // the log file
    MSG_FLAG_CONSOLE = 0x020, // the console window
    MSG_FLAG_ALL = 0x040,     // all three targets
    MSG_FLAG_FROM_QT = 0x080, // origin marks, no effect on output
    MSG_FLAG_FROM_ELF = 0x100,
    MSG_FLAG_DARK_BLUE = 0x200, // console colour ARGB 0xFF00008B for messages without warning/error
    MSG_FLAG_FROM_QSTRING = 0x400,
};

#ifdef __cplusplus
extern "C" {
#endif

// 0 on success; -1 for a null or empty text.
int LOG_Msg(const char* text, MSG_FLAGS flags);
// LOG_Msg when a target of the flags is active, else -1. The log callback of the C modules.
int LOG_MsgHook(const char* text, MSG_FLAGS flags);
// The -logfile / -logtimestamps path, kept from the first call that finds it non-empty; null when empty.
const char* APP_GetLogFilePath(void);
const char* APP_GetCmdLineOutputFile(void);

#ifdef __cplusplus
}

// Whether a message with these flags reaches any target at all.
bool LOG_IsTargetActive(MSG_FLAGS flags);

// A text with these flags: the console shows every character; standard output and the log file get it as UTF-8
// (file paths and names are UTF-8 here, so they reach the file as they are).
int LOG_TextMsg(const QString& text, MSG_FLAGS flags);
int LOG_InfoMsg(const QString& text);  // info, all targets
int LOG_ErrorMsg(const QString& text); // error, all targets
int LOG_WarnMsg(const QString& text);  // warning, stdout and log file; -1 without log file and -debug
int LOG_DebugMsg(const QString& text); // info, log file only; -1 without log file

// Qt's message handler: warnings to stdout and log file, critical and fatal also to the console.
void LOG_QtMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text);

// Handler of the ELF layer's error records: text and flags from the message table where the code has
// a message there; the same text is logged once per open program file (filtered in the GUI thread).
struct ELF_ERROR_INFO;
int LOG_DiagMsgHandler(const ELF_ERROR_INFO* record);
// A program file is being opened: its errors are reported afresh, also when the last open failed the same
// way (a failed open leaves no program file, as the one before it did).
void LOG_BeginProgramFile();

// Writes the gathered log-file batch now. Runs by itself at normal process exit.
void LOG_Flush();

// Forgets the cached command-line values, the unwritten batch and the duplicate filter (tests only).
void LOG_ResetForTest();
#endif
