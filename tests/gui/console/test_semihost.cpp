// The semihosting host over fake target memory: the ARM operations, the forwarded File-I/O requests and
// console input, with the edge cases of handles, lengths, limits and unreadable memory.
#include "gui/console/semihost.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// 64 KiB of RAM at 0x20000000; anything else is unreadable.
class CFakeTarget : public ISemihostTarget
{
public:
    static constexpr U64 BASE = 0x20000000;
    // Zero-filled and new for each test, because the fixture holds the target by value; no bytes
    // carry over from one test to the next.
    std::vector<U8> Ram = std::vector<U8>(0x10000, 0);
    bool Connected = true;

    // In bytes. SYS_EXIT depends on it: with 4 the parameter is the exit reason itself, with 8 it
    // is the address of a block that holds the reason.
    U32 AddressSize = 4;

    bool IsConnected() override { return Connected; }
    U32 GetAddressSize() override { return AddressSize; }
    bool ReadMem(U64 addr, U32 count, void* data) override
    {
        // A range is served whole or refused whole, with nothing copied on a refusal. RAM ends at
        // 0x20010000, so 999,999 bytes from BASE fail although the first 65,536 of them exist.
        if (addr < BASE || addr + count > BASE + Ram.size())
            return false;
        std::memcpy(data, &Ram[addr - BASE], count);
        return true;
    }
    bool WriteMem(U64 addr, U32 count, const void* data) override
    {
        if (addr < BASE || addr + count > BASE + Ram.size())
            return false;
        std::memcpy(&Ram[addr - BASE], data, count);
        return true;
    }
    // Stores words in little-endian order, one after the other, as a 32-bit target lays out a
    // parameter block: 0x20023 becomes the bytes 23 00 02 00. The addresses must lie inside Ram,
    // as there is no range check here.
    void Words(U64 addr, std::initializer_list<U32> words)
    {
        for (U32 w : words) {
            for (int i = 0; i < 4; ++i)
                Ram[addr - BASE + U64(i)] = U8(w >> (8 * i));
            addr += 4;
        }
    }
    // Copies exactly the given bytes and adds no terminating zero, so callers that need one append
    // it themselves.
    void Bytes(U64 addr, const QByteArray& bytes) { std::memcpy(&Ram[addr - BASE], bytes.constData(), bytes.size()); }
    // Returns a copy of n bytes, zeros included, so a comparison also sees terminators and
    // untouched neighbours.
    QByteArray At(U64 addr, int n) const { return QByteArray(reinterpret_cast<const char*>(&Ram[addr - BASE]), n); }
};

// The three areas lie far enough apart not to overlap: the longest name used, 255 characters and
// its zero, ends at 0x20000300, well below DATA.
constexpr U64 BLOCK = 0x20000100;
constexpr U64 NAME = 0x20000200;
constexpr U64 DATA = 0x20001000;

class SemihostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The host is one shared instance that outlives each test, so its target, its enabled
        // state and any waiting input have to be put into a known state here.
        Host = CSemiHost::Instance();
        Host->SetTarget(&Target);
        Host->SetEnabled(true);
        Host->CancelOperation();
        // The target's relative file names resolve against the current directory, which keeps the
        // files that the tests create inside the temporary one.
        QDir::setCurrent(Dir.path());
    }
    void TearDown() override
    {
        // Ends a read that a test left waiting while the target is still set. The target pointer
        // must then be cleared, because Target dies with the fixture and the host does not.
        Host->CancelOperation();
        Host->SetTarget(nullptr);
        Host->SetEnabled(false);
    }

    // One ARM operation: its status; result in *result.
    U8 Op(U32 opcode, U64 param, U32* result)
    {
        *result = 0xDEADBEEF;
        // The result holds a marker value before the call, so an expected 0 or -1 can only come
        // from the operation itself.
        return Host->PerformOperation(opcode, param, 0x100, result);
    }
    // Builds the SYS_OPEN block of name address, mode and name length, where the length leaves out
    // the zero. The result is returned as signed, so that a failure compares as -1.
    I32 Open(const QByteArray& name, U32 mode)
    {
        Target.Bytes(NAME, name + '\0');
        Target.Words(BLOCK, {U32(NAME), mode, U32(name.size())});
        U32 r;
        Op(SH_SYS_OPEN, BLOCK, &r);
        return I32(r);
    }
    // Returns the request's result. The status and the error code are handed out only to callers
    // that pass a pointer for them.
    I64 FileIO(const char* func, std::initializer_list<U64> params, U8* status = nullptr, I32* err = nullptr)
    {
        std::vector<U64> p(params);
        I64 result = 0;
        I32 e = 0;
        // The count comes from the list, so a test can send too few parameters just by writing a
        // shorter list.
        const U8 s = Host->PerformFileIO(func, p.data(), U32(p.size()), 0x100, &result, &e);
        if (status)
            *status = s;
        if (err)
            *err = e;
        return result;
    }

    CFakeTarget Target;
    CSemiHost* Host = nullptr;
    QTemporaryDir Dir;
};

