// The command line, revision letters, path macros and environment variables.
#include "app/appenv.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// One table row: a command line as text and the whole record the parser has to give for it. The
// text is split at blanks, so a value that itself holds blanks cannot be written here; the test of
// quoted values passes its list directly.
struct CMDLINE_CASE
{
    const char* sArgs; // blank-separated, element 0 the program
    CMDLINE_ARGS Expected;
};

// Builds an expected record from pairs of member pointer and text. Members that are not listed
// keep their default, so a row also checks that the parser left the other options alone.
CMDLINE_ARGS _Args(std::initializer_list<std::pair<QString CMDLINE_ARGS::*, const char*>> fields, bool debug = false)
{
    CMDLINE_ARGS r;
    for (const auto& [member, value] : fields)
        r.*member = QString::fromLatin1(value);
    r.bDebug = debug;
    return r;
}

// Compares member by member so that a failure shows which one differs, with the command line
// beside it. A member added to CMDLINE_ARGS goes unchecked until it gets a line here.
void _ExpectEqual(const CMDLINE_ARGS& a, const CMDLINE_ARGS& b, const char* args)
{
    EXPECT_EQ(a.sDevice, b.sDevice) << args;
    EXPECT_EQ(a.sHostIF, b.sHostIF) << args;
    EXPECT_EQ(a.sHostIFAddr, b.sHostIFAddr) << args;
    EXPECT_EQ(a.sTargetIF, b.sTargetIF) << args;
    EXPECT_EQ(a.sSpeed, b.sSpeed) << args;
    EXPECT_EQ(a.sProgramFile, b.sProgramFile) << args;
    EXPECT_EQ(a.sProjectFile, b.sProjectFile) << args;
    EXPECT_EQ(a.sLogFile, b.sLogFile) << args;
    EXPECT_EQ(a.sLogInterval, b.sLogInterval) << args;
    EXPECT_EQ(a.sVantleScriptFile, b.sVantleScriptFile) << args;
    EXPECT_EQ(a.sJTAGConfig, b.sJTAGConfig) << args;
    EXPECT_EQ(a.sTimestampFile, b.sTimestampFile) << args;
    EXPECT_EQ(a.bDebug, b.bDebug) << args;
}

TEST(CmdLine, OptionsFillTheRecord)
{
    using A = CMDLINE_ARGS;
    // Later options win: "-programfile a.elf -datafile b.hex" fill the same member and leave
    // b.hex. An option followed by another option gets no value, so "-device -if SWD" sets the
    // interface alone. "-tarnboard" writes three members at its place in the line, so a device
    // before it is replaced and one after it stays.
    const CMDLINE_CASE cases[] = {
        {"tavrin -device DEV1 -if SWD -speed 4000 -usb 123456", _Args({{&A::sDevice, "DEV1"},
                                                                       {&A::sTargetIF, "SWD"},
                                                                       {&A::sSpeed, "4000"},
                                                                       {&A::sHostIF, "USB"},
                                                                       {&A::sHostIFAddr, "123456"}})},
        {"tavrin -DEVICE DEV1", _Args({{&A::sDevice, "DEV1"}})},
        {"tavrin --device DEV1", _Args({{&A::sDevice, "DEV1"}})},
        {"tavrin ---device DEV1", _Args({{&A::sDevice, "DEV1"}})},
        {"tavrin -select USB=123456", _Args({{&A::sHostIF, "USB"}, {&A::sHostIFAddr, "123456"}})},
        {"tavrin -select ip=10.0.0.7", _Args({{&A::sHostIF, "IP"}, {&A::sHostIFAddr, "10.0.0.7"}})},
        {"tavrin -usb -device DEV1", _Args({{&A::sHostIF, "USB"}, {&A::sDevice, "DEV1"}})},
        {"tavrin -ip", _Args({{&A::sHostIF, "IP"}})},
        {"tavrin -device", _Args({})},
        {"tavrin -device -if SWD", _Args({{&A::sTargetIF, "SWD"}})},
        {"tavrin -programfile a.elf -datafile b.hex", _Args({{&A::sProgramFile, "b.hex"}})},
        {"tavrin -tarnboard -device DEV1",
         _Args({{&A::sDevice, "DEV1"}, {&A::sTargetIF, "SWD"}, {&A::sSpeed, "2000"}})},
        {"tavrin -device DEV1 -tarnboard",
         _Args({{&A::sDevice, "MK66FN2M0XXX18"}, {&A::sTargetIF, "SWD"}, {&A::sSpeed, "2000"}})},
        {"tavrin -project dir\\\\sub//p.vdebug -logfile a/./b.log -logtimestamps t.txt -loginterval 100",
         _Args({{&A::sProjectFile, "dir/sub/p.vdebug"},
                {&A::sLogFile, "a/b.log"},
                {&A::sTimestampFile, "t.txt"},
                {&A::sLogInterval, "100"}})},
        {"tavrin -vantlescriptfile a\\b.js -jtagconfig 2,5 -debug",
         _Args({{&A::sVantleScriptFile, "a\\b.js"}, {&A::sJTAGConfig, "2,5"}}, true)},
        {"tavrin board.vdebug -unknown value -device X", _Args({{&A::sDevice, "X"}})},
        {"tavrin -device A -device B", _Args({{&A::sDevice, "B"}})},
    };
    for (const CMDLINE_CASE& c : cases)
        _ExpectEqual(APP_ParseCmdLine(QString::fromLatin1(c.sArgs).split(QLatin1Char(' '))), c.Expected, c.sArgs);
}

