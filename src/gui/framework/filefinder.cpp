/*
 * Turns a requested path into an existing file in two halves: CFileLookup searches with a copy of
 * the settings, while CFileFinder owns the settings and records the results. ResolveFilePath takes
 * a fresh copy with the project's current paths, lets Resolve rewrite the path and search by
 * extension, then records the answer: statistics and signals for sources, a log line for other
 * files. A changed setting raises a generation number, which shows that a copy used on another
 * thread is out of date. One stateless service object forwards outside calls to the single finder.
 */
#include "gui/framework/filefinder.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "gui/framework/windowservices.h"
#include "script/project.h"
#include "script/projecthost.h"
#include "symbols/symsrcfiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

IFileFinderEnv* g_Env = nullptr;

const char* const SOURCE_FILTER = "*.h *.c *.hpp *.cpp *.s";

// A directory macro's value with the project's and the program's file as given.
QString _MacroValue(const QString& name, const QString& projectFile, const QString& programFile)
{
    // The program's and the project's directory come from the file paths passed in, so these two
    // macros work without an environment. The macros below the g_Env test need one.
    if (name == QLatin1String("$(AppDir)"))
        return FileUtil::GetDirectory(programFile);
    if (name == QLatin1String("$(ProjectDir)"))
        return FileUtil::GetDirectory(projectFile);
    if (!g_Env)
        return QString();
    if (name == QLatin1String("$(DocDir)"))
        return g_Env->GetDocDir();
    if (name == QLatin1String("$(ConfigDir)"))
        return g_Env->GetConfigDir();
    if (name == QLatin1String("$(LibraryDir)"))
        return g_Env->GetLibDir();
    if (name == QLatin1String("$(PluginDir)"))
        return g_Env->GetPluginDir();
    if (name == QLatin1String("$(ExecutableDir)") || name == QLatin1String("$(InstallDir)"))
        return g_Env->GetInstallDir();
    if (name == QLatin1String("$(AppBundleDir)"))
        return g_Env->GetAppBundleDir();
    return QString();
}

// A directory of that name does not count here, unlike in TryPath, which accepts whatever exists.
bool _IsRegularFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

// "$NAME" references, which POSIX users write beside "$(NAME)" and "%NAME%".
QString _ExpandShellVars(const QString& text)
{
    // Needs g_Env to be set; _ExpandPath returns earlier when it is not. The pattern wants a
    // letter or underscore after the dollar sign, so a "$(NAME)" left over from the earlier steps
    // is not touched.
    if (!text.contains(QLatin1Char('$')))
        return text;
    // One a thread: a program's open resolves its source files on its loading thread.
    thread_local const QRegularExpression re(QStringLiteral("\\$([A-Za-z_][A-Za-z0-9_]*)"));
    QString out;
    qsizetype last = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const QString value = g_Env->GetEnvVar(m.captured(0));
        out += text.mid(last, m.capturedStart() - last);
        // An unset variable stays in the text as written. With HOME set to /home/u, "$HOME/a.c"
        // becomes "/home/u/a.c"; with HOME unset it stays "$HOME/a.c".
        out += value.isEmpty() ? m.captured(0) : value;
        last = m.capturedEnd();
    }
    return out + text.mid(last);
}