TEST_F(SemihostTest, OpenModesHandlesAndNameLengths)
{
    // The spy records only what is emitted after this line; the counts below start at zero.
    QSignalSpy errors(Host, &CSemiHost::PrintError);
    // ":tt" is the name that ARM semihosting reserves for the console, so no file is opened.
    EXPECT_EQ(Open(":tt", 0), SH_CONSOLE_HANDLE);
    // Mode 0 is "r", which doesn't create the file.
    EXPECT_EQ(Open("missing.txt", 0), -1);
    EXPECT_EQ(errors.count(), 0); // a missing file is no error message
    // Mode 4 is "w", which creates the file in the current directory, here the temporary one.
    const I32 fd = Open("new.txt", 4);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(QFile::exists(Dir.filePath(QStringLiteral("new.txt"))));
    // 255 characters are the first length refused. The 254 characters further down, 250 plus
    // ".txt", are the longest accepted.
    EXPECT_EQ(Open(QByteArray(255, 'n'), 4), -1);
    EXPECT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.last().at(0).toString(), QStringLiteral("Command SYS_OPEN failed: max. file name size exceeded"));
    EXPECT_GE(Open(QByteArray(254 - 4, 'n') + ".txt", 4), 0);
    // The ARM modes run from 0 to 11, so 12 is the first one outside the range.
    EXPECT_EQ(Open("x.txt", 12), -1);

    U32 r;
    // The console handle can't be closed like a file: the target gets -1 and the user an error
    // message.
    Target.Words(BLOCK, {U32(SH_CONSOLE_HANDLE)});
    Op(SH_SYS_CLOSE, BLOCK, &r);
    EXPECT_EQ(I32(r), -1);
    EXPECT_EQ(errors.last().at(0).toString(), QStringLiteral("Command SYS_CLOSE failed. Invalid file handle."));
    Target.Words(BLOCK, {U32(fd)});
    Op(SH_SYS_CLOSE, BLOCK, &r);
    EXPECT_EQ(r, 0u);
}

