#pragma once
// The open project: one process-wide object that holds what belongs to the project rather than to a
// window (program data file, register description files, core plugin file, load messages, modified
// state), opens, closes, creates and saves project files, writes settings back into OnProjectLoad
// and checks the project. The project file's path, directory and text are the script host's.
// GUI thread only.
#include "foundation/types.h"
#include "script/projecthost.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QTimer;

// The application's command-line values that a project is made from; null texts for options that
// were not given.
struct PROJECT_CMDLINE
{
    QString Device;           // "device"
    QString HostIF;           // "USB" or "IP" ("usb", "ip")
    QString HostIdent;        // serial number or address following "usb" or "ip"
    QString TargetIF;         // "if"
    QString Speed;            // "speed"
    QString ProgramFile;      // "programfile" or "datafile"
    QString VantleScriptFile; // "vantlescriptfile"
    QString JtagConfig;       // "jtagconfig": DRPre and IRLen separated by ","
    QString Project;          // "project"
};

class CProject : public QObject
{
    Q_OBJECT

public:
    // The process-wide project, created on first call and never destroyed. Tests may create their own.
    static CProject* Instance();
    CProject();
    ~CProject() override;

    // Opening and closing
    void Open(const QString& path); // deferred until no project-script function runs
    // Drops an open that was requested and has not started (the application is closing).
    void CancelOpen();
    // True while an open was requested and has not started.
    bool IsOpenPending() const { return !m_sPendingPath.isEmpty(); }
    void Load(const QString& path); // the open itself
    void Close();
    void New(const QStringList& lines);

    // Saving. Save gives false (reported, the project path unchanged) when the file could not be written.
    bool Save(const QString& path);
    QString SaveAs();

    // Paths
    QString GetFilePath() const;
    QString GetDirPath() const;
    static QString GetUserFilePath(const QString& path);
    QString GetProbeSettingsPath() const;

    // Project state
    QString GetDataFilePath() const { return m_sDataFilePath; }
    void SetDataFile(const QString& path);
    // The path and modification time as noted before (a cancelled open puts them back).
    void SetDataFile(const QString& path, const QDateTime& time);
    QDateTime GetDataFileTime() const { return m_DataFileTime; }
    QString GetCorePluginPath() const { return m_sCorePluginPath; }
    void SetCorePluginPath(const QString& path) { m_sCorePluginPath = path; }
    QStringList GetSvdFiles() const { return m_SvdFiles; }
    void AddSvdFile(const QString& path);
    // The path as project lines write it: the directory of a macro ("$(InstallDir)") replaced by the macro.
    static QString CollapsePath(const QString& path, const char* macro);
    void ClearSvdFiles();
    void SetModified(bool modified);
    bool IsModified() const { return m_bModified; }
    bool IsValid() const { return m_bValid; }
    void SetFromCmdLine(bool fromCmdLine) { m_bFromCmdLine = fromCmdLine; }
    bool IsFromCmdLine() const { return m_bFromCmdLine; }
    // The application's command-line record, copied by the main window at start-up.
    void SetCmdLine(const PROJECT_CMDLINE& cmdLine) { m_CmdLine = cmdLine; }
    PROJECT_CMDLINE GetCmdLine() const { return m_CmdLine; }
    QStringList GetLoadMessages() const { return m_LoadMessages; }
    void AddLoadMessage(const QString& text) { m_LoadMessages.append(text); }

    // Settings write-back into OnProjectLoad of the project file
    bool WriteSettings(const QString& path, bool prepend, const QStringList& lines, const QStringList& patterns);
    bool WriteSysVar(const QString& path, int index, U64 value);
    bool WriteTraceSettings(const QStringList& lines);
    bool WriteProbeSettings(const QStringList& lines);
    bool WriteSystemSettings();
    bool WriteProjectSettings(const QStringList& lines, const QString& path);
    static QStringList GetMemoryMapCommandNames();
    static QStringList GetProbeSettingsNames();
    static QStringList GetTraceSettingsNames();
    static QStringList GetSystemSettingsNames();
    static QStringList GetDialogCommandNames();
    static QStringList GetSystemSettingLines();
    // The removal pattern of a system variable or preference; null above 87.
    static QString GetVarPattern(int index);
    // 0 with the body bounds of OnProjectLoad, -1 (with a warning) when it is not found.
    static int FindLoadFunctionBody(const QString& text, int& start, int& end);
    bool LoadFunctionContains(const QString& text) const;

    // Editing of a project text in memory (line ends "\n"). Removal drops the top-level command
    // lines of the body that a pattern names and keeps everything else as it stands; insertion puts
    // the new lines, indented by two blanks, into the dialog-generated or the user section.
    static bool RemoveSettingLines(QString& text, const QStringList& patterns);
    static void SplitSettingLines(const QStringList& lines, QStringList& dialogLines, QStringList& userLines);
    // 0 inserted; 1 inserted at the top of the body because the section marker is missing;
    // -1 the body was not found (text unchanged).
    static int InsertSectionLines(QString& text, bool prepend, bool dialogSection, const QStringList& newLines);

    // Setting lines of the current settings and of the command line
    QStringList GetCurrentSettingLines() const;
    static bool CreateFromCmdLine(const PROJECT_CMDLINE& args, QStringList& lines);
    static void AddCommandLine(int id, const QString& first, const QString& second, QStringList& lines);

    // Consistency check
    QStringList CheckSettings();
    int ReportWarnings();
    bool ReportScriptError();
    void FindRepeatedCommands(QStringList& names) const;
    QStringList GetScriptErrors() const;

signals:
    void ModifiedChanged(bool modified);
    void AboutToOpen(const QString& path);
    void AboutToClose(const QString& path);
    void Opened(const QString& path);
    void Closed(const QString& path);

public slots:
    void OnOpenTimeout();

private:
    bool _WriteEditedText(const QString& path, const QString& text);
    void _ReportSaveError(const QString& reason) const;
    QString _BuildSaveText(const QString& text) const;
    bool _Report(const QString& text);

    QTimer* m_pOpenTimer = nullptr;
    bool m_bValid = false;
    bool m_bModified = false;
    bool m_bFromCmdLine = false;
    QSet<U32> m_ReportedTexts;
    QStringList m_LoadMessages;
    QString m_sPendingPath;
    QStringList m_SvdFiles;
    QString m_sDataFilePath;
    QString m_sCorePluginPath;
    QDateTime m_DataFileTime;
    PROJECT_CMDLINE m_CmdLine;
};

// The command name of every line, in order.
QStringList GetCommandNames(const QStringList& lines);
