// Program data files: the demo image in every format that objcopy writes, damaged record files,
// the text record parsers, raw images, ELF segments and the raw writer.
#include "foundation/hostif.h"
#include "symbols/datafile.h"
#include "symbols/elf.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMetaMethod>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

// Both paths are compiled in by the build. The objcopy path can be an empty string, so the tests
// that run the tool check it first and stop with a readable message.
const QString kFirmware = QStringLiteral(TAVRIN_FIRMWARE_DIR);
const QString kObjcopy = QStringLiteral(TAVRIN_ARM_OBJCOPY_PATH);

// One call to the progress interface, flattened so that a whole run can be compared as a list.
// Value holds the width of the range for 's' and the position for 'v', and is 0 for 'm' and 'e'.
struct ProgressEvent
{
    char Kind; // 'm' message, 's' start, 'v' value, 'e' end
    qint64 Value;
    QString Text;
    bool operator==(const ProgressEvent& o) const { return Kind == o.Kind && Value == o.Value && Text == o.Text; }
};

// Records the calls in the order they arrive, which lets a test check the sequence message, start,
// values, end as well as the numbers.
class FakeProgress : public VFile::IProgress
{
public:
    void SetProgressMessage(const QString& text) override { Events.push_back({'m', 0, text}); }
    // Keeps max - min, not the two bounds, so a test that compares this event checks the size of
    // the range and not where it begins.
    void StartProgress(qint64 min, qint64 max) override { Events.push_back({'s', max - min, {}}); }
    void SetProgressValue(qint64 value) override { Events.push_back({'v', value, {}}); }
    void EndProgress() override { Events.push_back({'e', 0, {}}); }
    std::vector<qint64> Values() const
    {
        std::vector<qint64> v;
        for (const auto& e : Events)
            if (e.Kind == 'v')
                v.push_back(e.Value);
        return v;
    }
    std::vector<ProgressEvent> Events;
};

// Collects what is posted and what is printed in one list in order of arrival. Colour and the
// integer argument are dropped, so a test cannot tell the two calls apart.
class FakeConsole : public IConsoleSink
{
public:
    void Post(const QString& text, const QColor&, int) override { Texts << text; }
    void Print(const QString& text, const QColor&, int) override { Texts << text; }
    QStringList Texts;
};

// A Qt message handler is a plain function pointer and cannot carry an object, so the captured
// texts live in a global. SetUp clears it, and the tests that compare whole lists clear it again
// just before the read in question.
QStringList g_QtMessages;
void CaptureQtMessage(QtMsgType, const QMessageLogContext&, const QString& text) { g_QtMessages << text; }

int IgnoreElfError(const ELF_ERROR_INFO*) { return 0; }

// The source views' relocation, as they specify it.
int RelocateDouble(QMemBlocks& blocks, U64 base)
{
    if (blocks.isEmpty())
        return 0;
    U32 lowest = 0xFFFFFFFFu;
    for (const CMemBlock& b : blocks)
        lowest = std::min(lowest, b.Addr);
    if (base != lowest)
        for (CMemBlock& b : blocks)
            b.Addr = U32(b.Addr + U32(base - lowest));
    return int(blocks.size());
}

// VFile asks for the program's path through a function pointer, so the answer has to come from a
// global. It is empty unless a test sets it.
QString g_ProgramFile;
QString ProgramFileName() { return g_ProgramFile; }

// An unreadable file and an empty file both give an empty array. A caller for which the difference
// matters has to check for emptiness itself.
QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The blocks laid out from the lowest address, gaps filled with zeros (objcopy's raw image).
QByteArray Flatten(const QMemBlocks& blocks)
{
    if (blocks.isEmpty())
        return QByteArray();
    U32 low = blocks[0].Addr;
    // 64 bits wide, because a block that reaches the top of the address space ends at 0x100000000,
    // which would be 0 in 32 bits.
    U64 high = 0;
    for (const auto& b : blocks) {
        low = std::min(low, b.Addr);
        high = std::max<U64>(high, U64(b.Addr) + b.NumBytes);
    }
    QByteArray image(qsizetype(high - low), '\0');
    for (const auto& b : blocks)
        std::memcpy(image.data() + (b.Addr - low), b.Data.constData(), size_t(b.Data.size()));
    return image;
}

// Splits at LF alone. In a file with CR LF line ends the lines keep their CR, except the last one,
// whose line end is trimmed away with the rest.
QByteArrayList Lines(const QByteArray& text) { return text.trimmed().split('\n'); }
QByteArray Join(const QByteArrayList& lines) { return lines.join('\n') + '\n'; }

// Rewrites the checksum of a record line (S-record: one's complement; Intel HEX: two's complement).
QByteArray WithChecksum(QByteArray line)
{
    const bool hex = line.startsWith(':');
    const int from = hex ? 1 : 2;
    U32 sum = 0;
    // Adds up the bytes from the count field on and stops before the last pair. For "S303000000"
    // it adds 03, 00 and 00; the complement of 3 is FC, giving "S3030000FC".
    for (int i = from; i + 2 < line.size(); i += 2)
        sum += line.mid(i, 2).toUInt(nullptr, 16);
    // The final mask matters for Intel HEX when the low byte of the sum is 0: 0x100 - 0 has to
    // become 00. For ":02000004FFFF00" the sum is 0x204, so the checksum is 0x100 - 0x04 = FC.
    const U32 check = (hex ? 0x100 - (sum & 0xFF) : ~sum) & 0xFF;
    line.chop(2);
    return line + QByteArray::number(check, 16).rightJustified(2, '0').toUpper();
}

// The progress, console, relocation, program name and ELF error hooks are global, and some point
// into this object. SetUp installs them and TearDown takes them out again before the members are
// destroyed, so no test leaves a dangling pointer for the next one.
class DataFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Dir.isValid());
        VFile::SetProgress(&Progress);
        VFile::SetRelocateFunc(RelocateDouble);
        VFile::SetProgramFileNameFunc(ProgramFileName);
        HOST_SetConsoleSink(&Console);
        ELF_OnError = IgnoreElfError;
        g_QtMessages.clear();
        g_ProgramFile.clear();
        // Keeps the handler that was active before, so that TearDown can put it back.
        PreviousHandler = qInstallMessageHandler(CaptureQtMessage);
    }

    void TearDown() override
    {
        qInstallMessageHandler(PreviousHandler);
        // A test may end with a context still open, as the one that opens the program file does.
        // Such contexts are closed here, while the ELF error handler is still in place.
        for (ELF_CTX* c : ELF_Contexts)
            if (c)
                ELF_Close(c);
        ELF_OnError = nullptr;
        HOST_SetConsoleSink(nullptr);
        VFile::SetProgress(nullptr);
        VFile::SetRelocateFunc(nullptr);
        VFile::SetProgramFileNameFunc(nullptr);
    }

    // Uses a non-fatal check because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value. The path comes back even if writing failed.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        const QString path = Dir.filePath(name);
        EXPECT_TRUE(WriteBytes(path, bytes));
        return path;
    }

    // Runs objcopy on the demo ELF file with the options first, then input and output. The checks
    // are non-fatal, so after a failed run the caller still gets the path and goes on to compare
    // whatever is there.
    QString Objcopy(const QStringList& args, const QString& outName)
    {
        const QString out = Dir.filePath(outName);
        QProcess p;
        p.start(kObjcopy, args + QStringList{kFirmware + "/demo.elf", out});
        EXPECT_TRUE(p.waitForFinished(30000)) << qPrintable(kObjcopy);
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        return out;
    }

    // The corrupt-record error as the console shows it.
    static QString CorruptText(const QString& path, int line)
    {
        return QStringLiteral("Error (5124): could not open file %1: file contains corrupt data record at line %2.")
            .arg(path)
            .arg(line);
    }

    QTemporaryDir Dir;
    FakeProgress Progress;
    FakeConsole Console;
    // Null until SetUp gets as far as installing the capture. Installing null restores Qt's
    // default handler, so TearDown also works when SetUp stopped at its first check.
    QtMessageHandler PreviousHandler = nullptr;
};