TEST_F(SemihostTest, AppendModesAppendInsteadOfOverwriting)
{
    // Mode 8 is "a" and mode 10 is "a+". Both must keep the old content and write behind it.
    for (U32 mode : {8u, 10u}) {
        QFile file(Dir.filePath(QStringLiteral("log%1.txt").arg(mode)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("old\n");
        file.close();
        const I32 fd = Open(QStringLiteral("log%1.txt").arg(mode).toLatin1(), mode);
        ASSERT_GE(fd, 0);
        Target.Bytes(DATA, "new\n");
        Target.Words(BLOCK, {U32(fd), U32(DATA), 4});
        U32 r;
        Op(SH_SYS_WRITE, BLOCK, &r);
        EXPECT_EQ(r, 0u);
        // The file is closed on the host's side before it is read back, so buffered data cannot be
        // missing from the comparison.
        Target.Words(BLOCK, {U32(fd)});
        Op(SH_SYS_CLOSE, BLOCK, &r);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("old\nnew\n")) << mode;
    }
    // Mode 10 creates a missing file.
    EXPECT_GE(Open("fresh.txt", 10), 0);
}

TEST_F(SemihostTest, WriteReadSeekFlenOnAFile)
{
    const I32 fd = Open("data.bin", 6); // "w+"
    ASSERT_GE(fd, 0);
    U32 r;
    Target.Bytes(DATA, "0123456789");
    Target.Words(BLOCK, {U32(fd), U32(DATA), 10});
    Op(SH_SYS_WRITE, BLOCK, &r);
    // SYS_WRITE answers with the number of bytes not written, so 0 means that all ten were.
    EXPECT_EQ(r, 0u);
    Target.Words(BLOCK, {U32(fd)});
    Op(SH_SYS_FLEN, BLOCK, &r);
    EXPECT_EQ(r, 10u);
    // The position counts from the start of the file. After the write it stood at 10, so without
    // this seek the read would find nothing.
    Target.Words(BLOCK, {U32(fd), 4});
    Op(SH_SYS_SEEK, BLOCK, &r);
    EXPECT_EQ(r, 0u);
    // Reads to another place than the write came from; otherwise the old digits in memory could
    // pass for the ones read.
    Target.Words(BLOCK, {U32(fd), U32(DATA + 0x100), 10});
    Op(SH_SYS_READ, BLOCK, &r);
    EXPECT_EQ(r, 4u); // six read, four not
    EXPECT_EQ(Target.At(DATA + 0x100, 6), QByteArray("456789"));
    // The console has no length and answers 0, which sets it apart from the -1 of an unknown
    // handle.
    Target.Words(BLOCK, {U32(SH_CONSOLE_HANDLE)});
    Op(SH_SYS_FLEN, BLOCK, &r);
    EXPECT_EQ(r, 0u);
    // No file has this handle. SYS_FLEN reports it as an error, while SYS_ISTTY, which uses the
    // same block, just says that it is no console.
    Target.Words(BLOCK, {1234});
    Op(SH_SYS_FLEN, BLOCK, &r);
    EXPECT_EQ(I32(r), -1);
    Op(SH_SYS_ISTTY, BLOCK, &r);
    EXPECT_EQ(r, 0u);
    // Handle 1 counts as the console too, besides SH_CONSOLE_HANDLE.
    Target.Words(BLOCK, {1});
    Op(SH_SYS_ISTTY, BLOCK, &r);
    EXPECT_EQ(r, 1u);
}

TEST_F(SemihostTest, WriteLimitsAndUnreadableData)
{
    QSignalSpy debug(Host, &CSemiHost::PrintDebug);
    QSignalSpy errors(Host, &CSemiHost::PrintError);
    U32 r;
    // One million is the first length refused. The range is unreadable as well, but the limit is
    // what gets reported, so it is checked before the memory is read.
    Target.Words(BLOCK, {U32(SH_CONSOLE_HANDLE), U32(CFakeTarget::BASE), 1000000});
    Op(SH_SYS_WRITE, BLOCK, &r);
    EXPECT_EQ(I32(r), -1);
    EXPECT_EQ(errors.last().at(0).toString(), QStringLiteral("Command SYS_WRITE failed. data limit exceeded."));
    // 999,999 bytes pass the limit; here they run past the end of RAM, so nothing is shown.
    Target.Words(BLOCK, {1, U32(CFakeTarget::BASE), 999999});
    Op(SH_SYS_WRITE, BLOCK, &r);
    EXPECT_EQ(I32(r), -1);
    EXPECT_EQ(errors.last().at(0).toString(),
              QStringLiteral("Command SYS_WRITE failed. target memory could not be read."));
    EXPECT_EQ(debug.count(), 0);
    Target.Bytes(DATA, "hi\n");
    // The text is shown as it is: the line feed stays alone here, whereas SYS_WRITE0 turns it into
    // CR LF.
    Target.Words(BLOCK, {1, U32(DATA), 3});
    Op(SH_SYS_WRITE, BLOCK, &r);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("hi\n"));
    Target.Words(BLOCK, {77, U32(DATA), 3});
    Op(SH_SYS_WRITE, BLOCK, &r);
    EXPECT_EQ(I32(r), -1);
    // With nothing to write, 0 bytes are left unwritten, so even an unknown handle gives success.
    Target.Words(BLOCK, {77, U32(DATA), 0});
    Op(SH_SYS_WRITE, BLOCK, &r);
    EXPECT_EQ(r, 0u);
}

TEST_F(SemihostTest, Write0EndsAtTheZeroOrFailsAfter4096Bytes)
{
    QSignalSpy debug(Host, &CSemiHost::PrintDebug);
    QSignalSpy errors(Host, &CSemiHost::PrintError);
    U32 r;
    // Across a 4 KiB boundary, with a line feed to become CR LF.
    Target.Bytes(DATA - 3, QByteArray("ab\ncd") + '\0');
    // The parameter is the address of the string itself, not of a block. The string starts at
    // 0x20000FFD, so "ab" and the line feed end the first 4 KiB and "cd" begins the next.
    Op(SH_SYS_WRITE0, DATA - 3, &r);
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("ab\r\ncd"));
    // 5000 characters without a zero are more than the 4096 that the host reads, so the search has
    // to give up inside them.
    std::fill(Target.Ram.begin() + 0x2000, Target.Ram.begin() + 0x2000 + 5000, U8('x'));
    Op(SH_SYS_WRITE0, CFakeTarget::BASE + 0x2000, &r);
    EXPECT_EQ(errors.last().at(0).toString(),
              QStringLiteral("Command SYS_WRITE0 failed. Could not find string terminating 0. 4096 bytes read."));
    // The failure text also goes out as the last debug output, in place of the unterminated
    // string.
    EXPECT_EQ(debug.last().at(0).toString(), errors.last().at(0).toString());
    // A cancel ends that operation only: the next SYS_WRITE0 is whole again.
    Host->CancelOperation();
    Target.Bytes(DATA, QByteArray("again") + '\0');
    Op(SH_SYS_WRITE0, DATA, &r);
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("again"));
}