// The directory macros (their values from macroValue), then the environment's variables.
template <typename MACRO_VALUE>
QString _ExpandPath(const QString& path, const MACRO_VALUE& macroValue)
{
    QString text = path;
    if (text.contains(QLatin1Char('$'))) {
        static const char* const order[] = {"$(DocDir)",       "$(PluginDir)",     "$(ProjectDir)",
                                            "$(InstallDir)",   "$(ExecutableDir)", "$(AppDir)",
                                            "$(AppBundleDir)", "$(ConfigDir)",     "$(LibraryDir)"};
        for (const char* macro : order) {
            const QString name = QString::fromLatin1(macro);
            // Macros match in any letter case, so "$(projectdir)" works too. A macro without a
            // value is replaced by nothing: "$(DocDir)/a.pdf" becomes "/a.pdf" when there is no
            // environment.
            if (text.contains(name, Qt::CaseInsensitive))
                text.replace(name, macroValue(name), Qt::CaseInsensitive);
        }
    }
    if (!g_Env)
        return text;
    // References are searched in text while the values go into copy. This keeps pos valid when a
    // value has another length than its reference, and a value that itself contains a reference is
    // not scanned again by this loop.
    QString copy = text;
    int pos = 0;
    for (;;) {
        const QString ref = g_Env->FindNextMacro(text, pos);
        if (ref.isEmpty())
            break;
        // Example for an unset variable: in "%A%B%" the reference "%A%" leaves pos at 3, which
        // goes back to 3 - 3 + 1 = 1, so the next search can still find "%B%" at index 2. Pos ends
        // one past the start of the failed reference, so the loop moves on.
        const QString value = g_Env->GetEnvVar(ref);
        if (!value.isEmpty())
            copy.replace(ref, value, Qt::CaseSensitive);
        else
            pos = pos - int(ref.size()) + 1; // an unset variable: its closing mark may open the next one
    }
    return _ExpandShellVars(copy);
}

// One object serves both interfaces and holds no state of its own; its methods pass straight on to
// CFileFinder.
class CFinderService : public IFileFinderService, public IProjectFileFinder
{
public:
    QString ExpandPath(const QString& path) override { return CFileFinder::ExpandPath(path); }
    QString ResolveFilePath(const QString& path) override { return CFileFinder::Instance()->ResolveFilePath(path); }
    QString ResolveLibraryPath(const QString& path) override
    {
        return CFileFinder::Instance()->ResolveLibraryPath(path);
    }
    QString ResolveScriptPath(const QString& path) override { return CFileFinder::Instance()->ResolveScriptPath(path); }
    void AddRootPath(const QString& path) override { CFileFinder::Instance()->AddRootPath(path); }
    void AddSearchPath(const QString& path) override { CFileFinder::Instance()->AddSearchPath(path); }
    void ClearResults() override { CFileFinder::Instance()->ClearResults(); }
    void AddFileAlias(const QString& oldPath, const QString& newPath) override
    {
        CFileFinder::Instance()->AddFileAlias(oldPath, newPath);
    }
    void AddPathSubstitute(const QString& path, const QString& substitute) override
    {
        CFileFinder::Instance()->AddPathSubstitute(path, substitute);
    }
    void Reset() override { CFileFinder::Instance()->Reset(); }
    QString CollapsePath(const QString& path, const QString& macro) override
    {
        return CFileFinder::_CollapsePath(path, macro);
    }
};

// Created at the first call and the same object ever after; FILEFINDER_Uninstall relies on that
// address to recognise its own registration.
CFinderService& _Service()
{
    static CFinderService service;
    return service;
}

} // namespace

void FILEFINDER_SetEnv(IFileFinderEnv* env) { g_Env = env; }
IFileFinderEnv* FILEFINDER_GetEnv() { return g_Env; }

void FILEFINDER_Install()
{
    WINSVC_SetFileFinder(&_Service());
    PROJECT_SetFileFinder(&_Service());
}

// Clears a slot only while it still holds this service, so another finder registered in the
// meantime stays in place.
void FILEFINDER_Uninstall()
{
    if (WINSVC_GetFileFinder() == &_Service())
        WINSVC_SetFileFinder(nullptr);
    if (PROJECT_GetFileFinder() == &_Service())
        PROJECT_SetFileFinder(nullptr);
}

CFileFinder* CFileFinder::Instance()
{
    // Allocated once and never deleted, so no destructor runs during static teardown at program
    // exit.
    static CFileFinder* finder = new CFileFinder();
    return finder;
}

