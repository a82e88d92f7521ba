// The application environment: command line, directories, title, version and path macros.
#include "app/appenv.h"

#include "foundation/fileutil.h"
#include "foundation/hostif.h"
#include "foundation/scriptconst.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/filefinder.h"
#include "script/actionregistry.h"
#include "script/project.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <cstdlib>

namespace {

constexpr int VERSION_MAJOR = 0;
constexpr int VERSION_MINOR = 1;
constexpr int VERSION_REVISION = 0;

CMDLINE_ARGS g_CmdLine;
QString g_InstallDir;
bool g_InstallDirDone = false;
bool g_InstallDirBusy = false;

// Says what the argument after an option means to it: ignored, used when present, or needed, in
// which case the option is dropped without it.
enum OPTION_VALUE
{
    VALUE_NONE,
    VALUE_OPTIONAL,
    VALUE_REQUIRED,
};

struct OPTION
{
    const char* sName;
    OPTION_VALUE Value;
};

// Matching order: the first name equal to the option (without regard to case) applies.
const OPTION g_Options[] = {
    {"device", VALUE_REQUIRED},
    {"select", VALUE_REQUIRED},
    {"usb", VALUE_OPTIONAL},
    {"ip", VALUE_OPTIONAL},
    {"if", VALUE_REQUIRED},
    {"speed", VALUE_REQUIRED},
    {"datafile", VALUE_REQUIRED},
    {"programfile", VALUE_REQUIRED},
    {"project", VALUE_REQUIRED},
    {"tarnboard", VALUE_NONE},
    {"logfile", VALUE_REQUIRED},
    {"loginterval", VALUE_REQUIRED},
    {"logtimestamps", VALUE_REQUIRED},
    {"debug", VALUE_NONE},
    {"vantlescriptfile", VALUE_REQUIRED},
    {"jtagconfig", VALUE_REQUIRED},
};

// Applies one option; `select` hands its "kind=text" pair back through here.
void _ApplyOption(CMDLINE_ARGS& r, const QString& name, bool hasValue, const QString& value)
{
    const OPTION* option = nullptr;
    for (const OPTION& o : g_Options)
        if (name.compare(QLatin1String(o.sName), Qt::CaseInsensitive) == 0) {
            option = &o;
            break;
        }
    if (!option || (option->Value == VALUE_REQUIRED && !hasValue))
        return;
    // The table's lower-case spelling replaces the user's, so the comparisons below can be
    // case-sensitive.
    const QString opt = QLatin1String(option->sName);
    if (opt == QLatin1String("device"))
        r.sDevice = value;
    else if (opt == QLatin1String("select")) {
        const QString pair = value.toLower();
        // With usb=1234, eq is 3 and the call below applies usb with the value 1234. A pair
        // without a name (eq of 0) or without an equals sign (eq of -1) is dropped, and refusing
        // the name select keeps the recursion one level deep.
        const int eq = pair.indexOf(QLatin1Char('='));
        if (eq > 0 && pair.left(eq) != QLatin1String("select"))
            _ApplyOption(r, pair.left(eq), true, pair.mid(eq + 1).trimmed());
    } else if (opt == QLatin1String("usb") || opt == QLatin1String("ip")) {
        // The option's own name is the interface text, USB or IP. Without a value, an address set
        // by an earlier option stays in place.
        r.sHostIF = opt.toUpper();
        if (hasValue)
            r.sHostIFAddr = value;
    } else if (opt == QLatin1String("if"))
        r.sTargetIF = value;
    else if (opt == QLatin1String("speed"))
        r.sSpeed = value;
    else if (opt == QLatin1String("datafile") || opt == QLatin1String("programfile"))
        r.sProgramFile = FileUtil::CleanPath(value);
    else if (opt == QLatin1String("project"))
        r.sProjectFile = FileUtil::CleanPath(value);
    else if (opt == QLatin1String("tarnboard")) {
        // A preset for three fields. Options apply in command-line order, so a later device, if or
        // speed option overrides its part and an earlier one is overwritten.
        r.sDevice = QStringLiteral("MK66FN2M0XXX18");
        r.sTargetIF = QLatin1String(ScriptConst::GetTifName(1));
        r.sSpeed = QStringLiteral("2000");
    } else if (opt == QLatin1String("logfile"))
        r.sLogFile = FileUtil::CleanPath(value);
    else if (opt == QLatin1String("loginterval"))
        r.sLogInterval = value;
    else if (opt == QLatin1String("logtimestamps"))
        r.sTimestampFile = FileUtil::CleanPath(value);
    else if (opt == QLatin1String("debug"))
        r.bDebug = true;
    else if (opt == QLatin1String("vantlescriptfile"))
        r.sVantleScriptFile = value;
    else if (opt == QLatin1String("jtagconfig"))
        r.sJTAGConfig = value;
}

} // namespace

