#pragma once
// Services that the foundation needs from higher layers. The foundation never includes a header of
// the console, the colour table, the application shell, the source window or the symbol model;
// each of them registers itself here at start-up. Until something is registered the foundation
// behaves as if that part of the program did not exist (no console output, no open documents ...).
#include <QColor>
#include <QString>

// Console window output. Registering a sink is the console's "ready" mark: it is done at the end
// of the console window's construction. Post and Print may be called from any thread.
class IConsoleSink
{
public:
    virtual ~IConsoleSink() = default;
    // Text converted to 8-bit text, cut to 1000 characters, queued with its colour; kind 1 renders
    // the text monospaced, 0 in the console font (the log always passes 0).
    virtual void Post(const QString& text, const QColor& color, int kind) = 0;
    // As Post, but Qt::transparent is replaced by the palette's text colour.
    virtual void Print(const QString& text, const QColor& color, int kind) = 0;
};

// One open document of the source window: its whole text with line feeds as line ends.
struct HOST_SRC_DOCUMENT
{
    QString Text;
    int NumLines = 0;
    bool IsOpen = false; // false: no open document matched (the empty document record)
};

// The source window as seen from below. The adapter that registers it creates the window on first use.
class ISourceDocuments
{
public:
    virtual ~ISourceDocuments() = default;
    // First open document whose path, or file name alone, equals path without regard to case.
    virtual HOST_SRC_DOCUMENT GetFile(const QString& path) = 0;
};

// Command-line options that the foundation reads.
struct HOST_CMDLINE
{
    QString LogFile;       // -logfile
    QString LogInterval;   // -loginterval
    QString LogTimestamps; // -logtimestamps
    bool Debug = false;    // -debug
};

// Registration (any of them may be null to unregister). Registered objects must outlive their use.
void HOST_SetConsoleSink(IConsoleSink* sink);
IConsoleSink* HOST_GetConsoleSink(); // null until the console window is ready

// Current ARGB value of the colour-table entry for logged warnings and errors.
typedef QRgb (*HOST_LOG_ERROR_COLOR_FUNC)();
void HOST_SetLogErrorColorFunc(HOST_LOG_ERROR_COLOR_FUNC func);
QRgb HOST_GetLogErrorColor(); // opaque red when nothing is registered

void HOST_SetCmdLine(const HOST_CMDLINE& cmdLine); // stores a copy
HOST_CMDLINE HOST_GetCmdLine();

void HOST_SetGuiThread(); // records the calling thread as the GUI thread
bool HOST_IsGuiThread();  // false while no GUI thread is recorded

void HOST_SetSourceDocuments(ISourceDocuments* docs);
ISourceDocuments* HOST_GetSourceDocuments();

// Identity of the open program file of the symbol model: it changes with every program file opened (the
// same file opened again included); null before the first. Compared for equality only.
typedef const void* (*HOST_PROGRAM_FILE_FUNC)();
void HOST_SetProgramFileFunc(HOST_PROGRAM_FILE_FUNC func);
const void* HOST_GetProgramFile();
