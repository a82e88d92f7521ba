/*
 * Decides whether an expression can be plotted and turns its result into a double. The check
 * evaluates the expression once and leaves its result and read ranges in it for the caller. Later
 * evaluations either take memory from a record's bytes, through the read context, or run without
 * one. Both end in DATAGRAPH_ResultValue(), so sampled and directly read values are converted
 * alike.
 */
#include "gui/graphs/datagraphsampling.h"

#include "foundation/diag.h"

namespace {

QString _DiagText(int id, const QString& text)
{
    char buffer[512];
    const QByteArray latin = text.toLatin1();
    return QString::fromLatin1(DIAG_GetMessage(id, buffer, sizeof buffer, latin.constData()));
}

QString _ComposedText(int id, const QString& text)
{
    char buffer[512];
    const QByteArray latin = text.toLatin1();
    return QString::fromLatin1(DIAG_GetText(id, buffer, sizeof buffer, latin.constData()));
}

} // namespace

int DATAGRAPH_PeriodOfFreq(I64 hz) { return hz > 0 ? int(1000000 / hz) : 1; }

QString DATAGRAPH_CheckExpression(CExpression& expression, QString* message)
{
    const int size = expression.Evaluate(EVAL_SCOPE());
    const CSymbol& result = expression.GetResult();
    auto refuse = [&](int id, const QString& text) {
        if (message)
            *message = _ComposedText(id, expression.GetText());
        return text.isEmpty() ? _DiagText(id, expression.GetText()) : text;
    };
    // A value too large to read is no base type either; an unread one (no target) may still be graphed.
    const int error = size < 0 ? expression.GetError() : 0;
    if (error && error != EXPR_ERR_DATA_READOUT && error != EXPR_ERR_BUFFER_SIZE)
        return refuse(89, expression.GetErrorText());
    const CTypeDesc type = result.GetType();
    // A union of at most 8 bytes is sampled as the unsigned number its bytes make.
    const bool aggregate = type.BaseType < 0 && !type.IsPointer() && result.GetKind() != SYM_KIND_UNION;
    // An array, or an aggregate other than a union, is refused whatever its size; a 16-byte union
    // fails on size alone.
    if (error == EXPR_ERR_BUFFER_SIZE || aggregate || result.IsArray() || result.GetValueSize() < 1 ||
        result.GetValueSize() > 8)
        return refuse(89, QString());
    if (expression.IsRegisterBased())
        return refuse(90, QString());
    if (expression.GetReadRanges().isEmpty() && !result.IsConstValue())
        return refuse(91, QString());
    return QString();
}

bool DATAGRAPH_EvaluateRecord(CExpression& expression, const QAddrRanges& blocks, const QByteArray& bytes,
                              double* value)
{
    CTokenInfo& context = expression.ReadContext();
    context.Ranges = blocks;
    context.Value = U64(uintptr_t(bytes.constData()));
    context.NumBytes = U32(bytes.size());
    const int r = expression.Evaluate(EVAL_SCOPE());
    // The context holds a raw pointer into bytes, which belongs to the caller, so it is emptied on
    // success and failure alike. Left in place, it would still be set when DATAGRAPH_ReadValue()
    // evaluates the same expression.
    context = CTokenInfo();
    return r >= 0 && DATAGRAPH_ResultValue(expression.GetResult(), value);
}

bool DATAGRAPH_ResultValue(const CSymbol& result, double* value)
{
    // Integers, pointers among them, by their C value; only floating types by their bits as such.
    const CTypeDesc type = result.GetType();
    bool ok = false;
    if (type.IsInteger() || type.IsPointer()) {
        // An unsigned 8-byte value of 2^64 - 1 arrives as I64 -1 and is cast back, giving about
        // 1.8e19; narrower unsigned values fit an I64 as they are.
        const I64 i = result.GetIntegerValue(&ok);
        *value = !type.IsSigned() && result.GetValueSize() == 8 ? double(U64(i)) : double(i);
    } else if (result.GetKind() == SYM_KIND_UNION) {
        *value = double(result.GetValueU64(&ok, false));
    } else {
        *value = result.GetValueDouble(&ok);
    }
    // *value has been written even when this is false, so callers must test the result first.
    return ok;
}

bool DATAGRAPH_ReadValue(CExpression& expression, double* value)
{
    return expression.Evaluate(EVAL_SCOPE()) >= 0 && DATAGRAPH_ResultValue(expression.GetResult(), value);
}