// RunAddr is not compared, since record files cannot express a run address that differs from the
// load address. The sizes are a fatal check because the loop indexes both lists, but it ends this
// helper alone; the calling test continues.
void ExpectSameContent(const QMemBlocks& actual, const QMemBlocks& expected, const char* what)
{
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].Addr, expected[i].Addr) << what << " block " << i;
        EXPECT_EQ(actual[i].NumBytes, U32(actual[i].Data.size())) << what << " block " << i;
        EXPECT_EQ(actual[i].Data, expected[i].Data) << what << " block " << i;
        EXPECT_TRUE(actual[i].State.isEmpty()) << what;
    }
}

// ---------------------------------------------------------------- the demo in every format

TEST_F(DataFileTest, DemoImageIsTheSameInEveryFormat)
{
    // The reference for the other formats. Addr is the load address of a segment and RunAddr the
    // address it is used at, which differ for the second block.
    const QMemBlocks elf = VFile::ReadFile(kFirmware + "/demo.elf");
    ASSERT_EQ(elf.size(), 2); // code and constants, then the initial values of .data
    EXPECT_EQ(elf[0].Addr, 0u);
    EXPECT_EQ(elf[0].RunAddr, 0u);
    EXPECT_EQ(elf[1].RunAddr, 0x20000000u); // copied to RAM by the start-up code
    EXPECT_NE(elf[1].Addr, elf[1].RunAddr);
    EXPECT_TRUE(g_QtMessages.join('\n').contains("Virtual segment address differs from physical address by 0x"));

    for (const char* name : {"demo.srec", "demo.hex"}) {
        // A record carries a single address, so both fields get it. This is where the second block
        // differs from its ELF counterpart, whose RunAddr lies in RAM.
        const QMemBlocks blocks = VFile::ReadFile(kFirmware + "/" + name);
        ExpectSameContent(blocks, elf, name);
        for (const auto& b : blocks)
            EXPECT_EQ(b.RunAddr, b.Addr) << name;
    }

    const QByteArray bin = ReadBytes(kFirmware + "/demo.bin");
    ASSERT_FALSE(bin.isEmpty());
    // A raw image has no addresses and no gaps, so it comes back as one block at 0. It can equal
    // the flattened ELF blocks because the first of those starts at 0 as well.
    const QMemBlocks raw = VFile::ReadFile(kFirmware + "/demo.bin");
    ASSERT_EQ(raw.size(), 1);
    EXPECT_EQ(raw[0].Addr, 0u);
    EXPECT_EQ(raw[0].Data, bin);
    EXPECT_EQ(Flatten(elf), bin);

    // Written back as a raw image, the ELF segments give objcopy's raw image byte for byte.
    const QByteArray image = Flatten(elf);
    const QString out = Dir.filePath("out.bin");
    EXPECT_EQ(VFile::WriteFile(out, reinterpret_cast<const U8*>(image.constData()), U32(image.size())), 0);
    EXPECT_EQ(ReadBytes(out), bin);
    EXPECT_TRUE(Console.Texts.isEmpty()) << qPrintable(Console.Texts.join('\n'));
}

TEST_F(DataFileTest, ObjcopyRecordVariants)
{
    ASSERT_FALSE(kObjcopy.isEmpty()) << "arm-none-eabi-objcopy is needed";
    const QMemBlocks demo = VFile::ReadFile(kFirmware + "/demo.elf");
    ASSERT_EQ(demo.size(), 2);
    // The shifts select the record kinds. An address such as 0x123400 needs three bytes and so
    // gives S2 records, and addresses above 0xFFFF force Intel HEX to set a base with an extra
    // record.
    struct Case
    {
        const char* name;
        QStringList args;
        // Added to the load address of the demo's blocks to get the expected result; the same
        // number stands in the --change-addresses option. The last case leaves 0x1000 bytes below
        // 4 GiB, so the demo image has to fit into that.
        U32 shift;
    } cases[] = {
        {"s3.srec", {"-O", "srec", "--srec-forceS3"}, 0},
        {"s2.mot", {"-O", "srec", "--change-addresses", "0x123400"}, 0x123400},
        {"long.srec", {"-O", "srec", "--srec-len", "64", "--change-addresses", "0xFFFF0000"}, 0xFFFF0000},
        {"segment.hex", {"-O", "ihex", "--change-addresses", "0x18000"}, 0x18000},      // type 02 records
        {"linear.hex", {"-O", "ihex", "--change-addresses", "0x08000000"}, 0x08000000}, // type 04 records
        {"top.hex", {"-O", "ihex", "--change-addresses", "0xFFFFF000"}, 0xFFFFF000},
    };
    for (const Case& c : cases) {
        const QString path = Objcopy(c.args, c.name);
        QMemBlocks expected = demo;
        for (auto& b : expected)
            b.Addr += c.shift;
        ExpectSameContent(VFile::ReadFile(path), expected, c.name);
    }
    EXPECT_TRUE(Console.Texts.isEmpty()) << qPrintable(Console.Texts.join('\n'));
}

