// Writing settings back into any project text: removal and insertion never fail hard, and the text
// before and after the body of OnProjectLoad stays as it was.
#include "script/project.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Locates the load function's body, removes the known setting lines, inserts new ones and checks
// that the text outside the body survived. The offsets belong to the untouched text, so head and
// tail are cut from original, never from the edited copy. Without a body, both insertions must
// return a negative value and leave the text alone.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString original = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    int start = 0;
    int end = 0;
    const bool found = CProject::FindLoadFunctionBody(original, start, end) == 0;
    // A found body must satisfy 0 <= start <= end < size, so at least one character follows it.
    if (found && (start < 0 || end < start || end >= original.size()))
        std::abort();

    static const QStringList lines = {QStringLiteral("Project.SetDevice (\"NEW\");"),
                                      QStringLiteral("Project.AddSvdFile (\"a.svd\");"),
                                      QStringLiteral("Edit.SysVar (VAR_TRACE_CORE_CLOCK, 1000);")};
    QStringList patterns = CProject::GetProbeSettingsNames();
    patterns << CProject::GetTraceSettingsNames() << QStringLiteral("Project.AddSvdFile");
    QStringList dialogLines;
    QStringList userLines;
    CProject::SplitSettingLines(lines, dialogLines, userLines);

    QString text = original;
    CProject::RemoveSettingLines(text, patterns);
    const int user = CProject::InsertSectionLines(text, true, false, userLines);
    const int dialog = CProject::InsertSectionLines(text, true, true, dialogLines);
    if (!found) {
        if (text != original || user >= 0 || dialog >= 0)
            std::abort();
        return 0;
    }
    // Edits may change the body's length, hence a prefix and suffix comparison instead of fixed
    // offsets.
    const QString head = original.left(start);
    const QString tail = original.mid(end);
    if (!text.startsWith(head) || !text.endsWith(tail))
        std::abort();
    return 0;
}