CMDLINE_ARGS APP_ParseCmdLine(const QStringList& args)
{
    CMDLINE_ARGS r;
    const int count = int(args.size());
    for (int i = 0; i < count; ++i) {
        QString arg = args[i];
        // The value is looked at here but not consumed: the next pass skips it because it does not
        // start with a dash. For prog -device X --debug, device gets X, X is skipped, and debug
        // has no value. A value that itself starts with a dash is never taken.
        const QString next = i + 1 < count ? args[i + 1] : QString();
        const bool hasValue = i < count - 1 && !next.startsWith(QLatin1Char('-'));
        if (!arg.startsWith(QLatin1Char('-')))
            continue;
        // One dash or several mean the same; a lone dash leaves an empty name, which matches no
        // table entry.
        while (arg.startsWith(QLatin1Char('-')))
            arg.remove(0, 1);
        _ApplyOption(r, arg, hasValue, hasValue ? TextUtil::Unquote(next).trimmed() : QString());
    }
    return r;
}

CMDLINE_ARGS APP_ParseCmdLine() { return APP_ParseCmdLine(QCoreApplication::arguments()); }

void APP_SetCmdLineArgs(const CMDLINE_ARGS& args)
{
    g_CmdLine = args;
    HOST_CMDLINE host;
    host.LogFile = args.sLogFile;
    host.LogInterval = args.sLogInterval;
    host.LogTimestamps = args.sTimestampFile;
    host.Debug = args.bDebug;
    HOST_SetCmdLine(host);
}

const CMDLINE_ARGS& APP_GetCmdLineRecord() { return g_CmdLine; }

QString APP_GetCompanyName() { return QStringLiteral("Corvane"); }

QString APP_GetTitle(bool bVersion, bool bLong)
{
    QString title = QStringLiteral("Tavrin");
    if (bLong)
        title += QStringLiteral(" - The Vantle Debugger");
    if (bVersion)
        title += QLatin1Char(' ') + APP_GetVersion();
    return title;
}

QString APP_GetVersion()
{
    // The minor number is padded to two digits and the revision adds its letter: 0, 1 and 0 give
    // V0.01, while revision 2 would give V0.01b.
    return QStringLiteral("V%1.%2").arg(VERSION_MAJOR).arg(VERSION_MINOR, 2, 10, QLatin1Char('0')) +
           APP_GetRevisionLetter(VERSION_REVISION);
}

// Revisions 1 to 26 map to a to z and larger ones count on behind z, so 27 gives z01; zero and
// below give no suffix.
QString APP_GetRevisionLetter(int n)
{
    if (n < 1)
        return QString();
    if (n <= 26)
        return QString(QChar(u'a' + (n - 1)));
    return QStringLiteral("z%1").arg(n - 26, 2, 10, QLatin1Char('0'));
}

QString APP_GetBuildDate()
{
    const QFileInfo info(QCoreApplication::applicationFilePath());
    QDateTime t = info.birthTime();
    // Not every file system records a creation time; the last change of the program file then
    // stands in.
    if (!t.isValid())
        t = info.lastModified();
    return t.toString(Qt::ISODate).left(10);
}

QString APP_GetInstallDir()
{
    // A call that comes in while the directory is being worked out gets a null text instead of
    // recursing.
    if (g_InstallDirBusy)
        return QString();
    if (!g_InstallDirDone) {
        g_InstallDirBusy = true;
        // Canonical, so a start through a symbolic link still leads to the folder of the real
        // file, where Config, Lib and the others are looked up.
        g_InstallDir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
        g_InstallDirDone = true;
        g_InstallDirBusy = false;
    }
    return g_InstallDir;
}

QString APP_GetAppBundleDir() { return APP_GetInstallDir(); }
QString APP_GetWorkingDir() { return QDir::currentPath(); }
QString APP_GetConfigDir() { return APP_GetInstallDir() + QStringLiteral("/Config/"); }
QString APP_GetLibDir() { return APP_GetInstallDir() + QStringLiteral("/Lib/"); }
QString APP_GetPeripheralsDir() { return APP_GetConfigDir() + QStringLiteral("/Peripherals/"); }
QString APP_GetDocDir() { return APP_GetInstallDir() + QStringLiteral("/Doc/"); }
QString APP_GetPluginDir() { return APP_GetInstallDir() + QStringLiteral("/Plugins/"); }
QString APP_GetProjectDir() { return CProject::Instance()->GetDirPath(); }