// ---------------------------------------------------------------- damaged record files

TEST_F(DataFileTest, CorruptRecordFilesAreRefusedWhole)
{
    const QByteArrayList srec = Lines(ReadBytes(kFirmware + "/demo.srec"));
    const QByteArrayList hex = Lines(ReadBytes(kFirmware + "/demo.hex"));
    // The cases below edit fixed line indexes, up to 10 in the S-record file and 8 in the HEX
    // file, so shorter demo files would make them index past the end.
    ASSERT_GT(srec.size(), 12);
    ASSERT_GT(hex.size(), 12);
    struct Case
    {
        const char* name;
        const char* file;
        std::function<QByteArray()> make;
        // Without an end record the expected line is the one after the last record: a file of n
        // lines that loses its last one reports n. A file with nothing but blank lines reports 1.
        int badLine; // the file's line, from 1, as an editor shows it
        bool warned; // an invalid line (not only a missing end record)
    } cases[] = {
        {"srec checksum", "a.srec",
         [&] {
             auto l = srec;
             // Picks a character that differs from the present one, so the line is changed
             // whatever it held.
             l[3][l[3].size() - 1] = l[3].endsWith('0') ? '1' : '0';
             return Join(l);
         },
         4, true},
        {"srec odd digit count", "b.srec",
         [&] {
             auto l = srec;
             l[5].remove(10, 1);
             return Join(l);
         },
         6, true},
        {"srec bad digit", "c.srec",
         [&] {
             auto l = srec;
             l[2][9] = 'G';
             return Join(l);
         },
         3, true},
        {"srec type 4", "d.srec",
         [&] {
             auto l = srec;
             l[4][1] = '4';
             l[4] = WithChecksum(l[4]);
             return Join(l);
         },
         5, true},
        {"srec past 4 GiB", "e.srec",
         [&] {
             auto l = srec;
             l.insert(1, WithChecksum("S309FFFFFFFE1122334400"));
             return Join(l);
         },
         2, true},
        {"srec address only", "f.srec",
         [&] {
             auto l = srec;
             // A type 3 record needs four address bytes, but a count of 3 covers two bytes besides
             // the checksum.
             l.insert(2, WithChecksum("S303000000"));
             return Join(l);
         },
         3, true},
        {"srec cut in a line", "g.mot",
         [&] {
             auto l = srec.mid(0, 11);
             // The last of the 11 lines loses seven characters and, below, its line end. The end
             // record is gone too, yet the cut line is the one to be reported.
             l[10].chop(7);
             return Join(l).chopped(1);
         },
         11, true},
        {"srec without end record", "h.srec", [&] { return Join(srec.mid(0, srec.size() - 1)); }, int(srec.size()),
         false},
        {"srec empty", "i.srec", [&] { return QByteArray("\r\n  \n"); }, 1, false},
        {"hex checksum", "a.hex",
         [&] {
             auto l = hex;
             // Index size - 2, since the line still has its CR at the end; the character replaced
             // is the last checksum digit.
             l[2][l[2].size() - 2] = l[2][l[2].size() - 2] == 'F' ? '0' : 'F';
             return Join(l);
         },
         3, true},
        {"hex odd digit count", "b.hex",
         [&] {
             auto l = hex;
             l[6].insert(9, 'A');
             return Join(l);
         },
         7, true},
        {"hex type 6", "c.hex",
         [&] {
             auto l = hex;
             l[1][8] = '6';
             l[1] = WithChecksum(l[1]);
             return Join(l);
         },
         2, true},
        {"hex past 4 GiB", "d.hex",
         [&] {
             auto l = hex;
             l.insert(0, WithChecksum(":02000004FFFF00"));
             l.insert(1, WithChecksum(":04FFFE001122334400"));
             return Join(l);
         },
         2, true},
        {"hex end record with data", "e.hex",
         [&] {
             auto l = hex;
             // The count of 1 and the checksum are consistent; what makes the line invalid is that
             // an end record must not carry data.
             l.last() = WithChecksum(":01000001AA00");
             return Join(l);
         },
         int(hex.size()), true},
        {"hex cut in a line", "f.hex",
         [&] {
             auto l = hex.mid(0, 9);
             l[8].chop(3);
             return Join(l).chopped(1);
         },
         9, true},
        {"hex without end record", "g.hex", [&] { return Join(hex.mid(0, hex.size() - 1)); }, int(hex.size()), false},
        // Blank lines count as lines of the file; a CR LF pair ends one line, a lone CR one too.
        {"hex blank lines", "h.hex",
         [&] {
             auto l = hex;
             // The file's lines end in CR LF: line 4's CR is put back after blank lines and blanks.
             l[3] = "\r\n\r\n  " + l[3].trimmed() + "\r";
             l[4][5] = 'x';
             return Join(l);
         },
         7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_QtMessages.clear();
        Console.Texts.clear();
        const QString path = Write(c.file, c.make());
        // A value the reader is not expected to return, so a call that leaves the argument
        // untouched fails the comparison.
        int firstBad = -2;
        VFile::ReadRecordFile(path, firstBad);
        EXPECT_EQ(firstBad, c.badLine);
        EXPECT_TRUE(VFile::ReadFile(path).isEmpty());
        // Asks for a base address as well, to show that relocation does not turn a refused file
        // into blocks.
        EXPECT_TRUE(VFile::ReadDataFile(path, 0x1000).isEmpty());
        ASSERT_FALSE(Console.Texts.isEmpty());
        EXPECT_EQ(Console.Texts.last(), CorruptText(path, c.badLine));
        // QStringList::contains compares whole strings, so this finds the wording for a single
        // invalid record. A run of several is reported with a count and would not match.
        const bool warned = g_QtMessages.contains("Discarded invalid record in s-record file") ||
                            g_QtMessages.contains("Discarded invalid record in Intel HEX file");
        EXPECT_EQ(warned, c.warned);
    }
}

// ---------------------------------------------------------------- record lines

TEST_F(DataFileTest, SRecordLines)
{
    struct Case
    {
        const char* line;
        bool ok;
        int type;
        // Holds the address field whatever the type. For the S5 line it is therefore 2, although
        // that field is a record count there.
        U32 addr;
        const char* data; // hex digits
    } cases[] = {
        {"S00600004844521B", true, 0, 0, "484452"}, // header: accepted, carries no program data
        {"S1070010AABBCCDDDA", true, 1, 0x10, "AABBCCDD"},
        {"S20701234501020389", true, 2, 0x12345, "010203"},
        {"S30800001000AABBCCB6", true, 3, 0x1000, "AABBCC"},
        {"s30800001000AABBCCCD", false, 0, 0, ""},           // lower-case "s"
        {"S30800001000aabbccb6", true, 3, 0x1000, "AABBCC"}, // lower-case digits
        {"S5030002FA", true, 5, 2, ""},
        {"S70500001000EA", true, 7, 0x1000, ""},
        {"S804001000EB", true, 8, 0x1000, ""},
        {"S9030000FC", true, 9, 0, ""},
        {"SX030000FC", true, 0, 0, ""},      // a type that is no digit counts as a header
        {"S9030000FB", false, 0, 0, ""},     // checksum
        {"S40500001000EA", false, 0, 0, ""}, // type 4 does not exist
        {"S60500001000EA", false, 0, 0, ""},
        {"S9030000F", false, 0, 0, ""},                  // too short
        {"S1070010AABBCCDDDA00", false, 0, 0, ""},       // longer than its count
        {"S305FFFFFFFFFE", true, 3, 0xFFFFFFFF, ""},     // ends exactly at the top: no data
        {"S306FFFFFFFF00FD", true, 3, 0xFFFFFFFF, "00"}, // the last byte of the address space
        {"S307FFFFFFFF0000FC", false, 0, 0, ""},         // one byte past it
        {"S306FFFFFFFEAA54", true, 3, 0xFFFFFFFE, "AA"},
        {"S1 70010AABBCCDDDA", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected result, so the parser has to set it.
        bool ok = !c.ok;
        const VFile::RECORD r = VFile::ParseSRecord(c.line, int(std::strlen(c.line)), ok);
        EXPECT_EQ(ok, c.ok) << c.line;
        // One direction only: a line that parses must also pass CheckSRecord. For a refused line
        // either answer is accepted, so this does not show that the two functions agree.
        EXPECT_EQ(VFile::CheckSRecord(c.line, int(std::strlen(c.line))) || !c.ok, true) << c.line;
        EXPECT_EQ(r.Type, c.type) << c.line;
        EXPECT_EQ(r.Block.Addr, c.addr) << c.line;
        EXPECT_EQ(r.Block.RunAddr, c.addr) << c.line;
        EXPECT_EQ(r.Block.Data.toHex().toUpper(), QByteArray(c.data)) << c.line;
        EXPECT_EQ(r.Block.NumBytes, U32(r.Block.Data.size())) << c.line;
    }
}

// The base address is state that runs from one line to the next: the parser takes it by reference,
// adds it to the address of data records and replaces it on records of type 02 and 04. A refused
// line must leave it as it was, or the lines after it would land elsewhere.
TEST_F(DataFileTest, IntelHexLines)
{
    struct Case
    {
        const char* line;
        U32 baseIn;
        bool ok;
        int type;
        // For data this is base plus offset: 0x08000000 and 0x0010 give 0x08000010. The other
        // record types are expected to give 0. With base 0xFFFF0000 and offset 0xFFFF one byte
        // still fits, while two would end at 0x100000001.
        U32 addr;
        const char* data;
        // Type 04 supplies the upper 16 bits, so 0800 becomes 0x08000000. Type 02 is a segment to
        // be multiplied by 16, so 1000 becomes 0x10000.
        U32 baseOut;
    } cases[] = {
        {":040010001122334442", 0, true, 0, 0x10, "11223344", 0},
        {":040010001122334442", 0x08000000, true, 0, 0x08000010, "11223344", 0x08000000},
        {":0000000000", 0, true, 0, 0, "", 0},              // empty data record: valid, no data
        {":00000001FF", 0x10000, true, 1, 0, "", 0x10000},  // end of file
        {":020000040800F2", 0, true, 4, 0, "", 0x08000000}, // extended linear address
        {":020000021000EC", 0, true, 2, 0, "", 0x10000},    // extended segment address
        {":0400000300001000E9", 0, true, 3, 0, "", 0},
        {":04000005000000C136", 0, true, 5, 0, "", 0},
        {":020000040800F3", 0x1234, false, 0, 0, "", 0x1234}, // checksum: base unchanged
        {":020010040800E2", 0, false, 0, 0, "", 0},           // address field must be 0
        {":0100000100FE", 0, false, 0, 0, "", 0},             // end of file with data
        {":0400000300001000", 0, false, 0, 0, "", 0},         // too short for its count
        {":00000006FA", 0, false, 0, 0, "", 0},
        {":00000016EA", 0, false, 0, 0, "", 0}, // position 7 must be "0"
        {"0400100011223344422", 0, false, 0, 0, "", 0},
        {":02FFFF00AABB9B", 0xFFFF0000, false, 0, 0, "", 0xFFFF0000}, // past the top of the address space
        {":01FFFF00AA57", 0xFFFF0000, true, 0, 0xFFFFFFFF, "AA", 0xFFFF0000},
    };
    for (const Case& c : cases) {
        // A copy, because the parser may change it and the table is constant.
        U32 base = c.baseIn;
        bool ok = !c.ok;
        const VFile::RECORD r = VFile::ParseHexRecord(c.line, int(std::strlen(c.line)), base, ok);
        EXPECT_EQ(ok, c.ok) << c.line;
        EXPECT_EQ(r.Type, c.type) << c.line;
        EXPECT_EQ(r.Block.Addr, c.addr) << c.line;
        EXPECT_EQ(r.Block.RunAddr, c.addr) << c.line;
        EXPECT_EQ(r.Block.Data.toHex().toUpper(), QByteArray(c.data)) << c.line;
        EXPECT_EQ(base, c.baseOut) << c.line;
    }
}

TEST_F(DataFileTest, RecordsMergeWhenAdjacent)
{
    const QByteArray header = "S00600004844521B\n";
    const QByteArray end = "S9030000FC\n";
    // Data records out of order: sorted, and joined when they touch.
    const QMemBlocks joined = VFile::ReadFile(Write("a.srec", header + "S1050012CCDD3F\nS1050010AABB85\n" + end));
    ASSERT_EQ(joined.size(), 1);
    EXPECT_EQ(joined[0].Addr, 0x10u);
    EXPECT_EQ(joined[0].NumBytes, 4u);
    EXPECT_EQ(joined[0].Data, QByteArray::fromHex("AABBCCDD"));
    // The first record ends before 0x12 and the second starts at 0x13. That one-byte gap is enough
    // to keep two blocks; it is not filled.
    const QMemBlocks apart = VFile::ReadFile(Write("b.srec", header + "S1050010AABB85\nS1050013CCDD3E\n" + end));
    ASSERT_EQ(apart.size(), 2);
    EXPECT_EQ(apart[1].Addr, 0x13u);

    // The end record has no line end after it and must still be recognised, otherwise the file
    // would be refused.
    const QMemBlocks hex = VFile::ReadFile(Write("c.hex", ":020000040800F2\n:040010001122334442\n:00000001FF"));
    ASSERT_EQ(hex.size(), 1);
    EXPECT_EQ(hex[0].Addr, 0x08000010u);
    EXPECT_EQ(hex[0].Data, QByteArray::fromHex("11223344"));
}

// A line that a chunk boundary cuts is read whole with the next chunk; the progress follows the lines.
TEST_F(DataFileTest, RecordFileLargerThanOneChunk)
{
    QByteArray text;
    QByteArray expected;
    U32 addr = 0;
    // A line is 48 bytes including CR LF, so the loop runs until the text needs a third chunk.
    while (text.size() < 2 * qsizetype(VFile::CHUNK_SIZE) + 100) {
        QByteArray line = "S3150000000000112233445566778899AABBCCDDEEFF00";
        // Writes the address over the eight digits after "S315". The checksum must be computed
        // after this step, because it covers the address.
        std::memcpy(line.data() + 4, QByteArray::number(addr, 16).rightJustified(8, '0').toUpper().constData(), 8);
        text += WithChecksum(line) + "\r\n";
        expected += QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
        addr += 16;
    }
    text += "S70500000000FA";
    const QString path = Write("big.srec", text);
    Progress.Events.clear();
    const QMemBlocks blocks = VFile::ReadFile(path);
    // Addresses grow by 16 and a line holds 16 bytes, so the records touch without a gap, and a
    // line lost or doubled at a chunk boundary would show up in the data.
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].Data, expected);
    const auto values = Progress.Values();
    ASSERT_FALSE(values.empty());
    // Equal neighbours are allowed; the position must just not go back, and it must end at the
    // file size.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(values.back(), text.size());
    EXPECT_EQ(Progress.Events.front(), (ProgressEvent{'m', 0, "Reading File..."}));
    EXPECT_EQ(Progress.Events[1], (ProgressEvent{'s', text.size(), {}}));
    EXPECT_EQ(Progress.Events.back().Kind, 'e');
}

