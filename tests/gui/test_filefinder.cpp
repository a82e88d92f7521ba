// The file finder: macros and environment variables, substitutes and aliases, type searches, the log lines
// of non-source files and the statistics signal of source files.
#include "gui_test_util.h"

#include "foundation/hostif.h"
#include "gui/framework/filefinder.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// The application's directories under a temporary installation; references found as the application
// finds them (the earliest opening first).
class CEnv : public IFileFinderEnv
{
public:
    // Has no slash at its end, while the directories derived from it add one on both sides of
    // their name. The fixture fills it in before the finder gets this object.
    QString Install;
    QString GetInstallDir() override { return Install; }
    QString GetAppBundleDir() override { return Install; }
    QString GetDocDir() override { return Install + QStringLiteral("/Doc/"); }
    QString GetConfigDir() override { return Install + QStringLiteral("/Config/"); }
    QString GetLibDir() override { return Install + QStringLiteral("/Lib/"); }
    QString GetPluginDir() override { return Install + QStringLiteral("/Plugins/"); }
    QString GetEnvVar(const QString& ref) override
    {
        QString name = ref;
        // Reduces "$(NAME)", "%NAME%" and "$NAME" to NAME. "$(" has to go before the single "$",
        // or "$(NAME)" would be left as "(NAME".
        name.remove(QStringLiteral("$(")).remove(QLatin1Char('%')).remove(QLatin1Char(')')).remove(QLatin1Char('$'));
        const char* v = std::getenv(name.toLatin1().constData());
        // An unset variable gives a null string, a variable set to nothing an empty one that is
        // not null.
        return v ? QString::fromLocal8Bit(v) : QString();
    }
    // Returns the next reference at or after pos, with its delimiters, and moves pos just past it.
    // If there is none it returns an empty string and leaves pos as it was.
    QString FindNextMacro(const QString& text, int& pos) override
    {
        const int paren = int(text.indexOf(QStringLiteral("$("), pos));
        const int percent = int(text.indexOf(QLatin1Char('%'), pos));
        int start = paren, open = 2;
        // The opening that comes first in the text wins. open is the length of the opening, 1 for
        // "%" and 2 for "$(", so that the search for the end does not stop at the opening "%".
        if (percent >= 0 && (paren < 0 || percent < paren))
            start = percent, open = 1;
        if (start < 0)
            return QString();
        // A reference that is never closed reaches to the end of the text.
        int end = int(text.size());
        // Either closing character ends the reference, whichever way it was opened.
        for (int i = start + open; i < text.size(); ++i)
            if (text[i] == QLatin1Char('%') || text[i] == QLatin1Char(')')) {
                end = i + 1;
                break;
            }
        pos = end;
        return text.mid(start, end - start);
    }
};

// Collects the lines of both output ways and drops their colours, so that a test can count what
// the finder reported.
class CLog : public IConsoleSink
{
public:
    QStringList Lines;
    void Post(const QString& text, const QColor&, int) override { Lines << text; }
    void Print(const QString& text, const QColor&, int) override { Lines << text; }
    // Counts lines, not occurrences: a line that holds the part twice still adds one.
    int Count(const QString& part) const
    {
        int n = 0;
        for (const QString& l : Lines)
            n += l.contains(part);
        return n;
    }
};

// Gives each test a fresh temporary directory that plays the installation. The finder is a single
// instance for the whole process, so substitutes, aliases, search paths and earlier results have
// to be reset around every test.
class FileFinder : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    CEnv env;
    CLog log;
    CFileFinder* finder = CFileFinder::Instance();

    void SetUp() override
    {
        env.Install = dir.path();
        FILEFINDER_SetEnv(&env);
        HOST_SetConsoleSink(&log);
        finder->Reset();
    }
    void TearDown() override
    {
        // The reset comes first, while the environment and the log are still in place. Both are
        // members of this fixture, so they must be taken out before it is destroyed, or the finder
        // and the console would be left with dangling pointers.
        finder->Reset();
        HOST_SetConsoleSink(nullptr);
        FILEFINDER_SetEnv(nullptr);
        qunsetenv("TAVRIN_FF_HOME");
        qunsetenv("TAVRIN_FF_BAR");
    }
    // Creates the file with any missing directories above it and returns its full path. It uses
    // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
    QString Make(const QString& rel)
    {
        const QString path = dir.path() + QLatin1Char('/') + rel;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        return path;
    }
};

