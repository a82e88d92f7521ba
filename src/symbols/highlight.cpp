#include "symbols/highlight.h"

namespace TextUtil {
void HighlightLine(int, const QString&, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32&)
{
    spans.clear();
    kinds.clear();
}
void HighlightAsmLine(const QString&, QList<CHighlightSpan>& spans, QList<I32>& kinds, I32&)
{
    spans.clear();
    kinds.clear();
}
void FillHighlightGaps(QList<CHighlightSpan>&, QList<I32>&, int) {}
bool IsWordDelimiter(QChar) { return false; }
const QStringList& GetCKeywords()
{
    static const QStringList list;
    return list;
}
const QStringList& GetPreprocessorWords()
{
    static const QStringList list;
    return list;
}
QString ShortenCTypeName(const QString& type) { return type; }
int GetMetaTypeOfCType(const QString&) { return 0; }
void SetRegisterNames(const QStringList&) {}
QStringList GetRegisterNames() { return {}; }
void SetMnemonicColumn(int) {}
int GetMnemonicColumn() { return 0; }
void SetHighlightHost(IHighlightHost*) {}
} // namespace TextUtil