// ---------------------------------------------------------------- choice of reader

TEST_F(DataFileTest, UnsupportedAndMissingFiles)
{
    const QByteArray bytes("\x01\x02\x03", 3);
    for (const char* name : {"image.BIN", "image.txt", "image.Hex"}) {
        Console.Texts.clear();
        const QString path = Write(name, bytes);
        // A base of ~U64(0) asks for no relocation; the blocks keep the addresses from the file.
        EXPECT_TRUE(VFile::ReadDataFile(path, ~U64(0)).isEmpty()) << name;
        ASSERT_EQ(Console.Texts.size(), 1) << name;
        EXPECT_EQ(Console.Texts[0], "Not a supported data file format: " + path);
    }
    Console.Texts.clear();
    EXPECT_TRUE(VFile::ReadDataFile(Dir.filePath("missing.bin"), ~U64(0)).isEmpty());
    EXPECT_TRUE(VFile::ReadFile(Dir.filePath("missing.srec")).isEmpty());
    EXPECT_TRUE(VFile::ReadBinFile(Dir.filePath("missing.bin")).isEmpty());
    int firstBad = 0;
    EXPECT_TRUE(VFile::ReadRecordFile(Dir.filePath("missing.hex"), firstBad).isEmpty());
    // -1 means that no bad line was found. A file that does not exist gives this too, so a caller
    // cannot take -1 alone as success.
    EXPECT_EQ(firstBad, -1);
    EXPECT_TRUE(Console.Texts.isEmpty());
    // An ELF file without extension is known by its magic bytes, also in a folder with a dot in its name.
    QFile::copy(kFirmware + "/demo.elf", Dir.filePath("program"));
    EXPECT_EQ(VFile::ReadDataFile(Dir.filePath("program"), ~U64(0)).size(), 2);
    ASSERT_TRUE(QDir(Dir.path()).mkpath("v1.2"));
    QFile::copy(kFirmware + "/demo.elf", Dir.filePath("v1.2/program"));
    EXPECT_EQ(VFile::ReadDataFile(Dir.filePath("v1.2/program"), ~U64(0)).size(), 2);
    EXPECT_TRUE(Console.Texts.isEmpty()) << Console.Texts.join('\n').toStdString();
}