CFileFinder::CFileFinder()
{
    // Runs before the timer exists, so Reset and what it calls must not touch m_DelayTimer. It
    // also raises the generation to 1, so a default-made CFileLookup with generation 0 does not
    // pass for current.
    Reset();
    m_DelayTimer = new CTimer(this);
    m_DelayTimer->setInterval(500);
    // Starting a running timer restarts it, so a burst of source resolutions leads to one check,
    // 500 ms after the last of them.
    m_DelayTimer->setSingleShot(true);
    connect(m_DelayTimer, &QTimer::timeout, this, &CFileFinder::OnDelayTimerTimeout);
}

void CFileFinder::AddRootPath(const QString& path)
{
    QString p = FileUtil::CleanPath(ExpandPath(path));
    // A relative root is fixed to a directory when it is added, looking below the roots added
    // before it first and in the working directory last. If it exists in none of the places, it is
    // kept relative.
    if (FileUtil::GetDriveLetter(p).isEmpty() && FileUtil::IsRelativePath(p)) {
        const QString abs = GetLookup().MakeAbsolute(p, true);
        if (!abs.isEmpty())
            p = abs;
    }
    m_Settings.m_RootPaths.append(p);
    SettingsChanged();
}

void CFileFinder::AddSearchPath(const QString& path)
{
    // A relative search path is stored as it is; FindInSearchDirectories places it anew at each
    // search, so it follows a change of project.
    m_Settings.m_SearchPaths.append(FileUtil::CleanPath(ExpandPath(path)));
    SettingsChanged();
}

void CFileFinder::AddFileAlias(const QString& alias, const QString& target)
{
    // The alias keeps its spelling apart from expansion, and ApplyFileAliases cleans it when
    // comparing. The target is cleaned here because it is returned as stored.
    m_Settings.m_FileAliases.insert(ExpandPath(alias), FileUtil::CleanPath(ExpandPath(target)));
    SettingsChanged();
}

void CFileFinder::AddPathSubstitute(const QString& from, const QString& to)
{
    // Both sides get the separators that ApplyPathSubstitutes gives the path, otherwise a key
    // written with the other slash would not be found in it.
    m_Settings.m_PathSubstitutes.insert(FileUtil::NormalizeSeparators(ExpandPath(from)),
                                        FileUtil::NormalizeSeparators(ExpandPath(to)));
    SettingsChanged();
}

void CFileFinder::Reset()
{
    m_Settings.m_RootPaths.clear();
    m_Settings.m_FileAliases.clear();
    m_Settings.m_PathSubstitutes.clear();
    m_Settings.m_SearchPaths.clear();
    // Forgetting the reported paths lets each of them be logged once more; ClearResults alone does
    // not do this.
    m_ReportedPaths.clear();
    m_LogEnabled = true;
    SettingsChanged();
}

// Has to follow each change of a setting: the new generation makes IsCurrent refuse lookups taken
// earlier, and the statistics of the old settings are dropped.
void CFileFinder::SettingsChanged()
{
    ++m_Settings.m_Generation;
    ClearResults();
}

// Empties the statistics only. Resolve does not read these sets, so later answers are the same,
// and no signal goes out until a source resolution starts the timer again.
void CFileFinder::ClearResults()
{
    m_Unresolved.clear();
    m_Resolved.clear();
}

QString CFileFinder::GetMacroValue(const QString& name)
{
    // Reads the project as it is at the time of the call; CFileLookup::GetMacroValue uses the
    // paths copied into the lookup instead.
    const CProject* project = CProject::Instance();
    return _MacroValue(name, project->GetFilePath(), project->GetDataFilePath());
}

QString CFileFinder::ExpandPath(const QString& path)
{
    return _ExpandPath(path, [](const QString& name) { return GetMacroValue(name); });
}

