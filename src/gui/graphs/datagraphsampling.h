#pragma once
// The data graph's sampling as the expressions see it: which expressions can be graphed, the sampling
// period of a frequency, and an expression's value in one sampled record or read from the target. Free of widgets.
#include "expr/expression.h"

#include <QByteArray>

// The period in microseconds the sampling runs at for a frequency in Hz ("max" = 0 asks for 1 us).
int DATAGRAPH_PeriodOfFreq(I64 hz);
// Empty when the expression can be graphed, else the refusal text. *message (when given) receives the
// refusal as the message table composes it for the log ("warning (4089): expression ... ."): messages 89 to
// 91, 89 also for a text that does not parse.
QString DATAGRAPH_CheckExpression(CExpression& expression, QString* message = nullptr);
// Evaluates the expression over one record's bytes laid out as the blocks; false when it fails.
bool DATAGRAPH_EvaluateRecord(CExpression& expression, const QAddrRanges& blocks, const QByteArray& bytes,
                              double* value);
// The number an evaluated expression's result stands for on the graph; false when it has no value.
bool DATAGRAPH_ResultValue(const CSymbol& result, double* value);
// Evaluates the expression on the target now (its memory as the halted target holds it); false when it fails.
bool DATAGRAPH_ReadValue(CExpression& expression, double* value);