TEST_F(DataFileTest, HostileFilesAreRefusedBeforeOpening)
{
    // A FIFO (opening it blocks), /dev/zero and a link to it (read without end) and a folder: every reader
    // refuses them at once with an error naming the file.
    const QString fifo = Dir.filePath("fifo.bin"), fifoHex = Dir.filePath("fifo.hex");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_EQ(mkfifo(QFile::encodeName(fifoHex).constData(), 0600), 0);
    const QString zero = Dir.filePath("zero.bin"), zeroHex = Dir.filePath("zero.hex");
    // The links give the device a name with an extension, which gets it past the choice of reader
    // and to the reader itself.
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QFile::link("/dev/zero", zeroHex));
    const QString folder = Dir.filePath("folder.bin");
    ASSERT_TRUE(QDir(Dir.path()).mkdir("folder.bin"));
    using Reader = std::function<QMemBlocks(const QString&)>;
    const std::pair<const char*, Reader> readers[] = {
        {"ReadDataFile", [](const QString& p) { return VFile::ReadDataFile(p, ~U64(0)); }},
        {"ReadFile", [](const QString& p) { return VFile::ReadFile(p); }},
        {"ReadBinFile", [](const QString& p) { return VFile::ReadBinFile(p); }},
        {"ReadRecordFile",
         [](const QString& p) {
             int firstBad = 0;
             return VFile::ReadRecordFile(p, firstBad);
         }},
    };
    for (const QString& path : {fifo, fifoHex, zero, zeroHex, QStringLiteral("/dev/zero"), folder}) {
        for (const auto& [name, read] : readers) {
            SCOPED_TRACE(path.toStdString() + " " + name);
            Console.Texts.clear();
            EXPECT_TRUE(read(path).isEmpty());
            // Without an extension the choice of reader looks only for the ELF magic, and finds none.
            if (std::strcmp(name, "ReadFile") == 0 && path == "/dev/zero") {
                EXPECT_TRUE(Console.Texts.isEmpty());
                continue;
            }
            // Exactly one message, so an outer function must not report again what an inner one
            // has already reported.
            ASSERT_EQ(Console.Texts.size(), 1);
            EXPECT_EQ(Console.Texts[0], "Not a regular file: " + path);
        }
    }
}

