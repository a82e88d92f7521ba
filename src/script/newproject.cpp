// Setting lines of the current settings and of the command line, and saving a project under a name.
#include "script/project.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/scriptconst.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/projecttext.h"
#include "script/vscript.h"

#include <QDir>
#include <QRegularExpression>

namespace {

// Turns project settings into script command lines and saves them to a project file. The values
// come from the registered device object and the project's own state, or from the command-line
// record, and the action registry renders each into text. Save chooses between three routes:
// command-line settings written into an existing project file, current settings edited into the
// loaded text, or a new text built when there is none. The registry keeps arguments per action, so
// each line is set, rendered and reset before the next one. An empty first argument means "not
// known" and is handled specially when lines are merged.
const char* const kProjectDirMacro = "$(ProjectDir)";
const char* const kInstallDirMacro = "$(InstallDir)";

int _Id(const char* name) { return ACTION_FindIdByName(QLatin1String(name)); }

// The reset after rendering keeps this line's arguments from staying behind in the registry, where
// a later use of the same action would find them.
QString _FormatLine(int id, const QVariant& a0, const QVariant& a1 = QVariant())
{
    ACTION_SetArgsFromVariants(id, a0, a1);
    const QString line = ACTION_GetCommandLine(id);
    ACTION_ResetArgs(id);
    return line;
}

// Codes other than 1 and 2, such as the 0 used without a device, give an empty text, which lets
// _BuildSaveText keep the project's own interface line.
QString _HostIFName(int hostIF)
{
    switch (hostIF) {
    case 1: return QStringLiteral("USB");
    case 2: return QStringLiteral("IP");
    default: return QString(QLatin1String(""));
    }
}

QString _TargetIFName(int targetIF)
{
    switch (targetIF) {
    case 0: return QStringLiteral("JTAG");
    case 1: return QStringLiteral("SWD");
    case 3: return QStringLiteral("FINE");
    case 7: return QStringLiteral("cJTAG");
    default: return QString(QLatin1String(""));
    }
}

void _MissingArgument(const char* name)
{
    LOG_ErrorMsg(QStringLiteral("failed to create project from command line arguments: required argument \"") +
                 QLatin1String(name) + QStringLiteral("\" is missing."));
}

} // namespace

// ---------------------------------------------------------------- setting lines

QString CProject::CollapsePath(const QString& path, const char* macro)
{
    IProjectFileFinder* finder = PROJECT_GetFileFinder();
    return finder ? finder->CollapsePath(path, QLatin1String(macro)) : path;
}

QStringList CProject::GetCurrentSettingLines() const
{
    IProjectDevice* device = PROJECT_GetDevice();
    const QString deviceName = device ? device->GetDeviceName() : QString();
    const int hostIF = device ? device->GetHostIF() : 0;
    // The fallback is -1 and not 0, because 0 is the code for JTAG: without a device, 0 would
    // write an interface nobody selected.
    const int targetIF = device ? device->GetTargetIF() : -1;
    const U32 speed = device ? device->GetTIFSpeed() : 0;

    QStringList lines;
    lines << _FormatLine(_Id("Project.SetDevice"), QString(deviceName.isNull() ? QLatin1String("") : deviceName));
    // The device interface offers no serial number or address, so the second argument is empty
    // here; _BuildSaveText makes up for that when it merges.
    lines << _FormatLine(_Id("Project.SetHostIF"), _HostIFName(hostIF), QString(QLatin1String("")));
    lines << _FormatLine(_Id("Project.SetTargetIF"), _TargetIFName(targetIF));
    lines << _FormatLine(_Id("Project.SetTIFSpeed"), QString::fromLatin1(ScriptConst::GetSpeedText(int(speed), true)));
    for (const QString& svd : m_SvdFiles)
        lines << _FormatLine(_Id("Project.AddSvdFile"), CollapsePath(svd, kInstallDirMacro));
    // The path substitutes are written only together with a data file; without one, neither they
    // nor a File.Open line appear.
    if (!m_sDataFilePath.isEmpty()) {
        const QString dir = GetDirPath();
        lines << _FormatLine(_Id("File.Open"), CollapsePath(m_sDataFilePath, kProjectDirMacro));
        lines << _FormatLine(_Id("Project.AddPathSubstitute"), dir, QString::fromLatin1(kProjectDirMacro));
        // The lower-case form only where it is another text: a folder named in lower case would be written twice.
        if (dir.toLower() != dir)
            lines << _FormatLine(_Id("Project.AddPathSubstitute"), dir.toLower(),
                                 QString::fromLatin1(kProjectDirMacro));
    }
    return lines;
}

