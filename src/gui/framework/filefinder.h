#pragma once
// CFileFinder: turns a file path the debugger was given (debug information, project commands, the command
// line, dialogs, scripts) into the path of a file that exists here. It expands directory macros and
// environment variables, applies the project's aliases and path substitutes, searches by file type, keeps
// statistics of source path resolution and logs once per path where a non-source file was (not) found.
// GUI thread only; a CFileLookup taken from it resolves on any thread.
#include "gui/framework/timer.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

// The installation directories and the environment-variable references, which the application owns.
class IFileFinderEnv
{
public:
    virtual ~IFileFinderEnv() = default;
    virtual QString GetInstallDir() = 0;
    virtual QString GetAppBundleDir() = 0;
    virtual QString GetDocDir() = 0;
    virtual QString GetConfigDir() = 0;
    virtual QString GetLibDir() = 0;
    virtual QString GetPluginDir() = 0;
    // The value of the variable a reference ("$(NAME)", "%NAME%", "$NAME") names; empty when unset.
    virtual QString GetEnvVar(const QString& reference) = 0;
    // The next reference at or after pos; pos moves behind it. Empty when there is none.
    virtual QString FindNextMacro(const QString& text, int& pos) = 0;
};

// Registration; null unregisters. Without an environment every directory macro is empty and no variable
// is expanded.
void FILEFINDER_SetEnv(IFileFinderEnv* env);
IFileFinderEnv* FILEFINDER_GetEnv();

// The finder's settings and the project's paths as they were when it was taken: it resolves paths on any thread
// and records nothing. The finder records what a lookup answered when told, on the GUI thread.
class CFileLookup
{
public:
    struct RESULT
    {
        QString Requested;
        QString Resolved;          // empty when nowhere found
        bool Found = false;        // a regular file is there
        bool InProjectDir = false; // placed below the project's directory (a resolution the log does not tell)
    };

    RESULT Resolve(const QString& path) const;
    QString GetMacroValue(const QString& name) const;
    QString ExpandPath(const QString& path) const;
    // The relative path placed below a root path, the project's directory, the installation or the program's
    // directory (and the working directory when asked); empty when in none of them.
    QString MakeAbsolute(const QString& relative, bool withWorkingDir, bool* inProjectDir = nullptr) const;

private:
    friend class CFileFinder;
    QString ApplyPathSubstitutes(const QString& path) const;
    QString ApplyFileAliases(const QString& path) const;
    static QString TryPath(const QString& dir, const QString& name);
    QString FindInSearchDirectories(const QString& name, const QStringList& dirs, bool byListing,
                                    bool* inProjectDir) const;
    QString SearchByType(const QString& cleaned, bool* inProjectDir) const;
    QString SearchFile(const QString& cleaned, const QStringList& dirs, bool byListing, bool source,
                       bool* inProjectDir) const;

    QMap<QString, QString> m_FileAliases;
    QMap<QString, QString> m_PathSubstitutes;
    QStringList m_SearchPaths;
    QStringList m_RootPaths;
    QString m_ProjectFile;
    QString m_ProjectDir; // where relative paths are placed (the project's own idea of it)
    QString m_ProgramFile;
    quint64 m_Generation = 0;
};

class CFileFinder : public QObject
{
    Q_OBJECT
public:
    static CFileFinder* Instance();

    void AddRootPath(const QString& path);
    void AddSearchPath(const QString& path);
    void AddFileAlias(const QString& alias, const QString& target);
    void AddPathSubstitute(const QString& from, const QString& to);
    void Reset();
    void ClearResults();
    void SetLogEnabled(bool on) { m_LogEnabled = on; }

    QString ResolveFilePath(const QString& path);
    QString ResolveLibraryPath(const QString& path);
    QString ResolveScriptPath(const QString& path);
    QString GetAliasName(const QString& path) const;
    // The settings now, to resolve paths on another thread.
    CFileLookup GetLookup() const;
    // Whether the lookup resolves as the finder would now (no setting or project path changed since).
    bool IsCurrent(const CFileLookup& lookup) const;
    // Records resolutions a lookup made, in their order, as ResolveFilePath does its own.
    void RecordResolutions(const std::vector<CFileLookup::RESULT>& results);

    static QString GetMacroValue(const QString& name);
    static QString ExpandPath(const QString& path);
    static QString _CollapsePath(const QString& path, const QString& macro);

    int GetResolvedCount() const { return int(m_Resolved.size()); }
    int GetUnresolvedCount() const { return int(m_Unresolved.size()); }

    // Test access to the configuration.
    QStringList GetRootPaths() const { return m_Settings.m_RootPaths; }
    QStringList GetSearchPaths() const { return m_Settings.m_SearchPaths; }

signals:
    void SrcFilePathResolved(QString requested, QString resolved);
    void SrcFileResStatsChanged();

public slots:
    void OnDelayTimerTimeout();

private:
    CFileFinder();
    void SettingsChanged();
    bool RecordResolution(const CFileLookup::RESULT& result);

    CTimer* m_DelayTimer = nullptr;
    CFileLookup m_Settings; // without the project's paths, which a lookup takes when made
    QMap<QString, bool> m_ReportedPaths;
    bool m_LogEnabled = true;
    QSet<QString> m_Unresolved;
    QSet<QString> m_Resolved;
    int m_LastUnresolvedCount = 0;
    int m_LastResolvedCount = 0;
};

// Registers the finder as the command handlers' file finder service and the project's path resolver.
void FILEFINDER_Install();
void FILEFINDER_Uninstall();