QString CFileFinder::_CollapsePath(const QString& path, const QString& macro)
{
    const QString dir = FileUtil::CleanPath(GetMacroValue(macro));
    if (dir.isEmpty())
        return path;
    const QString rest = FileUtil::MakeRelativePath(path, dir);
    // An unchanged result is taken to mean that the path does not lie below the macro's directory.
    // With $(ProjectDir) being /p, a rest of "src/a.c" gives "$(ProjectDir)/src/a.c".
    if (rest == path)
        return path;
    return macro + QLatin1Char('/') + rest;
}

QString CFileFinder::ResolveFilePath(const QString& path)
{
    if (path.isEmpty())
        return QString();
    // Each call searches the disk again, as the recorded results are not a cache. A file that has
    // appeared since the last call is therefore found.
    const CFileLookup::RESULT result = GetLookup().Resolve(path);
    RecordResolution(result);
    return result.Resolved;
}

CFileLookup CFileFinder::GetLookup() const
{
    // m_Settings leaves the three project paths empty, so they must be filled in here; a bare copy
    // would search without project and program directory.
    CFileLookup lookup = m_Settings;
    const CProject* project = CProject::Instance();
    lookup.m_ProjectFile = project->GetFilePath();
    lookup.m_ProjectDir = project->GetDirPath();
    lookup.m_ProgramFile = project->GetDataFilePath();
    return lookup;
}

bool CFileFinder::IsCurrent(const CFileLookup& lookup) const
{
    const CProject* project = CProject::Instance();
    // The generation covers roots, search paths, aliases and substitutes. The project's paths
    // change without the finder being told, so they are compared by value.
    return lookup.m_Generation == m_Settings.m_Generation && lookup.m_ProjectFile == project->GetFilePath() &&
           lookup.m_ProjectDir == project->GetDirPath() && lookup.m_ProgramFile == project->GetDataFilePath();
}

void CFileFinder::RecordResolutions(const std::vector<CFileLookup::RESULT>& results)
{
    for (const CFileLookup::RESULT& result : results)
        RecordResolution(result);
}

// ---- lookup

CFileLookup::RESULT CFileLookup::Resolve(const QString& path) const
{
    RESULT result;
    result.Requested = path;
    if (path.isEmpty())
        return result;
    // Each step works on the result of the one before, and an empty result means no change. With
    // /build substituted by /src, "/build/a.c" becomes "/src/a.c", and an alias for "/src/a.c"
    // then applies.
    QString w = path;
    QString s = ApplyPathSubstitutes(w);
    if (!s.isEmpty())
        w = s;
    s = ApplyFileAliases(w);
    if (!s.isEmpty())
        w = s;
    s = ExpandPath(w);
    if (!s.isEmpty())
        w = s;
    const QString c = FileUtil::CleanPath(w);
    // A file that exists under the rewritten path wins without a search. For a relative path this
    // test is made against the process's working directory.
    result.Resolved = _IsRegularFile(c) ? c : SearchByType(c, &result.InProjectDir);
    // Tested again because a search by listing accepts any entry with the name, a directory
    // included.
    result.Found = _IsRegularFile(result.Resolved);
    return result;
}

QString CFileLookup::GetMacroValue(const QString& name) const
{
    return _MacroValue(name, m_ProjectFile, m_ProgramFile);
}

QString CFileLookup::ExpandPath(const QString& path) const
{
    return _ExpandPath(path, [this](const QString& name) { return GetMacroValue(name); });
}