TEST(CmdLine, QuotedValuesLoseQuotesAndBlanks)
{
    // The values reach the parser with their quotes still on. The quotes go first and then the
    // blanks inside them, and the file path has its backslashes turned as well.
    const CMDLINE_ARGS r =
        APP_ParseCmdLine({QStringLiteral("tavrin"), QStringLiteral("-device"), QStringLiteral("\" My Device \""),
                          QStringLiteral("-programfile"), QStringLiteral("\" C:\\work\\a.elf \"")});
    EXPECT_EQ(r.sDevice, QStringLiteral("My Device"));
    EXPECT_EQ(r.sProgramFile, QStringLiteral("C:/work/a.elf"));
}

TEST(AppEnv, RevisionLettersAndVersion)
{
    // 1 to 26 give one letter. Above that the text is "z" and the excess over 26 with at least two
    // digits: 27 gives z01, 36 gives z10 and 126 gives z100. Zero and negative numbers give no
    // letter.
    const std::pair<int, const char*> cases[] = {{-1, ""},  {0, ""},     {1, "a"},    {2, "b"},
                                                 {26, "z"}, {27, "z01"}, {36, "z10"}, {126, "z100"}};
    for (const auto& [n, text] : cases)
        EXPECT_EQ(APP_GetRevisionLetter(n), QString::fromLatin1(text)) << n;
    EXPECT_TRUE(APP_GetVersion().contains(QRegularExpression(QStringLiteral("^V\\d+\\.\\d\\d[a-z]*(\\d\\d)?$"))))
        << APP_GetVersion().toStdString();
    EXPECT_EQ(APP_GetTitle(false, false), QStringLiteral("Tavrin"));
    EXPECT_EQ(APP_GetTitle(false, true), QStringLiteral("Tavrin - The Vantle Debugger"));
    EXPECT_EQ(APP_GetTitle(true, true), QStringLiteral("Tavrin - The Vantle Debugger ") + APP_GetVersion());
    EXPECT_EQ(APP_GetCompanyName(), QStringLiteral("Corvane"));
}

