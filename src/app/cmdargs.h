#pragma once
// Argument readers shared by the main window's command handlers: addresses given as expressions or
// symbols, source locations of breakpoints, data breakpoint argument lists, breakpoint types and file
// paths. Each answers what the handler reports; none touches the target. GUI thread only.
#include "gui/framework/windowservices.h"

#include <QString>
#include <QStringList>

// A hexadecimal text (with or without "0x") of at most 32 bits; the value is left alone otherwise.
bool CMDARG_ReadHex32(const QString& text, U32* value);

// An address text: a C expression with an address first, else a number, symbol or source location
// (ELFAPI_ParseAddress). False when neither resolves.
bool CMDARG_ResolveAddress(const QString& text, U32* addr);

// A source location for a breakpoint: the parsed location, moved to the nearest line with code when its
// own line has none; a function's name stands for the line where its body starts. On failure the location
// is invalid and *error holds the message.
CSrcLoc CMDARG_ResolveSrcLoc(const QString& text, QString* error);

// Where the body of the function that the text names starts (past its prologue, where debuggers stop in
// a function); -1 when the text is no function's name.
I64 CMDARG_FuncBodyAddr(const QString& text);

// A data breakpoint's argument list. Address form (first argument a hexadecimal number): address, address
// mask, access type, access width, match value, value mask; symbol form (anything else: an expression with
// an address, or a source location with code): the symbol, then access type, access width, match value,
// value mask. Access type and width are constant names or numbers, the rest hexadecimal. Returns 0 for
// the address form, 1 for a symbol, 2 for a source location, or -(i + 1) for the first bad argument i.
int CMDARG_ParseWatchpointArgs(CWatchpoint& wp, const QStringList& args);

// A breakpoint type (constant name or number); -1 outside 0..6.
int CMDARG_ReadBPType(const QString& text);

// A file name that may be written: an existing file, or one that can be created (and is removed again).
bool CMDARG_IsWritablePath(const QString& path);

// Paths through the registered file finder; without one, directory macros ($(NAME), %NAME%) are expanded
// from the environment and a path resolves when it names an existing file (relative paths against the
// project's folder).
QString CMDARG_ExpandPath(const QString& path);
QString CMDARG_ResolveFilePath(const QString& path);