TEST_F(SemihostTest, ConsoleReadsWaitForTheLineAndStayInsideTheBuffer)
{
    QSignalSpy input(Host, &CSemiHost::InputRequestStarted);
    U32 r;
    // A console read of 0 bytes is complete at once: status 0, and no input is asked for.
    Target.Words(BLOCK, {1, U32(DATA), 0});
    EXPECT_EQ(Op(SH_SYS_READ, BLOCK, &r), 0);
    EXPECT_EQ(r, 0u);

    EXPECT_EQ(Host->SetInputText("abc"), -1); // nothing pending
    Target.Words(BLOCK, {U32(SH_CONSOLE_HANDLE), U32(DATA), 10});
    // Status 1 means that the operation is still waiting. Its result comes later, as the return
    // value of SetInputText.
    EXPECT_EQ(Op(SH_SYS_READ, BLOCK, &r), 1);
    EXPECT_TRUE(Host->IsInputInProgress());
    // The signal carries the number of bytes that the target asked for.
    EXPECT_EQ(input.last().at(0).toUInt(), 10u);
    EXPECT_EQ(Host->SetInputText(""), -1); // an empty line leaves it waiting
    // As for a file, the result is the number of bytes not filled: 10 - 3 = 7. A zero is stored
    // behind the text but is not counted.
    EXPECT_EQ(Host->SetInputText("abc"), 7);
    EXPECT_EQ(Target.At(DATA, 4), QByteArray("abc\0", 4));
    EXPECT_FALSE(Host->IsInputInProgress());

    // A longer line than the buffer: at most count bytes, nothing beyond.
    Target.Bytes(DATA, "........");
    Target.Words(BLOCK, {1, U32(DATA), 3});
    EXPECT_EQ(Op(SH_SYS_READ, BLOCK, &r), 1);
    // Three of the six characters fill the buffer, so 0 bytes are left. There is no room for the
    // zero, and the dots behind the buffer stay.
    EXPECT_EQ(Host->SetInputText("abcdef"), 0);
    EXPECT_EQ(Target.At(DATA, 5), QByteArray("abc.."));

    // SYS_READC takes no block. Unlike SYS_READ it accepts an empty line and then answers 0;
    // otherwise the answer is the character's code.
    EXPECT_EQ(Op(SH_SYS_READC, 0, &r), 1);
    EXPECT_EQ(Host->SetInputText(""), 0);
    EXPECT_EQ(Op(SH_SYS_READC, 0, &r), 1);
    EXPECT_EQ(Host->SetInputText("Q"), 'Q');

    // Cancel drops a pending read and says so.
    QSignalSpy canceled(Host, &CSemiHost::OperationCanceled);
    // The block asks for input again, so that there is a pending read for the cancel to drop.
    Target.Words(BLOCK, {1, U32(DATA), 3});
    Op(SH_SYS_READ, BLOCK, &r);
    Host->CancelOperation();
    EXPECT_EQ(canceled.count(), 1);
    EXPECT_FALSE(Host->IsInputInProgress());
}