TEST(AppEnv, FindNextMacroWalksTheReferences)
{
    struct STEP
    {
        const char* sRef;
        int Pos;
    };
    const struct
    {
        const char* sText;
        // Pos is the index just behind the reference. In "$(A)/%B%/c" the first reference fills 0
        // to 3 and gives 4, the second fills 5 to 7 and gives 8. A reference that is not closed,
        // as in "%open", runs to the end of the text.
        std::vector<STEP> Steps; // ends with the empty reference and the unchanged position
    } cases[] = {
        {"$(A)/%B%/c", {{"$(A)", 4}, {"%B%", 8}, {"", 8}}},
        // An earlier "%" opening comes first even when a "$(" follows.
        {"%BAR%/$(FOO)", {{"%BAR%", 5}, {"$(FOO)", 12}, {"", 12}}},
        {"x$(HOME)y", {{"$(HOME)", 8}, {"", 8}}},
        {"$(A%", {{"$(A%", 4}, {"", 4}}},
        {"%open", {{"%open", 5}, {"", 5}}},
        {"plain", {{"", 0}}},
    };
    for (const auto& c : cases) {
        // The position is both input and output and is carried from step to step, so the steps of
        // a row only hold in their order.
        int pos = 0;
        const QString text = QString::fromLatin1(c.sText);
        for (const STEP& s : c.Steps) {
            EXPECT_EQ(APP_FindNextMacro(text, pos), QString::fromLatin1(s.sRef)) << c.sText;
            EXPECT_EQ(pos, s.Pos) << c.sText;
        }
    }
    // A start behind the end of the text counts as no further reference, and the position is left
    // as it was.
    int outside = 100;
    EXPECT_TRUE(APP_FindNextMacro(QStringLiteral("$(A)"), outside).isEmpty());
    EXPECT_EQ(outside, 100);
}

TEST(AppEnv, EnvironmentVariablesInEveryMacroForm)
{
    // The last argument overwrites a value the test's surroundings may have set, and the other
    // variable is removed for the same reason.
    setenv("TAVRIN_TEST_VAR", "/opt/value", 1);
    unsetenv("TAVRIN_TEST_MISSING");
    for (const char* form : {"%TAVRIN_TEST_VAR%", "$(TAVRIN_TEST_VAR)", "$TAVRIN_TEST_VAR", "  $(TAVRIN_TEST_VAR) "})
        EXPECT_EQ(APP_GetEnvVar(QString::fromLatin1(form)), QStringLiteral("/opt/value")) << form;
    // The check is for a null string, which is stricter than an empty one: an empty name and an
    // unset variable both have to give null.
    for (const char* form : {"%TAVRIN_TEST_MISSING%", "$()", "%%", ""})
        EXPECT_TRUE(APP_GetEnvVar(QString::fromLatin1(form)).isNull()) << form;
}

TEST(AppEnv, FileDirByKind)
{
    // These files do not exist, so the suffix picks the directory, and an unknown suffix falls
    // back to the install directory. The README further down exists and gives its own directory,
    // with links resolved.
    EXPECT_EQ(APP_GetFileDir(QStringLiteral("/nowhere/chip.svd")), APP_GetPeripheralsDir());
    EXPECT_EQ(APP_GetFileDir(QStringLiteral("/nowhere/readme.pdf")), APP_GetDocDir());
    EXPECT_EQ(APP_GetFileDir(QStringLiteral("/nowhere/plugin.so")), APP_GetPluginDir());
    EXPECT_EQ(APP_GetFileDir(QStringLiteral("/nowhere/other.bin")), APP_GetInstallDir());
    EXPECT_EQ(APP_GetFileDir(QStringLiteral(TAVRIN_SOURCE_DIR "/README.md")),
              QFileInfo(QStringLiteral(TAVRIN_SOURCE_DIR)).canonicalFilePath());
    // The config directory ends with a slash and the install directory does not. Code that appends
    // a name to either depends on that difference.
    EXPECT_EQ(APP_GetConfigDir(), APP_GetInstallDir() + QStringLiteral("/Config/"));
    EXPECT_FALSE(APP_GetInstallDir().endsWith(QLatin1Char('/')));
}

TEST(AppEnv, EditVariableRejectsIndexesOutsideTheTable)
{
    // Indexes on both sides of the table are refused with false.
    EXPECT_FALSE(APP_EditSysVar(88, 0, false));
    EXPECT_FALSE(APP_EditSysVar(-1, 0, false));
    EXPECT_FALSE(APP_EditPreference(1000, 0, false, false));
}

} // namespace