// Chooses the search by the cleaned path's extension, the first filter that accepts it winning.
QString CFileLookup::SearchByType(const QString& c, bool* inProjectDir) const
{
    const QString ext = FileUtil::GetExtension(c);
    // Only the project's search paths are used for sources, and the source flag lets SearchFile
    // ask the symbols as well.
    if (FileUtil::MatchesFilter(c, QString::fromLatin1(SOURCE_FILTER)))
        return SearchFile(c, m_SearchPaths, false, true, inProjectDir);
    if (FileUtil::MatchesFilter(c, QStringLiteral("*.svd *.xml"))) {
        if (c.isEmpty())
            return QString();
        const QString configDir = GetMacroValue(QStringLiteral("$(ConfigDir)"));
        QStringList dirs{configDir, configDir + QStringLiteral("/CPU/"), configDir + QStringLiteral("/Peripherals/")};
        dirs += m_SearchPaths;
        const qsizetype dot = c.lastIndexOf(QLatin1Char('.'));
        const QString base = dot < 0 ? c : c.left(dot);
        // The .svd file is preferred whichever extension was asked for: "chip.xml" is first sought
        // as chip.svd in all the directories, and only then as chip.xml.
        const QString svd = SearchFile(base + QStringLiteral(".svd"), dirs, false, false, inProjectDir);
        return svd.isEmpty() ? SearchFile(base + QStringLiteral(".xml"), dirs, false, false, inProjectDir) : svd;
    }
    if (FileUtil::MatchesFilter(c, QStringLiteral("*.dll *.so *.dylib"))) {
        const QString pluginDir = GetMacroValue(QStringLiteral("$(PluginDir)"));
        QStringList dirs{pluginDir, pluginDir + QStringLiteral("/OS"), pluginDir + QStringLiteral("/Core")};
        // Plug-in directories come before the project's search paths, and the search by listing
        // finds the file in any letter case.
        return SearchFile(c, dirs + m_SearchPaths, true, false, inProjectDir);
    }
    if (FileUtil::MatchesFilter(c, QStringLiteral("*.js"))) {
        const QString pluginDir = GetMacroValue(QStringLiteral("$(PluginDir)"));
        QStringList dirs{pluginDir, pluginDir + QStringLiteral("/OS")};
        return SearchFile(c, dirs + m_SearchPaths, true, false, inProjectDir);
    }
    if (FileUtil::MatchesFilter(c, QStringLiteral("*.txt *.pdf *.html"))) {
        // Here the project's search paths come first, so a document of the project hides an
        // installed one of the same name.
        QStringList dirs = m_SearchPaths;
        dirs << GetMacroValue(QStringLiteral("$(DocDir)"))
             << GetMacroValue(QStringLiteral("$(AppBundleDir)")) + QStringLiteral("/Doc");
        return SearchFile(c, dirs, false, false, inProjectDir);
    }
    // Program images and names without extension are not looked up among the symbols' source
    // files. Any other extension that reached this point, such as .inc, may be a source and is.
    const bool program = ext.isEmpty() || FileUtil::MatchesFilter(
                                              c, QStringLiteral("*.bin *.mot *.srec *.hex *.elf *.out *.axf *.vdebug"));
    return SearchFile(c, m_SearchPaths, false, !program, inProjectDir);
}

// One type search: the path itself (made absolute), then its file name in the directories.
QString CFileLookup::SearchFile(const QString& c, const QStringList& dirs, bool byListing, bool source,
                                bool* inProjectDir) const
{
    QString candidate = c;
    if (FileUtil::IsRelativePath(c)) {
        const QString abs = MakeAbsolute(c, false, inProjectDir);
        if (!abs.isEmpty()) {
            candidate = abs;
        } else if (source) {
            const QString known = ELFAPI_GetSrcFilePath(U32(ELFAPI_GetSrcFileIndex(c)));
            // A negative index or an empty path leaves the name as it was. A known path must still
            // pass the file check below.
            if (ELFAPI_GetSrcFileIndex(c) >= 0 && !known.isEmpty())
                candidate = known;
        }
    }
    // A candidate that is still relative is tested against the working directory here, which
    // MakeAbsolute was told to leave out.
    if (_IsRegularFile(candidate))
        return candidate;
    // The directory part of the request is dropped: "sub/a.c" is sought as "a.c" directly in each
    // directory.
    return FindInSearchDirectories(FileUtil::GetFileName(c), dirs, byListing, inProjectDir);
}