// An existing file answers with its own canonical folder. Any other path is sorted by the kind of
// file into a default folder, the first match winning, with the installation folder as the last
// resort.
QString APP_GetFileDir(const QString& path)
{
    const QFileInfo info(path);
    if (info.isFile() && QFileInfo(info.canonicalPath()).isDir())
        return info.canonicalPath();
    if (FileUtil::IsSvdFile(path))
        return APP_GetPeripheralsDir();
    if (FileUtil::IsDocumentFile(path))
        return APP_GetDocDir();
    if (FileUtil::IsLibraryFile(path))
        return APP_GetPluginDir();
    return APP_GetInstallDir();
}

QString APP_GetCmdLineText()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args[0] = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    return args.join(QLatin1Char(' '));
}

QStringList APP_GetCmdLineArgs()
{
    QStringList args = QCoreApplication::arguments();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

QString APP_GetEnvVar(const QString& macro)
{
    QString name = macro.trimmed();
    // The two-character opening is tested first; taken as a plain dollar sign it would leave the
    // parenthesis in the name. $(HOME), %HOME% and $HOME all end up as HOME.
    if (name.startsWith(QLatin1String("$(")))
        name.remove(0, 2);
    else if (name.startsWith(QLatin1Char('%')) || name.startsWith(QLatin1Char('$')))
        name.remove(0, 1);
    if (name.endsWith(QLatin1Char(')')) || name.endsWith(QLatin1Char('%')))
        name.chop(1);
    if (name.isEmpty())
        return QString();
    const char* value = std::getenv(TextUtil::ToAscii(name));
    // Null marks an unset variable; CMDARG_ExpandPath tests for it to leave such a macro as
    // written.
    return value ? QString::fromLocal8Bit(value) : QString();
}

QString APP_FindNextMacro(const QString& text, int& pos)
{
    if (pos < 0 || pos > text.size())
        return QString();
    // The earliest opening wins, so "%A%/$(B)" yields %A% before $(B).
    const int paren = int(text.indexOf(QLatin1String("$("), pos));
    // In a/%X%/$(Y) from 0, the percent sign is at 2 and $( at 6, so the percent sign wins and
    // openLen is 1.
    const int percent = int(text.indexOf(QLatin1Char('%'), pos));
    int start = paren;
    int openLen = 2;
    if (percent >= 0 && (paren < 0 || percent < paren)) {
        start = percent;
        openLen = 1;
    }
    if (start < 0)
        return QString();
    // Either closing character ends either form, and an unclosed reference runs to the end of the
    // text. Since the scan starts behind the opening, pos always moves forward on a hit and a
    // caller's loop ends.
    int end = int(text.size());
    for (int i = start + openLen; i < text.size(); ++i)
        if (text[i] == QLatin1Char('%') || text[i] == QLatin1Char(')')) {
            end = i + 1;
            break;
        }
    pos = end;
    return text.mid(start, end - start);
}

bool APP_EditPreference(int index, I64 value, bool bSetSaved, bool bKeepArgs)
{
    return ACTION_EditPreference(index, value, bSetSaved, bKeepArgs);
}

bool APP_EditSysVar(int index, I64 value, bool bKeepArgs) { return ACTION_EditSysVar(index, value, bKeepArgs); }

void APP_SelectInExplorer(const QString& path)
{
    const QFileInfo info(path);
    const QString folder = info.isDir() ? path : info.absolutePath();
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

namespace {

class CFileFinderEnv : public IFileFinderEnv
{
public:
    QString GetInstallDir() override { return APP_GetInstallDir(); }
    QString GetAppBundleDir() override { return APP_GetAppBundleDir(); }
    QString GetDocDir() override { return APP_GetDocDir(); }
    QString GetConfigDir() override { return APP_GetConfigDir(); }
    QString GetLibDir() override { return APP_GetLibDir(); }
    QString GetPluginDir() override { return APP_GetPluginDir(); }
    QString GetEnvVar(const QString& reference) override { return APP_GetEnvVar(reference); }
    QString FindNextMacro(const QString& text, int& pos) override { return APP_FindNextMacro(text, pos); }
};

} // namespace

void APP_InstallFileFinder()
{
    // Worked out once here: file lookups also run on a program's loading thread.
    APP_GetInstallDir();
    // Static, as the finder is handed a pointer that must stay valid after this function returns.
    static CFileFinderEnv env;
    FILEFINDER_SetEnv(&env);
}