// Records that write the same bytes twice still load (as objcopy reads them), with a warning that names
// the first range written twice.
TEST_F(DataFileTest, OverlappingRecordsAreWarnedAbout)
{
    ASSERT_FALSE(kObjcopy.isEmpty()) << "arm-none-eabi-objcopy is needed";
    // The ranges are a 0x10-0x13, b 0x12-0x15, c 0x14-0x15, d 0x40-0x41 and e 0x41-0x42. So a and
    // b share 0x12-0x13, d and e share 0x41, and c starts right after a without an overlap.
    const QByteArray a = WithChecksum(":040010000102030400"), b = WithChecksum(":040012000909090900"),
                     c = WithChecksum(":020014005A5A00"), d = WithChecksum(":02004000777700"),
                     e = WithChecksum(":02004100888800"), end = ":00000001FF";
    const QByteArray sa = WithChecksum("S107001001020304FF"), sb = WithChecksum("S107001209090909FF");
    struct Case
    {
        const char* name;
        QByteArray text;
        const char* warning; // null: none
    } cases[] = {
        {"overlap.hex", a + "\n" + b + "\n" + end + "\n",
         "Overlapping records in %1: 0x00000012-0x00000013 written more than once"},
        {"overlap.srec", sa + "\n" + sb + "\nS9030000FC\n",
         "Overlapping records in %1: 0x00000012-0x00000013 written more than once"},
        {"two.hex", a + "\n" + b + "\n" + d + "\n" + e + "\n" + end + "\n",
         "Overlapping records in %1: 0x00000012-0x00000013 written more than once (and 1 more ranges)"},
        {"adjacent.hex", a + "\n" + c + "\n" + end + "\n", nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Console.Texts.clear();
        const QString path = Write(k.name, k.text);
        const QMemBlocks blocks = VFile::ReadFile(path);
        ASSERT_FALSE(blocks.isEmpty());
        if (k.warning)
            EXPECT_EQ(Console.Texts, QStringList{QString::fromLatin1(k.warning).arg(path)});
        else
            EXPECT_TRUE(Console.Texts.isEmpty()) << qPrintable(Console.Texts.join('\n'));
        // The bytes of the image are those objcopy reads from the same file.
        const QString bin = Dir.filePath(QString::fromLatin1(k.name) + ".bin");
        QProcess p;
        // The input format follows from the last letter of the case name: 'x' for .hex, otherwise
        // S-records. A new case has to keep to these two extensions.
        p.start(kObjcopy, {"-I", k.name[std::strlen(k.name) - 1] == 'x' ? "ihex" : "srec", "-O", "binary", path, bin});
        ASSERT_TRUE(p.waitForFinished(30000));
        // Which of the two values wins in an overlap is not written down here; objcopy's result
        // decides. Both images start at the lowest address and fill gaps with zeros, so they can
        // be compared directly.
        EXPECT_EQ(Flatten(blocks), ReadBytes(bin));
    }
}

TEST_F(DataFileTest, RunsOfInvalidRecordsAreReportedOnce)
{
    // 3 MB of zeros are three lines of 1 MB (no line end): one warning with the count, not one per line.
    // A valid line ends a run.
    const QByteArray good = ":040010001122334442";
    struct Case
    {
        const char* name;
        QByteArray text;
        // The complete list in order. In runs.hex the valid record separates "x" and "y" from "z",
        // giving a count of 2 and then the wording for one. In runs.srec no valid line follows, so
        // the end of the file must close the run too.
        QStringList warnings;
    };
    const Case cases[] = {
        {"zeros.hex", QByteArray(3000000, '\0'), {"Discarded 3 invalid records in Intel HEX file"}},
        {"runs.hex",
         "x\ny\n" + good + "\nz\n:00000001FF\n",
         {"Discarded 2 invalid records in Intel HEX file", "Discarded invalid record in Intel HEX file"}},
        {"runs.srec", "S1\nS2\nS3\n", {"Discarded 3 invalid records in s-record file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_QtMessages.clear();
        int firstBad = -1;
        VFile::ReadRecordFile(Write(c.name, c.text), firstBad);
        EXPECT_EQ(firstBad, 1);
        EXPECT_EQ(g_QtMessages, c.warnings);
    }
}

// ---------------------------------------------------------------- raw images

TEST_F(DataFileTest, RawImageInChunks)
{
    QByteArray bytes(2500000, '\0');
    // The shifted term changes the pattern every 8192 bytes. With i * 7 alone the bytes would
    // repeat every 256, and a misplaced piece could go unnoticed.
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + (i >> 13));
    const QString path = Write("big.bin", bytes);
    Progress.Events.clear();
    const QMemBlocks blocks = VFile::ReadDataFile(path, ~U64(0));
    ASSERT_EQ(blocks.size(), 1);
    EXPECT_EQ(blocks[0].Addr, 0u);
    EXPECT_EQ(blocks[0].RunAddr, 0u);
    EXPECT_EQ(blocks[0].NumBytes, 2500000u);
    EXPECT_EQ(blocks[0].Data, bytes);
    // Two full chunks of 1,000,000 bytes and the remaining 500,000, then the total once more
    // before the end event.
    EXPECT_EQ(Progress.Values(), (std::vector<qint64>{1000000, 2000000, 2500000, 2500000}));
    EXPECT_EQ(Progress.Events.back().Kind, 'e');

    // Relocation moves Addr and leaves RunAddr at 0, as RelocateDouble does not touch it.
    const QMemBlocks moved = VFile::ReadDataFile(path, 0x08000000);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].Addr, 0x08000000u);
    EXPECT_EQ(moved[0].RunAddr, 0u);
    EXPECT_EQ(moved[0].Data, bytes);

    // An empty raw file is valid and gives one block of zero bytes. An empty list stands for
    // failure, so the two must stay distinct.
    const QMemBlocks empty = VFile::ReadFile(Write("empty.bin", QByteArray()));
    ASSERT_EQ(empty.size(), 1);
    EXPECT_EQ(empty[0].NumBytes, 0u);
    EXPECT_EQ(empty[0].Addr, 0u);
}