QString CFileFinder::ResolveLibraryPath(const QString& path)
{
    // The path as given has priority. Only when that yields nothing is the extension exchanged for
    // the platform's library suffix, and each try is recorded under its own name.
    QString r = ResolveFilePath(path);
    if (!r.isEmpty())
        return r;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return ResolveFilePath((dot < 0 ? path : path.left(dot)) + QLatin1Char('.') + FileUtil::GetLibrarySuffix());
}

QString CFileFinder::ResolveScriptPath(const QString& path)
{
    QString r = ResolveFilePath(path);
    if (!r.isEmpty())
        return r;
    // The second try exchanges the extension for the script suffix, or appends the suffix when
    // there is no dot.
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return ResolveFilePath((dot < 0 ? path : path.left(dot)) + QLatin1Char('.') + FileUtil::GetScriptSuffix());
}

QString CFileFinder::GetAliasName(const QString& path) const
{
    // Searches the aliases backwards, from target to alias. Targets are stored cleaned, so the
    // path should be cleaned too; if several aliases share a target, the first in key order is
    // returned.
    for (auto it = m_Settings.m_FileAliases.constBegin(); it != m_Settings.m_FileAliases.constEnd(); ++it)
        if (it.value().compare(path, Qt::CaseInsensitive) == 0)
            return it.key();
    return path;
}

QString CFileLookup::ApplyPathSubstitutes(const QString& path) const
{
    // Substitutes apply to source files only; the empty result tells Resolve to go on with the
    // path it has.
    if (m_PathSubstitutes.isEmpty() || !FileUtil::IsSourceFile(path))
        return QString();
    QString w = FileUtil::NormalizeSeparators(path);
    bool applied = false;
    for (auto it = m_PathSubstitutes.constBegin(); it != m_PathSubstitutes.constEnd(); ++it) {
        // An empty key is contained in every text, and replacing it would insert the value between
        // all the characters.
        if (it.key().isEmpty() || !w.contains(it.key(), Qt::CaseInsensitive))
            continue;
        // Substitutes run in key order on the text changed so far: with /a to /b and /b to /c,
        // "/a/x.c" ends as "/c/x.c".
        w.replace(it.key(), it.value(), Qt::CaseSensitive);
        applied = true;
    }
    return applied ? w : path;
}

QString CFileLookup::ApplyFileAliases(const QString& path) const
{
    // Alias and path are compared both as written and cleaned, so "/p/./a.c" matches an alias for
    // "/p/a.c".
    const QString cleanedPath = FileUtil::CleanPath(path);
    for (auto it = m_FileAliases.constBegin(); it != m_FileAliases.constEnd(); ++it)
        if (it.key().compare(path, Qt::CaseInsensitive) == 0 ||
            FileUtil::CleanPath(it.key()).compare(cleanedPath, Qt::CaseInsensitive) == 0)
            return it.value();
    return QString();
}

QString CFileLookup::MakeAbsolute(const QString& relative, bool withWorkingDir, bool* inProjectDir) const
{
    // The order decides which file wins when the same relative path exists in several places:
    // explicit roots come before the project's own directory.
    for (const QString& root : m_RootPaths) {
        const QString hit = TryPath(root, relative);
        if (!hit.isEmpty())
            return hit;
    }
    if (!m_ProjectDir.isEmpty()) {
        const QString hit = TryPath(m_ProjectDir, relative);
        if (!hit.isEmpty()) {
            // The flag is only ever set, not cleared, so the caller has to start with false. It
            // keeps RecordResolution from logging a file placed below the project's directory.
            if (inProjectDir)
                *inProjectDir = true;
            return hit;
        }
    }
    // Without an environment the installation directory is empty; TryPath then returns nothing and
    // the next place gets its turn.
    QString hit = TryPath(GetMacroValue(QStringLiteral("$(InstallDir)")), relative);
    if (hit.isEmpty() && !m_ProgramFile.isEmpty())
        hit = TryPath(FileUtil::GetDirectory(m_ProgramFile), relative);
    // Asked for when placing directories, that is root and search paths, but not for the files
    // SearchFile looks for.
    if (hit.isEmpty() && withWorkingDir)
        hit = TryPath(QDir::currentPath(), relative);
    return hit;
}