TEST_F(FileFinder, MacrosAndEnvironmentVariables)
{
    // ExpandPath finds the macro whatever its case, while GetMacroValue below wants the exact
    // spelling and returns nothing otherwise.
    EXPECT_EQ(CFileFinder::ExpandPath(QStringLiteral("$(installdir)/a.c")), dir.path() + QStringLiteral("/a.c"));
    EXPECT_TRUE(CFileFinder::GetMacroValue(QStringLiteral("$(installdir)")).isEmpty()) << "exact names only";
    EXPECT_EQ(CFileFinder::ExpandPath(QStringLiteral("$(ProjectDir)/a.c")), QStringLiteral("/a.c"))
        << "no project open";
    qputenv("TAVRIN_FF_HOME", "/home/u");
    qputenv("TAVRIN_FF_BAR", "bar");
    // A variable that is not set stays in the path as written. In the last case its closing "%"
    // then serves as the opening of "%TAVRIN_FF_BAR%", which gives "%TAVRIN_FF_UNSET" + "bar" +
    // "/x". Values go in unchanged, so "bar/" before "/home/u" leaves a double slash.
    // FindNextMacro does not report "$NAME" without parentheses, so that case is not expanded
    // through it.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"%TAVRIN_FF_HOME%/x", "/home/u/x"},
        {"%TAVRIN_FF_UNSET%/x", "%TAVRIN_FF_UNSET%/x"},
        {"$(TAVRIN_FF_HOME)/%TAVRIN_FF_BAR%/f.c", "/home/u/bar/f.c"},
        {"%TAVRIN_FF_BAR%/$(TAVRIN_FF_HOME)/f.c", "bar//home/u/f.c"},
        {"$TAVRIN_FF_HOME/src", "/home/u/src"},
        {"%TAVRIN_FF_UNSET%TAVRIN_FF_BAR%/x", "%TAVRIN_FF_UNSETbar/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CFileFinder::ExpandPath(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    // The reverse of expanding: a path below the macro's directory gets the macro in its place,
    // and a path elsewhere comes back unchanged.
    EXPECT_EQ(CFileFinder::_CollapsePath(dir.path() + QStringLiteral("/Config/Peripherals/x.svd"),
                                         QStringLiteral("$(InstallDir)")),
              QStringLiteral("$(InstallDir)/Config/Peripherals/x.svd"));
    EXPECT_EQ(CFileFinder::_CollapsePath(QStringLiteral("/elsewhere/x.svd"), QStringLiteral("$(InstallDir)")),
              QStringLiteral("/elsewhere/x.svd"));
}

TEST_F(FileFinder, SubstitutesAliasesAndSearchPaths)
{
    const QString real = Make(QStringLiteral("src/main.c"));
    finder->AddPathSubstitute(QStringLiteral("/build/server"), dir.path() + QStringLiteral("/src"));
    // The backslashes are turned into slashes before the substitute is compared, so a path
    // recorded on Windows matches too.
    EXPECT_EQ(finder->ResolveFilePath(QStringLiteral("\\build\\server\\main.c")), real);
    // Without a reset the substitute or the earlier result could answer the next request, and the
    // alias would not be tested on its own.
    finder->Reset();
    finder->AddFileAlias(QStringLiteral("/Build/Old/main.c"), real);
    EXPECT_EQ(finder->ResolveFilePath(QStringLiteral("/build/old//main.c")), real) << "cleaned, case ignored";
    // The way back gives the alias in the spelling it was added with, not the cleaned form used
    // for matching.
    EXPECT_EQ(finder->GetAliasName(real), QStringLiteral("/Build/Old/main.c"));
    finder->Reset();
    finder->AddSearchPath(dir.path() + QStringLiteral("/src"));
    QSignalSpy resolved(finder, &CFileFinder::SrcFilePathResolved);
    // The directory "/gone" plays no part; the file is found by its name in the search directory.
    // The signal's second argument carries the path that was found.
    EXPECT_EQ(finder->ResolveFilePath(QStringLiteral("/gone/main.c")), real);
    ASSERT_EQ(resolved.count(), 1);
    EXPECT_EQ(resolved[0][1].toString(), real);
    // A relative search directory that cannot be placed is skipped, not read as the working directory.
    Make(QStringLiteral("cwd/stray.so"));
    const QString cwd = QDir::currentPath();
    // Puts a file of the requested name in the working directory, so the request would succeed if
    // the relative search path were read as that directory.
    QDir::setCurrent(dir.path() + QStringLiteral("/cwd"));
    finder->Reset();
    finder->AddSearchPath(QStringLiteral("no-such-dir-here"));
    EXPECT_TRUE(finder->ResolveFilePath(QStringLiteral("/x/stray.so")).isEmpty());
    // The working directory belongs to the whole process. The check above is an EXPECT, so this
    // line is reached even if it fails.
    QDir::setCurrent(cwd);
}

TEST_F(FileFinder, TypeSearchesAndTheirLogLines)
{
    const QString script = Make(QStringLiteral("Plugins/OS/Core.JS"));
    EXPECT_EQ(finder->ResolveFilePath(QStringLiteral("core.js")), script) << "found by listing, case ignored";
    const QString lib = Make(QStringLiteral("Plugins/rtos.so"));
    EXPECT_EQ(finder->ResolveLibraryPath(QStringLiteral("rtos.dll")), lib) << "retried with the platform suffix";
    const QString svd = Make(QStringLiteral("Config/Peripherals/board.svd"));
    // The request asks for ".xml" in a directory that does not exist, yet the ".svd" file of the
    // same base name among the peripherals answers it. The log line quotes the path as it was
    // requested.
    EXPECT_EQ(finder->ResolveFilePath(QStringLiteral("/x/board.xml")), svd);
    EXPECT_EQ(log.Count(QStringLiteral("File path resolved: \"/x/board.xml\" was found at")), 1);

    finder->ResolveFilePath(QStringLiteral("missing.svd"));
    finder->ResolveFilePath(QStringLiteral("missing.svd"));
    EXPECT_EQ(log.Count(QStringLiteral("File not found: missing.svd")), 1) << "once per requested path";
    // The reset makes the finder forget which paths it has reported, but the log keeps its lines,
    // so the same request brings the count from 1 to 2.
    finder->Reset();
    finder->ResolveFilePath(QStringLiteral("missing.svd"));
    EXPECT_EQ(log.Count(QStringLiteral("File not found: missing.svd")), 2);

    // Paths that are not ASCII reach the log as they are, in both lines.
    const QString missing = QString::fromUtf8("dir \xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC/missing.svd");
    finder->ResolveFilePath(missing);
    EXPECT_EQ(log.Count(QStringLiteral("File not found: ") + missing), 1) << log.Lines.join(u'\n').toStdString();
    const QString found = Make(QString::fromUtf8("Config/Peripherals/m\xC3\xBCnchen.svd"));
    finder->ResolveFilePath(QString::fromUtf8("/x/m\xC3\xBCnchen.svd"));
    EXPECT_EQ(
        log.Count(QString::fromUtf8("File path resolved: \"/x/m\xC3\xBCnchen.svd\" was found at \"%1\"").arg(found)), 1)
        << log.Lines.join(u'\n').toStdString();
}

TEST_F(FileFinder, SourceStatisticsFollowABurstBy500ms)
{
    // The signal tells a change from the counts it told last, which a reset keeps: settle them at one
    // unresolved file, whatever ran before.
    finder->ResolveFilePath(QStringLiteral("settle.s"));
    // Longer than the 500 ms delay, so the signal for this file has gone out before the spy below
    // starts to listen.
    guitest::Wait(700);
    finder->Reset();

    QSignalSpy stats(finder, &CFileFinder::SrcFileResStatsChanged);
    EXPECT_TRUE(finder->ResolveFilePath(QStringLiteral("startup.s")).isEmpty());
    EXPECT_TRUE(finder->ResolveFilePath(QStringLiteral("crt0.s")).isEmpty());
    // Two differs from the one unresolved file settled on above, so a signal is due.
    EXPECT_EQ(finder->GetUnresolvedCount(), 2);
    EXPECT_EQ(log.Count(QStringLiteral("startup.s")), 0) << "source files are not logged";
    // 300 ms is still inside the delay, so nothing may have been sent yet.
    guitest::Wait(300);
    EXPECT_EQ(stats.count(), 0);
    // Both requests together give one signal. The long limit is for slow machines; the wait ends
    // as soon as the signal arrives.
    EXPECT_TRUE(QTest::qWaitFor([&] { return stats.count() == 1; }, 5000));
    // The file is already counted as unresolved, so the count stays at 2. The wait is again longer
    // than the delay, so a second signal would show up.
    finder->ResolveFilePath(QStringLiteral("startup.s"));
    guitest::Wait(700);
    EXPECT_EQ(stats.count(), 1) << "no count changed";
}

} // namespace
