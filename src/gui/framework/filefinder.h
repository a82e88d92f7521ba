#pragma once
// CFileFinder: turns a file path the debugger was given (debug information, project commands, the command
// line, dialogs, scripts) into the path of a file that exists here. It expands directory macros and
// environment variables, applies the project's aliases and path substitutes, searches by file type, keeps
// statistics of source path resolution and logs once per path where a non-source file was (not) found.
// GUI thread only.
#include "gui/framework/timer.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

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

    static QString GetMacroValue(const QString& name);
    static QString ExpandPath(const QString& path);
    static QString _CollapsePath(const QString& path, const QString& macro);

    int GetResolvedCount() const { return int(m_Resolved.size()); }
    int GetUnresolvedCount() const { return int(m_Unresolved.size()); }

    // Test access to the configuration.
    QStringList GetRootPaths() const { return m_RootPaths; }
    QStringList GetSearchPaths() const { return m_SearchPaths; }

signals:
    void SrcFilePathResolved(QString requested, QString resolved);
    void SrcFileResStatsChanged();

public slots:
    void OnDelayTimerTimeout();

private:
    CFileFinder();
    QString ApplyPathSubstitutes(const QString& path) const;
    QString ApplyFileAliases(const QString& path) const;
    QString MakeAbsolute(const QString& relative, bool withWorkingDir);
    static QString TryPath(const QString& dir, const QString& name);
    QString FindInSearchDirectories(const QString& name, const QStringList& dirs, bool byListing);
    QString SearchByType(const QString& cleaned);
    QString SearchFile(const QString& cleaned, const QStringList& dirs, bool byListing, bool source);
    bool RecordResolution(const QString& requested, const QString& resolved);

    CTimer* m_DelayTimer = nullptr;
    QMap<QString, QString> m_FileAliases;
    QMap<QString, QString> m_PathSubstitutes;
    QMap<QString, bool> m_ReportedPaths;
    QStringList m_SearchPaths;
    QStringList m_RootPaths;
    bool m_FoundInProjectDir = false;
    bool m_LogEnabled = true;
    QSet<QString> m_Unresolved;
    QSet<QString> m_Resolved;
    int m_LastUnresolvedCount = 0;
    int m_LastResolvedCount = 0;
};

// Registers the finder as the command handlers' file finder service and the project's path resolver.
void FILEFINDER_Install();
void FILEFINDER_Uninstall();