QString CFileLookup::TryPath(const QString& dir, const QString& name)
{
    // An empty directory must be refused, as joining it would give "/name" and look in the file
    // system's root.
    if (dir.isEmpty())
        return QString();
    const QString candidate = (dir.endsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('/')))
                                  ? dir + name
                                  : dir + QLatin1Char('/') + name;
    // Directories are accepted too, since root and search paths are placed through here. Cleaning
    // also removes a doubled slash: "/p/" and "/a.c" are joined to "/p//a.c" and returned as
    // "/p/a.c".
    return QFileInfo::exists(candidate) ? QDir::cleanPath(candidate) : QString();
}

QString CFileLookup::FindInSearchDirectories(const QString& name, const QStringList& dirs, bool byListing,
                                             bool* inProjectDir) const
{
    for (QString dir : dirs) {
        if (FileUtil::IsRelativePath(dir)) {
            dir = MakeAbsolute(dir, true, inProjectDir);
            // A directory that cannot be placed is skipped: searching "/" or the working directory in its
            // stead would find files the user never pointed at.
            if (dir.isEmpty())
                continue;
        }
        // The direct test leaves upper and lower case to the file system and avoids reading the
        // whole directory.
        if (!byListing) {
            const QString candidate = FileUtil::CleanPath(dir + QLatin1Char('/') + name);
            if (_IsRegularFile(candidate))
                return candidate;
            continue;
        }
        // Comparing the entries finds a name in another letter case, and the path returned has the
        // spelling on disk: a request for "Os.JS" can return "os.js". A directory that does not
        // exist lists nothing.
        const QStringList entries = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);
        for (const QString& entry : entries)
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return FileUtil::CleanPath(dir + QLatin1Char('/') + entry);
    }
    return QString();
}

bool CFileFinder::RecordResolution(const CFileLookup::RESULT& result)
{
    const QString& requested = result.Requested;
    const QString& resolved = result.Resolved;
    const bool found = result.Found;
    // Sources are counted and signalled but not logged; all other files take the logging part
    // below.
    if (FileUtil::IsSourceFile(requested)) {
        if (found) {
            // Found files are counted by where they were found, missing ones by what was asked
            // for. Two requests that lead to the same file thus count as one resolved file.
            m_Resolved.insert(resolved);
            emit SrcFilePathResolved(requested, resolved);
        } else {
            m_Unresolved.insert(requested);
        }
        m_DelayTimer->start();
        return found;
    }
    QString line;
    if (!found)
        line = QStringLiteral("File not found: %1").arg(requested);
    else if (resolved != requested && !result.InProjectDir)
        line = QStringLiteral("File path resolved: \"%1\" was found at \"%2\"").arg(requested, resolved);
    // Keyed by the request, whatever the outcome: a path logged as not found gets no second line
    // when it is found later, until Reset.
    if (!line.isEmpty() && !m_ReportedPaths.contains(requested)) {
        if (m_LogEnabled)
            LOG_TextMsg(line, MSG_FLAG_INFO | MSG_FLAG_ALL);
        m_ReportedPaths.insert(requested, true);
    }
    return found;
}

void CFileFinder::OnDelayTimerTimeout()
{
    const int unresolved = GetUnresolvedCount();
    const int resolved = GetResolvedCount();
    // Compares with the counts at the previous timeout, so resolving the same files again sends no
    // signal.
    if (unresolved != m_LastUnresolvedCount || resolved != m_LastResolvedCount)
        emit SrcFileResStatsChanged();
    m_LastUnresolvedCount = unresolved;
    m_LastResolvedCount = resolved;
}