TEST_F(SemihostTest, OtherOperationsDeclinesAndUnsupportedOpcodes)
{
    QSignalSpy errors(Host, &CSemiHost::PrintError);
    QSignalSpy debug(Host, &CSemiHost::PrintDebug);
    U32 r;
    Host->SetCommandLine(QStringLiteral("/usr/bin/tavrin -project x"));
    // The block gives the buffer and its size of 8. The command line is cut to seven characters
    // plus a zero, and the length 7 is written back to the second word.
    Target.Words(BLOCK, {U32(DATA), 8});
    Op(SH_SYS_GET_CMDLINE, BLOCK, &r);
    EXPECT_EQ(r, 0u);
    EXPECT_EQ(Target.At(DATA, 8), QByteArray("/usr/bi\0", 8));
    EXPECT_EQ(Target.At(BLOCK + 4, 4), QByteArray("\x07\0\0\0", 4));

    // The host's clock before and after brackets the answer, however long the call takes.
    const U32 before = U32(QDateTime::currentSecsSinceEpoch());
    Op(SH_SYS_TIME, 0, &r);
    EXPECT_GE(r, before);
    EXPECT_LE(r, U32(QDateTime::currentSecsSinceEpoch()));

    struct CASE
    {
        U32 Opcode;
        U8 Status;
        const char* sError;
    };
    // Declined operations count as handled, with status 0, while unknown opcodes give 2. The
    // result is -1 in both groups, so only the status and the message tell them apart.
    const CASE cases[] = {
        {SH_SYS_REMOVE, 0, "Command SYS_REMOVE failed: target tries to remove file. Declined for security reasons."},
        {SH_SYS_RENAME, 0, "Command SYS_RENAME failed: target tries to rename file. Declined for security reasons."},
        {SH_SYS_TMPNAM, 0, "Command SYS_TMPNAM failed: declined for security reasons."},
        {SH_SYS_SYSTEM, 0,
         "Command SYS_SYSTEM failed: target tries to pass a command to host command interpreter. Declined for "
         "security reasons."},
        {11, 2, "unsupported semihosting opcode 11"},
        {20, 2, "unsupported semihosting opcode 20"},
    };
    for (const CASE& c : cases) {
        EXPECT_EQ(Op(c.Opcode, BLOCK, &r), c.Status) << c.Opcode;
        EXPECT_EQ(I32(r), -1) << c.Opcode;
        EXPECT_EQ(errors.last().at(0).toString(), QString::fromLatin1(c.sError));
    }

    // SYS_EXIT: a 32-bit core passes the reason itself, a 64-bit core the address of its block (which may lie
    // below 4 GiB). The block holds another reason than the parameter, so a wrong choice shows.
    Target.Words(BLOCK, {0x20023, 0});
    // 0x20026 stands for a normal exit and 0x20023 for an error; other values give status 1 and
    // are printed in hexadecimal. In the last row 0x20026 is taken as an address, which lies below
    // RAM and can't be read.
    struct
    {
        U32 AddressSize;
        U64 Parameter;
        U8 Status;
        const char* Text; // null: nothing printed
    } exits[] = {
        {4, 0x20026, 0, "Target application exited normally.\n"},
        {4, 0x20023, 0, "Target application exited with error.\n"},
        {4, 0x12, 1, "Target application exited with unknown status (0x12).\n"},
        {4, BLOCK, 1, "Target application exited with unknown status (0x20000100).\n"},
        {8, BLOCK, 0, "Target application exited with error.\n"},
        {8, 0x20026, 0, nullptr}, // an unreadable block
    };
    for (const auto& e : exits) {
        Target.AddressSize = e.AddressSize;
        // Cleared for each case, so that the size shows whether this exit alone printed its line.
        debug.clear();
        EXPECT_EQ(Op(SH_SYS_EXIT, e.Parameter, &r), e.Status) << e.AddressSize << " " << e.Parameter;
        if (e.Text) {
            ASSERT_EQ(debug.size(), 1) << e.AddressSize << " " << e.Parameter;
            EXPECT_EQ(debug.last().at(0).toString(), QString::fromLatin1(e.Text));
        } else {
            EXPECT_TRUE(debug.isEmpty());
        }
    }
    Target.AddressSize = 4;

    char name[16];
    EXPECT_EQ(Host->PrintOperationName(SH_SYS_OPEN, name, sizeof name), 0);
    EXPECT_STREQ(name, "SYS_OPEN");
    // An unknown opcode fails, yet the buffer still receives a valid string.
    EXPECT_EQ(Host->PrintOperationName(99, name, sizeof name), -1);
    EXPECT_STREQ(name, "?");
    // The size includes the terminating zero, so 4 leaves room for "SYS". A cut name is no error.
    EXPECT_EQ(Host->PrintOperationName(SH_SYS_OPEN, name, 4), 0);
    EXPECT_STREQ(name, "SYS");

    // Without connection nothing happens; disabled answers 3.
    QSignalSpy started(Host, &CSemiHost::OperationStarted);
    Target.Connected = false;
    EXPECT_EQ(Op(SH_SYS_WRITE0, DATA, &r), 255);
    Target.Connected = true;
    // The target is connected again, so the answer 3 comes from the disabled host alone.
    Host->SetEnabled(false);
    EXPECT_EQ(Op(SH_SYS_WRITE0, DATA, &r), 3);
    // Both refusals come before the operation is announced, so listeners never see it start.
    EXPECT_EQ(started.count(), 0);
}