TEST_F(DataFileTest, RawImageBeyondTheAddressSpaceIsRefused)
{
    const QString path = Dir.filePath("huge.bin");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // One byte more than 32-bit addresses can reach from 0.
    ASSERT_TRUE(f.resize(qint64(0x100000000ll) + 1)); // sparse: nothing is read before the size check
    f.close();
    EXPECT_TRUE(VFile::ReadFile(path).isEmpty());
    ASSERT_EQ(Console.Texts.size(), 1);
    EXPECT_TRUE(Console.Texts[0].contains("exceeds the 32-bit address space"));
}

// The fields are load address, run address, size and data pointer. The blocks refer to the
// caller's bytes, so those must outlive the blocks; the arrays here are static for that reason.
TEST_F(DataFileTest, ImageRecordsAreWrappedWithoutCopy)
{
    static const U8 code[] = {1, 2, 3, 4};
    static const U8 data[] = {5, 6};
    const VFile::IMAGE_RECORD records[] = {{0x100, 0x100, 4, code}, {0x200, 0x20000000, 2, data}};
    const QMemBlocks blocks = VFile::MakeMemBlocks(2, records);
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[1].Addr, 0x200u);
    EXPECT_EQ(blocks[1].RunAddr, 0x20000000u);
    EXPECT_EQ(blocks[1].NumBytes, 2u);
    // Comparing pointers, not contents, is what proves that nothing was copied.
    EXPECT_EQ(reinterpret_cast<const U8*>(blocks[0].Data.constData()), code);
    EXPECT_EQ(blocks[1].Data, QByteArray("\x05\x06", 2));
    // A null table gives no blocks even though the count says 2.
    EXPECT_TRUE(VFile::MakeMemBlocks(2, nullptr).isEmpty());
}

// ---------------------------------------------------------------- ELF segments

// A 32-bit ELF file with one loadable segment that starts with the file's own headers, before its
// only section (12 bytes at 0x1000 + header size).
QByteArray ElfWithHeadersInSegment(U32 paddrDelta)
{
    const U32 dataOffset = 84; // ELF header (52) and one program header (32)
    QByteArray f(dataOffset + 12, '\0');
    const char payload[] = "PROGRAMDATA!";
    // Twelve bytes, without the terminating null of the string literal.
    std::memcpy(f.data() + dataOffset, payload, 12);
    const U32 shoff = U32(f.size());
    // The length is given because the string contains null bytes. Section headers refer to names
    // by offset into it: ".text" is at 1 and ".shstrtab" at 7, the values stored in their name
    // fields below.
    const QByteArray shstr("\0.text\0.shstrtab\0", 17);
    const U32 shstrOffset = shoff + 3 * 40;
    f.resize(shstrOffset);
    f += shstr;
    // Both helpers store the low byte first, to match the little-endian mark in the identification
    // bytes.
    auto put16 = [&](U32 at, U32 v) {
        f[at] = char(v);
        f[at + 1] = char(v >> 8);
    };
    auto put32 = [&](U32 at, U32 v) {
        for (int i = 0; i < 4; ++i)
            f[at + i] = char(v >> (8 * i));
    };
    const char ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::memcpy(f.data(), ident, sizeof ident);
    put16(16, 2);
    put16(18, 40);
    put32(20, 1);
    put32(28, 52);
    put32(32, shoff);
    put16(40, 52);
    put16(42, 32);
    put16(44, 1);
    put16(46, 40);
    put16(48, 3);
    // Index of the section that holds the names; it must match the position of the third header
    // written below.
    put16(50, 2);
    const U32 vaddr = 0x1000;
    put32(52, 1); // PT_LOAD
    put32(56, 0); // from the start of the file
    put32(60, vaddr);
    put32(64, vaddr + paddrDelta);
    // Size in the file and, next, in memory: 96 bytes, so the segment covers the two headers as
    // well as the payload.
    put32(68, dataOffset + 12);
    put32(72, dataOffset + 12);
    put32(76, 5);
    put32(80, 4);
    // The first of the three headers is the reserved null section, so the real ones start 40 bytes
    // further on.
    const U32 text = shoff + 40, names = shoff + 80;
    put32(text, 1);
    put32(text + 4, 1); // SHT_PROGBITS
    put32(text + 8, 6); // alloc, exec
    // The section begins at 0x1054 while its segment begins at 0x1000. This difference is what the
    // test using the file is about.
    put32(text + 12, vaddr + dataOffset);
    put32(text + 16, dataOffset);
    put32(text + 20, 12);
    put32(names, 7);
    put32(names + 4, 3);
    put32(names + 16, shstrOffset);
    put32(names + 20, U32(shstr.size()));
    return f;
}

// The block must begin at the section, 0x1000 + 84, and hold the 12 payload bytes without the
// headers in front. With a physical address 0x08000000 higher, Addr moves along and RunAddr stays.
TEST_F(DataFileTest, ElfSegmentsStartAtTheirFirstSection)
{
    const QMemBlocks same = VFile::ReadFile(Write("headers.elf", ElfWithHeadersInSegment(0)));
    ASSERT_EQ(same.size(), 1);
    EXPECT_EQ(same[0].Addr, 0x1000u + 84);
    EXPECT_EQ(same[0].RunAddr, 0x1000u + 84);
    EXPECT_EQ(same[0].Data, QByteArray("PROGRAMDATA!"));

    g_QtMessages.clear();
    const QMemBlocks moved = VFile::ReadFile(Write("moved.out", ElfWithHeadersInSegment(0x08000000)));
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved[0].Addr, 0x08001000u + 84);
    EXPECT_EQ(moved[0].RunAddr, 0x1000u + 84);
    EXPECT_TRUE(g_QtMessages.contains("Virtual segment address differs from physical address by 0x8000000 bytes"));

    // Not an ELF file at all: the ELF layer reports it; no blocks.
    EXPECT_TRUE(VFile::ReadFile(Write("text.axf", "hello")).isEmpty());
    // Slot 0 is free again, so neither the successful reads nor the failed one left a context
    // open.
    EXPECT_EQ(ELF_Contexts[0], nullptr);
}

