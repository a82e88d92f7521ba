#pragma once
// Path texts, file-type tests by extension, file-dialog filters and whole-file reading and writing.
// Paths may use "/" and "\"; rewritten paths use "/".
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>

#include <atomic>

class QIODevice;
class QSaveFile;

namespace FileUtil {

// Path texts
QString NormalizeSeparators(const QString& path);
QString CleanPath(const QString& path);
QString GetFileName(const QString& path);
QString GetDirectory(const QString& path);
QString GetExtension(const QString& path);
QString GetDriveLetter(const QString& path);
bool IsRelativePath(const QString& path);
QString MakeRelativePath(const QString& path, const QString& dir);

// File state
bool IsExistingFile(const QString& path);
bool CanCreateFile(const QString& path);
QDateTime GetLastModified(const QString& path);
// A file as it was noted last: its path and its modification time.
struct FILE_STAMP
{
    QString Path;
    QDateTime Time;
    // Notes the file at path; true when that is another file than the one noted before, or the same file
    // written since (a rebuilt program is another program).
    bool Renew(const QString& path);
};

// Suffixes and kinds
QString GetLibrarySuffix();
QString GetScriptSuffix();
int GetSourceLanguage(const QString& extension); // 1 C, 2 C++, 3 "s", 4 "asm", 0 other
QString GetFileTypeName(const QString& extension);

// File-dialog filters
QString GetAllFilesFilter();
QString GetDataFileFilter();
QString GetProjectFileFilter();
QString GetPlatformFilter(const QString& filter);

// File-type tests by extension
bool MatchesFilter(const QString& path, const QString& patterns);
bool IsProjectFile(const QString& path);
bool IsProgramFile(const QString& path);
bool IsSourceFile(const QString& path);
bool IsHexRecordFile(const QString& path);
bool IsSvdFile(const QString& path);
bool IsDocumentFile(const QString& path);
bool IsLibraryFile(const QString& path);
bool IsBinFile(const QString& path);
bool IsElfFile(const QString& path);

// Opening for reading. Only a regular file (links followed) is opened: anything else is refused before
// it is opened, since opening a FIFO blocks and a device reads without end. The descriptor (or -1) of
// the file; notRegular tells that something other than a regular file is there.
int OpenRegularFile(const char* path, bool* notRegular = nullptr);
// The same into a QFile, opened read-only.
bool OpenRegularFile(QFile& file, const QString& path, bool* notRegular = nullptr);

// Whole files (regular files only)
QByteArray ReadFileBytes(const QString& path, int maxBytes);
// stop: the read is given up once another thread sets it (a null string then).
QString ReadTextFile(const QString& path, const std::atomic<bool>* stop = nullptr);
// Written whole or not at all: on failure an existing file keeps its bytes, and *error gets the reason.
bool WriteTextFile(const QString& path, const QString& text, bool toCrLf, QString* error = nullptr);
bool WriteFileBytes(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Saving through QSaveFile. A save file buffers small writes, and its commit renames the temporary file
// over the old one even when writing out that buffer fails (a full disk): callers write with WriteAll,
// cancel the save file when that fails, and end it with CommitSaveFile, never with commit alone.
// WriteAll: true when every byte went out; else *error (when still empty) gets the system's reason.
bool WriteAll(QIODevice& device, const QByteArray& bytes, QString* error = nullptr);
// Writes out what is buffered and replaces the target file only when that worked; otherwise removes the
// temporary file and leaves the old file as it was. *error (when still empty) gets the reason.
bool CommitSaveFile(QSaveFile& file, QString* error = nullptr);

// Output file slots: 0 log file, 1 console log, 2 terminal log, 3 time-stamp file. Each slot holds at
// most one open file; the functions below may be called from any thread.
enum
{
    OUTPUT_SLOT_LOG = 0,
    OUTPUT_SLOT_CONSOLE = 1,
    OUTPUT_SLOT_TERMINAL = 2,
    OUTPUT_SLOT_TIMESTAMPS = 3,
    NUM_OUTPUT_SLOTS = 4
};
// Replaces the slot's file by path opened read-write, truncated, in text mode; true when open.
// False without effect for a null or empty path or a slot outside 0..3.
bool OpenOutputFile(int slot, const char* path);
void CloseOutputFile(int slot);
bool IsOutputFileOpen(int slot);
// Appends to the slot's file and flushes; a file above 16,000,000 bytes is first cut to its first
// 16,000 bytes. False when the slot has no file or not all bytes were written.
bool WriteOutputFile(int slot, const QByteArray& bytes);
bool WriteLogFile(const QByteArray& bytes); // WriteOutputFile on the time-stamp file

} // namespace FileUtil