TEST_F(SemihostTest, FileIORequestsAnswerInTheirOwnTerms)
{
    QSignalSpy debug(Host, &CSemiHost::PrintDebug);
    Target.Bytes(NAME, QByteArray("fio.txt") + '\0');
    I32 err = 0;
    U8 status = 0;
    // O_WRONLY | O_CREAT | O_TRUNC
    const I64 fd = FileIO("open", {NAME, 8, 0x601, 0644}, &status, &err);
    // Descriptors 0, 1 and 2 belong to the console, so files start at 3.
    ASSERT_GE(fd, 3);
    Target.Bytes(DATA, "hello file\n");
    // File-I/O answers with the bytes written, where SYS_WRITE answers with the bytes missing.
    EXPECT_EQ(FileIO("write", {U64(fd), DATA, 11}), 11);
    EXPECT_EQ(FileIO("close", {U64(fd)}), 0);
    EXPECT_EQ(FileIO("close", {U64(fd)}, &status, &err), -1);
    EXPECT_EQ(err, FIO_EBADF);
    EXPECT_EQ(FileIO("open", {NAME, 8, 0x0, 0}), fd); // O_RDONLY, the same descriptor again
    // fstat: the size as the result and in the record (big-endian st_size at offset 28).
    EXPECT_EQ(FileIO("fstat", {U64(fd), DATA + 0x100}), 11);
    EXPECT_EQ(Target.At(DATA + 0x100 + 28, 8), QByteArray("\0\0\0\0\0\0\0\x0b", 8));
    // Offset 6 from the start skips "hello ", so of the 16 bytes asked for, the read below gets
    // the remaining 11 - 6 = 5.
    EXPECT_EQ(FileIO("lseek", {U64(fd), 6, 0}), 6);
    EXPECT_EQ(FileIO("read", {U64(fd), DATA + 0x200, 16}), 5);
    EXPECT_EQ(Target.At(DATA + 0x200, 5), QByteArray("file\n"));
    EXPECT_EQ(FileIO("isatty", {U64(fd)}), 0);
    EXPECT_EQ(FileIO("isatty", {1}), 1);
    FileIO("close", {U64(fd)});
    // The name in memory is still the short one: the stated length of 300 alone causes the
    // refusal.
    EXPECT_EQ(FileIO("open", {NAME, 300, 0, 0}, &status, &err), -1);
    EXPECT_EQ(err, FIO_ENAMETOOLONG);
    Target.Bytes(NAME, QByteArray("none.txt") + '\0');
    EXPECT_EQ(FileIO("open", {NAME, 9, 0, 0}, &status, &err), -1);
    EXPECT_EQ(err, FIO_ENOENT);
    EXPECT_EQ(FileIO("open", {0x100, 9, 0, 0}, &status, &err), -1); // name unreadable
    EXPECT_EQ(err, FIO_EFAULT);
    EXPECT_EQ(FileIO("unlink", {NAME, 9}, &status, &err), -1);
    EXPECT_EQ(err, FIO_EPERM);
    EXPECT_EQ(FileIO("open", {NAME}, &status, &err), -1); // too few parameters
    EXPECT_EQ(err, FIO_EINVAL);

    Target.Bytes(DATA, "to the console");
    EXPECT_EQ(FileIO("write", {2, DATA, 14}), 14);
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("to the console"));
    // A console read waits; the line comes back as the bytes read, without a zero.
    Target.Bytes(DATA, "..........");
    FileIO("read", {0, DATA, 8}, &status);
    EXPECT_EQ(status, 1);
    // The result counts the bytes read, 5, and not the 3 left over as SYS_READ would.
    EXPECT_EQ(Host->SetInputText("typed"), 5);
    EXPECT_EQ(Target.At(DATA, 6), QByteArray("typed."));

    EXPECT_EQ(FileIO("exit", {0, 0}, &status), 0);
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("Target application exited normally.\n"));
    FileIO("exit", {1, 0});
    EXPECT_EQ(debug.last().at(0).toString(), QStringLiteral("Target application exited with error.\n"));
}

} // namespace