TEST_F(DataFileTest, ElfDataFileBesideTheProgramFile)
{
    const QString program = Dir.filePath("program.elf");
    ASSERT_TRUE(QFile::copy(kFirmware + "/demo.elf", program));
    // Not closed in this test; TearDown does that.
    ELF_CTX* ctx = ELF_Open(QFile::encodeName(program).constData(), true);
    ASSERT_NE(ctx, nullptr);
    // The reader learns through the name hook which file is the program. It needs this to find the
    // open context further down.
    g_ProgramFile = program;

    // Another ELF file is opened beside the program, read and released; the program stays current.
    const QMemBlocks other = VFile::ReadFile(kFirmware + "/c-O2-dwarf5.elf");
    EXPECT_FALSE(other.isEmpty());
    EXPECT_EQ(ELF_Contexts[0], ctx);
    EXPECT_EQ(ELF_Contexts[1], nullptr);
    EXPECT_EQ(ELF_CurrentCtx, ctx);

    // The program file itself is read from its open context, not from the disk.
    QFile::remove(program);
    const QMemBlocks loaded = VFile::ReadFile(program);
    ExpectSameContent(loaded, VFile::ReadFile(kFirmware + "/demo.elf"), "program");
    EXPECT_EQ(ELF_Contexts[0], ctx);

    // While the layer builds or tears down a context, no ELF file is read.
    ELF_Busy = true;
    EXPECT_TRUE(VFile::ReadFile(kFirmware + "/c-O2-dwarf5.elf").isEmpty());
    EXPECT_TRUE(VFile::ReadFile(program).isEmpty());
    // Has to be reset here: the flag is global and would block the ELF reads of later tests.
    ELF_Busy = false;
}

// ---------------------------------------------------------------- writer

TEST_F(DataFileTest, WriterChunksAndProgress)
{
    QByteArray bytes(2500000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i ^ (i >> 11));
    const QString path = Dir.filePath("saved.bin");
    Progress.Events.clear();
    EXPECT_EQ(VFile::WriteFile(path, reinterpret_cast<const U8*>(bytes.constData()), U32(bytes.size())), 0);
    EXPECT_EQ(ReadBytes(path), bytes);
    const std::vector<ProgressEvent> expected = {
        {'m', 0, "Saving File..."}, {'s', 2500000, {}}, {'v', 0, {}}, {'v', 1000000, {}}, {'e', 0, {}}};
    EXPECT_EQ(Progress.Events, expected); // 1,000,000 and 1,500,000 bytes

    // Zero bytes: an empty file, not a division by zero.
    EXPECT_TRUE(WriteBytes(path, "old content"));
    EXPECT_EQ(VFile::WriteFile(path, nullptr, 0), 0);
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_EQ(QFile(path).size(), 0);

    // No buffer, or no folder to write into: refused, nothing created.
    EXPECT_EQ(VFile::WriteFile(Dir.filePath("none.bin"), nullptr, 10), -1);
    EXPECT_FALSE(QFile::exists(Dir.filePath("none.bin")));
    EXPECT_EQ(VFile::WriteFile(Dir.filePath("no/such/dir.bin"), reinterpret_cast<const U8*>("ab"), 2), -1);
    EXPECT_EQ(Progress.Events.back().Kind, 'e');
}

TEST_F(DataFileTest, FailedWriteLeavesNoFile)
{
    // A file size limit makes the second write come short.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the write fail with an
    // error that the writer can handle.
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered, since an unprivileged process could not raise the hard limit
    // again.
    rlimit limit = old;
    // The first write of 1,000,000 bytes fits; the second wants 1,500,000 but has room for
    // 500,000.
    limit.rlim_cur = 1500000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const QByteArray bytes(2500000, 'x');
    const QString path = Dir.filePath("short.bin");
    const int result = VFile::WriteFile(path, reinterpret_cast<const U8*>(bytes.constData()), U32(bytes.size()));
    // Limit and signal are restored before the results are checked, so that a failing check cannot
    // leave them in force.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(result, -1);
    // The first megabyte had already been written, so the writer must delete the partial file
    // itself.
    EXPECT_FALSE(QFile::exists(path));
}

TEST_F(DataFileTest, WorkerAnnouncesEverySave)
{
    VFile::CFileWorker* worker = VFile::CFileWorker::Instance();
    ASSERT_EQ(worker, VFile::CFileWorker::Instance());
    EXPECT_STREQ(worker->metaObject()->className(), "VFile::CFileWorker");
    // methodOffset skips the inherited methods, so this is the first one the class declares. The
    // signature text contains the type name as spelled, U32, which string-based connections rely
    // on.
    const QMetaMethod signal = worker->metaObject()->method(worker->metaObject()->methodOffset());
    EXPECT_EQ(signal.methodSignature(), QByteArray("FileSaved(QString,U32)"));

    std::vector<std::pair<QString, U32>> saved;
    // Without a receiver object the function runs directly in the emitting thread, so the list is
    // filled as soon as the signal is emitted.
    auto c = QObject::connect(worker, &VFile::CFileWorker::FileSaved,
                              [&](const QString& path, U32 n) { saved.emplace_back(path, n); });
    const QString good = Dir.filePath("good.bin"), bad = Dir.filePath("no/such/dir.bin");
    EXPECT_EQ(worker->SaveFile(good, reinterpret_cast<const U8*>("abc"), 3), 0);
    EXPECT_EQ(worker->SaveFile(bad, reinterpret_cast<const U8*>("abc"), 3), -1);
    // The worker is a shared instance that outlives this test, while the lambda refers to a local
    // list, so the connection must not remain.
    QObject::disconnect(c);
    // The failed save is announced too, with the size that was requested. A listener cannot
    // conclude from the signal that the file exists; the return value of SaveFile tells that.
    EXPECT_EQ(saved, (std::vector<std::pair<QString, U32>>{{good, 3}, {bad, 3}}));
    EXPECT_EQ(ReadBytes(good), QByteArray("abc"));
}

} // namespace