// An empty first argument adds no line, which is how options that were not given drop out. A null
// second argument gives a one-argument command, while an empty but non-null one is still passed as
// a second argument.
void CProject::AddCommandLine(int id, const QString& first, const QString& second, QStringList& lines)
{
    if (!first.isEmpty()) {
        if (second.isNull())
            ACTION_SetArgsFromVariants(id, first);
        else
            ACTION_SetArgsFromVariants(id, first, second);
        lines.append(ACTION_GetCommandLine(id));
    }
    ACTION_ResetArgs(id);
}

// Device, host interface and target interface are required. On the first one missing, an error is
// logged and false is returned with the caller's list untouched, because the lines are collected
// in a local list and handed over only at the end.
bool CProject::CreateFromCmdLine(const PROJECT_CMDLINE& args, QStringList& lines)
{
    if (args.Device.isEmpty()) {
        _MissingArgument("device");
        return false;
    }
    if (args.HostIF.isEmpty()) {
        _MissingArgument("host interface");
        return false;
    }
    if (args.TargetIF.isEmpty()) {
        _MissingArgument("target interface");
        return false;
    }
    // A null identification would make AddCommandLine use its one-argument form, so it becomes an
    // empty, non-null text here.
    const QString ident = args.HostIdent.isNull() ? QString(QLatin1String("")) : args.HostIdent;

    QStringList out;
    AddCommandLine(_Id("Project.SetDevice"), args.Device, QString(), out);
    AddCommandLine(_Id("Project.SetHostIF"), args.HostIF, ident, out);
    AddCommandLine(_Id("Project.SetTargetIF"), args.TargetIF, QString(), out);
    AddCommandLine(_Id("Project.SetTIFSpeed"), args.Speed, QString(), out);
    AddCommandLine(_Id("Project.SetVantleScript"), args.VantleScriptFile, QString(), out);
    // Exactly two parts are accepted: "0,4" gives the arguments "0" and "4", while "4" or "0,4,1"
    // adds no line and no error.
    const QStringList chain = args.JtagConfig.split(QLatin1Char(','));
    if (!args.JtagConfig.isEmpty() && chain.size() == 2)
        AddCommandLine(_Id("Project.SetJTAGConfig"), chain.at(0), chain.at(1), out);

    IProjectDevice* device = PROJECT_GetDevice();
    IProjectShell* shell = PROJECT_GetShell();
    const int coreId = device ? device->LookUpCoreId(args.Device) : 0;
    if (coreId > 0 && shell) {
        const QString svd = shell->GetCpuSvdFileForCore(coreId);
        if (!svd.isEmpty())
            AddCommandLine(_Id("Project.AddSvdFile"), svd, QString(), out);
    }
    AddCommandLine(_Id("File.Open"), args.ProgramFile, QString(), out);
    // Qt treats a null and an empty text as equal, so this drops every line that was rendered as
    // empty.
    out.removeAll(QString());
    lines = out;
    return true;
}

// ---------------------------------------------------------------- saving

