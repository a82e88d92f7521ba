// The Elf commands on the program files the debugger opens: the base address of an ELF program, a raw
// image and the record files (against readelf's lowest load address), and the byte order (against readelf's
// ELF header).
#include "command_fixture.h"

#include "gui/framework/guihostif.h"

#include <QProcess>
#include <QRegularExpression>

#include "tavrin_firmware_files.h"

namespace {

using apptest::CCommandSuite;

enum
{
    ID_FILE_LOAD = 4,
    ID_ELF_GET_BASE_ADDR = 207,
    ID_ELF_GET_ENDIANESS = 211,
};

QString _Readelf(const char* option, const QString& file)
{
    QProcess p;
    p.start(QStringLiteral(TAVRIN_FW_READELF), {QString::fromLatin1(option), file});
    EXPECT_TRUE(p.waitForFinished(30000)) << file.toStdString();
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// The lowest physical address of a segment that holds file bytes: where objcopy's images start.
I64 _LowestLoadAddr(const QString& elf)
{
    static const QRegularExpression load(
        QStringLiteral(R"(^\s*LOAD\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+))"),
        QRegularExpression::MultilineOption);
    I64 lowest = -1;
    for (auto it = load.globalMatch(_Readelf("-lW", elf)); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const I64 addr = m.captured(1).toLongLong(nullptr, 16);
        if (m.captured(2).toLongLong(nullptr, 16) > 0 && (lowest < 0 || addr < lowest))
            lowest = addr;
    }
    return lowest;
}

class ElfCommands : public CCommandSuite
{
protected:
    void TearDown() override
    {
        Main->OpenDataFile(QString());
        CCommandSuite::TearDown();
    }
};

TEST_F(ElfCommands, BaseAddressOfEveryKindOfProgramFile)
{
    const QString elf = QStringLiteral(TAVRIN_FW_DEMO_ELF);
    const I64 lowest = _LowestLoadAddr(elf);
    ASSERT_GE(lowest, 0) << "readelf gave no load segment";
    struct BASE_CASE
    {
        QString File;
        QString LoadAddr; // File.Load's address argument
        I64 Expected;
    };
    const BASE_CASE cases[] = {
        {elf, QString(), lowest},
        {QStringLiteral(TAVRIN_FW_DEMO_HEX), QString(), lowest},
        {QStringLiteral(TAVRIN_FW_DEMO_SREC), QString(), lowest},
        // A raw image lies where it is loaded.
        {QStringLiteral(TAVRIN_FW_DEMO_BIN), QStringLiteral("0x1000"), 0x1000},
    };
    for (const BASE_CASE& c : cases) {
        QStringList args{c.File};
        if (!c.LoadAddr.isEmpty())
            args << c.LoadAddr;
        EXPECT_EQ(Run(ID_FILE_LOAD, args).Text, QString()) << c.File.toStdString();
        const apptest::COMMAND_ANSWER answer = Run(ID_ELF_GET_BASE_ADDR, {});
        EXPECT_EQ(answer.Text, QString());
        EXPECT_EQ(answer.Value, c.Expected) << c.File.toStdString();
    }
    // Nothing loaded: 0.
    Main->OpenDataFile(QString());
    EXPECT_EQ(Run(ID_ELF_GET_BASE_ADDR, {}).Value, 0);
}

TEST_F(ElfCommands, ByteOrderOfTheProgram)
{
    // Nothing loaded, a big-endian and a little-endian program; readelf names the byte order.
    Main->OpenDataFile(QString());
    EXPECT_EQ(Run(ID_ELF_GET_ENDIANESS, {}).Value, 0);
    for (const char* file : {TAVRIN_FW_DIR "/c-be-dwarf5.elf", TAVRIN_FW_DEMO_ELF}) {
        const QString path = QString::fromLatin1(file);
        const bool big = _Readelf("-hW", path).contains(QStringLiteral("big endian"));
        EXPECT_EQ(Run(ID_FILE_LOAD, {path}).Text, QString()) << file;
        EXPECT_EQ(Run(ID_ELF_GET_ENDIANESS, {}).Value, big ? 1 : 0) << file;
    }
    EXPECT_EQ(Run(ID_ELF_GET_ENDIANESS, {QStringLiteral("x")}).Text, QStringLiteral("wrong parameter count"));
}

} // namespace
