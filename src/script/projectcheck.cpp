// The project check: whether the project can work with the target and the program. The findings are
// ready message texts; each is written to the program log once per project.
#include "script/project.h"

#include "foundation/diag.h"
#include "foundation/log.h"
#include "foundation/textutil.h"
#include "script/actiontable.h"
#include "script/commandline.h"
#include "script/vscript.h"

#include <QFileInfo>
#include <QHash>

namespace {

// Collects the problems of the open project as message texts and logs those not logged before.
// CheckSettings only gathers: load messages first, then script failures, repeated commands, RTOS
// hints and findings about the device and program. ReportWarnings passes each finding to _Report,
// which remembers a hash of the text in m_ReportedTexts. CProject::Close empties that set, so the
// same finding can be logged again for the next project.
enum
{
    MSG_ELF_NOT_EXECUTABLE = 35,
    MSG_ELF_DATA_ENDIANESS = 36,
    MSG_ELF_INST_ENDIANESS = 37,
    MSG_NO_DEVICE = 68,
    MSG_UNKNOWN_DEVICE = 69,
    MSG_NO_CPU_SVD = 70,
    MSG_FILE_NOT_FOUND = 71,
    MSG_NO_CORE_PLUGIN = 73,
    MSG_NIMBRA = 74,
    MSG_FREERTOS = 75,
    MSG_SCRIPT_FAILURE = 76,
    MSG_COMMAND_TWICE = 80,
};

QString _Message(int id)
{
    char buffer[2048];
    return QString::fromUtf8(DIAG_GetText(id, buffer, I32(sizeof buffer)));
}

QString _Message(int id, const QString& arg)
{
    char buffer[2048];
    // The bytes need a named variable, because the pointer handed to DIAG_GetText must stay valid
    // during the call.
    const QByteArray bytes = arg.toUtf8();
    return QString::fromUtf8(DIAG_GetText(id, buffer, I32(sizeof buffer), bytes.constData()));
}

// Lower-casing first makes texts that differ only in case, such as two spellings of a path, count
// as the same finding.
U32 _Hash(const QString& text) { return TextUtil::HashText(text.toLower()); }

// Without a file finder the path is tested as it stands, so macros are not replaced and a
// directory does not count as found.
bool _Resolves(const QString& path)
{
    if (IProjectFileFinder* finder = PROJECT_GetFileFinder())
        return !finder->ResolveFilePath(path).isEmpty();
    const QFileInfo info(path);
    return info.exists() && info.isFile();
}

} // namespace

void CProject::FindRepeatedCommands(QStringList& names) const
{
    const QString text = VScript::GetText();
    int start = 0;
    int end = 0;
    if (text.isEmpty() || FindLoadFunctionBody(text, start, end) != 0)
        return;
    // For an empty body the length would be -1, which QString::mid takes as "up to the end of the
    // text"; qMax turns it into 0.
    const QStringList lines = text.mid(start, qMax(0, end - 1 - start)).split(QLatin1Char('\n'));
    QHash<QString, int> counts;
    for (const QString& name : ACTION_FilterCommandNames(lines)) {
        if (name.isEmpty())
            continue;
        int& count = counts[name];
        // A command found three times is listed once: the count is 0 at the first, 1 at the
        // second, where the name is added, and 2 at the third. Repeatable commands stay at 0 and
        // are never listed.
        if (count == 1)
            names.append(name);
        if (!ACTION_FindRow(ACTION_FindIdByName(name))->bRepeatable)
            ++count;
    }
}

QStringList CProject::GetScriptErrors() const
{
    const QString error = VScript::GetErrorText();
    return error.isEmpty() ? QStringList() : QStringList{error};
}

QStringList CProject::CheckSettings()
{
    QStringList findings = m_LoadMessages;

    const QString scriptError = VScript::GetErrorText();
    if (!scriptError.isEmpty())
        findings.append(_Message(MSG_SCRIPT_FAILURE, scriptError));

    QStringList repeated;
    FindRepeatedCommands(repeated);
    for (const QString& name : repeated)
        findings.append(_Message(MSG_COMMAND_TWICE, name));

    IProjectRuntime* runtime = PROJECT_GetRuntime();
    // The hints make sense only while no RTOS awareness is loaded; the program's symbols then show
    // which RTOS it contains.
    if (runtime && !runtime->IsOSAwarenessLoaded()) {
        if (runtime->HasProgramSymbol(QStringLiteral("NB_Global")))
            findings.append(_Message(MSG_NIMBRA));
        if (runtime->HasProgramSymbol(QStringLiteral("pxCurrentTCB")))
            findings.append(_Message(MSG_FREERTOS));
    }

    IProjectDevice* device = PROJECT_GetDevice();
    const int coreId = device ? device->GetCoreId() : 0;
    if (coreId > 0) {
        IProjectShell* shell = PROJECT_GetShell();
        const bool hasCpuSvd = shell && shell->HasCpuSvdFile();
        // A missing register file is reported only if the main register window holds none and
        // there is no default for the core either.
        if (!hasCpuSvd && (!shell || shell->GetDefaultCpuSvdFile().isEmpty()))
            findings.append(_Message(MSG_NO_CPU_SVD));
        for (const QString& svd : m_SvdFiles)
            if (!svd.isEmpty() && !_Resolves(svd))
                findings.append(_Message(MSG_FILE_NOT_FOUND, svd));
        // An absent runtime counts as a missing plugin, whereas the image and byte order checks
        // below are skipped without one.
        if (!runtime || !runtime->IsCorePluginLoaded())
            findings.append(_Message(MSG_NO_CORE_PLUGIN));
        if (runtime && runtime->IsProgramImageOpen() && !runtime->CanProgramRunOnTarget())
            findings.append(_Message(MSG_ELF_NOT_EXECUTABLE));
        bool dataDiffers = false;
        bool instDiffers = false;
        // The two flags count only if the query succeeded; an unanswered query yields no finding.
        if (runtime && runtime->CompareByteOrder(&dataDiffers, &instDiffers)) {
            if (dataDiffers)
                findings.append(_Message(MSG_ELF_DATA_ENDIANESS));
            if (instDiffers)
                findings.append(_Message(MSG_ELF_INST_ENDIANESS));
        }
    } else {
        // An unknown core has two causes: no device name at all, or a name for which no core id is
        // known.
        const QString name = device ? device->GetDeviceName() : QString();
        findings.append(name.isEmpty() ? _Message(MSG_NO_DEVICE) : _Message(MSG_UNKNOWN_DEVICE, name));
    }
    return findings;
}

bool CProject::_Report(const QString& text)
{
    const U32 hash = _Hash(text);
    if (m_ReportedTexts.contains(hash))
        return false;
    LOG_ErrorMsg(text);
    m_ReportedTexts.insert(hash);
    return true;
}

// Returns how many findings were newly logged, so a second call with unchanged findings gives 0.
int CProject::ReportWarnings()
{
    int written = 0;
    for (const QString& text : CheckSettings())
        if (_Report(text))
            ++written;
    return written;
}

// Builds the same text as CheckSettings does for a script failure, so whichever runs first logs it
// and the other stays silent.
bool CProject::ReportScriptError() { return _Report(_Message(MSG_SCRIPT_FAILURE, VScript::GetErrorText())); }