// The loaded project text with the current settings written back: the user's own functions,
// comments and lines stay, only the lines of the settings are replaced.
QString CProject::_BuildSaveText(const QString& text) const
{
    const QStringList lines = GetCurrentSettingLines();
    int start = 0;
    int end = 0;
    // Without a body of OnProjectLoad there is no place for the settings, so the text goes back
    // unedited.
    if (FindLoadFunctionBody(text, start, end) != 0)
        return text;

    const QString hostIFName = ACTION_GetCommandName(_Id("Project.SetHostIF"));
    const QString substituteName = ACTION_GetCommandName(_Id("Project.AddPathSubstitute"));
    const QStringList bodyLines = text.mid(start, end - start).split(QLatin1Char('\n'));
    QStringList patterns;
    QStringList kept;
    for (const QString& line : lines) {
        const QString name = ACTION_ParseCommandName(line);
        const QString first = ACTION_ParseArgList(line).value(0);
        // A setting the debugger does not know (an empty text) does not replace the project's own;
        // nor does a host interface line, because the device object does not know the probe's
        // serial number or address: a line that names the same interface keeps its identification.
        bool keepOwn = false;
        for (const QString& b : bodyLines) {
            const QString t = b.trimmed();
            // The line must begin with the command name after trimming, so a call that has been
            // commented out does not count as the project's own setting.
            if (ACTION_ParseCommandName(t) != name || !t.startsWith(name))
                continue;
            // With SetHostIF ("USB", "123") in the project and "USB" as the current interface, the
            // project's line stays and keeps "123"; with "IP" as the current one it is replaced.
            // An empty setting that has no line in the project is still inserted.
            if (first.isEmpty() ||
                (name == hostIFName && ACTION_ParseArgList(t).value(0).compare(first, Qt::CaseInsensitive) == 0))
                keepOwn = true;
        }
        if (keepOwn)
            continue;
        kept.append(line);
        // Only the substitutes of the project directory are this writer's; others are the user's.
        const QString pattern = name == substituteName ? QRegularExpression::escape(name) + QStringLiteral(".*") +
                                                             QRegularExpression::escape(QLatin1String(kProjectDirMacro))
                                                       : name;
        // Several lines of one command, such as two register files, share one pattern. A command
        // without a new line adds no pattern, so its lines in the project stay: with no data file
        // set, an existing File.Open is not removed.
        if (!pattern.isEmpty() && !patterns.contains(pattern))
            patterns.append(pattern);
    }

    QString edited = text;
    // Removal has to come before insertion, since the patterns would match the new lines as well.
    RemoveSettingLines(edited, patterns);
    QStringList dialogLines;
    QStringList userLines;
    SplitSettingLines(kept, dialogLines, userLines);
    // If either insertion fails, the original text is returned, so a text with its old lines
    // removed and the new ones missing never reaches the file.
    if (InsertSectionLines(edited, true, false, userLines) < 0 ||
        InsertSectionLines(edited, true, true, dialogLines) < 0)
        return text;
    return edited;
}

// The base text is chosen before the script host gets the new path, because the test for outside
// changes concerns the file at the old one. The new path is then set before any lines are built,
// as GetCurrentSettingLines takes the project directory from the script host.
bool CProject::Save(const QString& path)
{
    const QString oldPath = GetFilePath();
    // Edits made to the project file since it was loaded are newer than the loaded text.
    const QString base =
        path == oldPath && VScript::IsFileChanged() ? FileUtil::ReadTextFile(path) : VScript::GetText();
    VScript::SetFilePath(path);

    bool ok = false;
    QString reason;
    QStringList cmdLines;
    // CreateFromCmdLine comes last in the condition, so it logs a missing argument only when the
    // other tests hold. If it fails, saving goes on with the current settings instead.
    if (m_bFromCmdLine && FileUtil::IsProjectFile(path) && FileUtil::IsExistingFile(path) &&
        CreateFromCmdLine(m_CmdLine, cmdLines)) {
        ok = WriteProjectSettings(cmdLines, path); // reports its own failures
    } else {
        if (!base.isEmpty()) {
            ok = VScript::SaveText(path, _BuildSaveText(base), &reason) == 0;
        } else {
            const QString built = VScript::BuildProjectText(GetCurrentSettingLines());
            // A text that does not parse is still written: the user can mend it in the editor.
            const bool loaded = VScript::LoadText(built) == 0 && !VScript::GetText().isEmpty();
            ok = VScript::SaveText(path, loaded ? QString() : built, &reason) == 0;
        }
        if (!ok)
            _ReportSaveError(QStringLiteral("file could not be written: ") + path + QStringLiteral(": ") + reason);
    }
    if (!ok) {
        // The path was switched before writing, so a failed save has to put the old one back.
        VScript::SetFilePath(oldPath);
        return false;
    }
    SetModified(false);
    return true;
}

// Only asks for a name and writes nothing. The dialog starts at the present project file, or in
// the home directory when the project has no path. The result is null when no dialogs are
// registered or the user cancels.
QString CProject::SaveAs()
{
    IProjectDialogs* dialogs = PROJECT_GetDialogs();
    if (!dialogs)
        return QString();
    const QString path = GetFilePath();
    return dialogs->GetSaveFileName(QStringLiteral("Save Project as..."), path.isEmpty() ? QDir::homePath() : path,
                                    FileUtil::GetProjectFileFilter());
}
