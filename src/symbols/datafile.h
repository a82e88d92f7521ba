#pragma once
// Program data files: raw images, Motorola S-record and Intel HEX texts and the loadable segments of
// ELF files are read into memory blocks; byte buffers are written as raw image files. Files are read
// and written in chunks of 1,000,000 bytes so that a progress bar can follow large files.
// GUI thread only.
#include "foundation/types.h"
#include "foundation/valuetypes.h"

#include <QObject>
#include <QString>

struct ELF_CTX;

namespace VFile {

enum : U32
{
    CHUNK_SIZE = 1000000
};

// One block of a program image held elsewhere (the core module's copy of the program).
struct IMAGE_RECORD
{
    U32 LoadAddr;
    U32 RunAddr;
    U32 NumBytes;
    const U8* pData;
};

// A parsed text record: its block (empty for records without data) and its record type.
struct RECORD
{
    CMemBlock Block;
    int Type = 0;
};

// Progress display of the readers and the writer; the status bar registers itself here.
class IProgress
{
public:
    virtual ~IProgress() = default;
    virtual void SetProgressMessage(const QString& text) = 0;
    virtual void StartProgress(qint64 min, qint64 max) = 0;
    virtual void SetProgressValue(qint64 value) = 0;
    virtual void EndProgress() = 0;
};

// Services of higher layers; each may be null (then: no progress shown, no program file loaded,
// no relocation possible).
typedef QString (*PROGRAM_FILE_NAME_FUNC)();                // path of the symbol model's program file
typedef int (*RELOCATE_FUNC)(QMemBlocks& blocks, U64 base); // moves the lowest block address to base
void SetProgress(IProgress* progress);
void SetProgramFileNameFunc(PROGRAM_FILE_NAME_FUNC func);
void SetRelocateFunc(RELOCATE_FUNC func);

// Process-wide object that announces every save attempt.
class CFileWorker : public QObject
{
    Q_OBJECT
public:
    static CFileWorker* Instance();
    // WriteFile, then FileSaved(path, count) whatever the outcome; the result of WriteFile.
    int SaveFile(const QString& path, const U8* bytes, U32 count);

signals:
    void FileSaved(QString path, U32 numBytes);

private:
    CFileWorker() = default;
};

// Reads any supported data file; base -1 (all bits set) keeps the file's addresses, any other value
// moves the lowest block address there. Empty when the path names no regular file.
QMemBlocks ReadDataFile(const QString& path, U64 base);
// Blocks referring to the records' bytes without copying them: the bytes must outlive the list.
QMemBlocks MakeMemBlocks(int count, const IMAGE_RECORD* records);
// Chooses the reader by the file's extension (ELF also by its magic bytes).
QMemBlocks ReadFile(const QString& path);

QMemBlocks ReadBinFile(const QString& path);
// S-record ("mot", "srec") or Intel HEX ("hex") text. firstBad gets the line (from 1, blank lines
// counted) of the first invalid record, -1 when every line is valid; the blocks are returned either
// way. Records that overlap are warned about, naming the first range written twice.
QMemBlocks ReadRecordFile(const QString& path, int& firstBad);
QMemBlocks ReadElfFile(const QString& path);
QMemBlocks ReadElfSegments(const ELF_CTX* ctx);

// One line without its line end. base is the Intel HEX address base of the file, updated by the
// extended address records.
RECORD ParseSRecord(const char* line, int length, bool& ok);
RECORD ParseHexRecord(const char* line, int length, U32& base, bool& ok);
bool CheckSRecord(const char* line, int length);
bool CheckHexRecord(const char* line, int length);

// Logs the corrupt-record error and returns true unless firstBad is -1.
bool ReportCorruptRecord(const QString& path, int firstBad);

// Writes a raw image file: 0 on success, -1 on failure (a partly written file is removed).
int WriteFile(const QString& path, const U8* bytes, U32 count);

} // namespace VFile
