#pragma once
// A symbol of the program as script values: structures and unions become objects with one property per
// member, arrays Array objects, scalars numbers, booleans or strings, read from the target now.
#include "rtos/engine/esvalue.h"

class CSymbol;

// Depth at which nested aggregates are cut (left without members).
constexpr int RTOS_SYMBOL_MAX_DEPTH = 100;

// Converts symbol (recursively) and, when parent is an object, stores the result in it (under the
// symbol's name, or under index in an array).
ESValue& BuildJavaScriptObjectRec(ESValue& out, ESContext* cx, const ESValue* parent, CSymbol& symbol, int index,
                                  int depth);
// The value of a scalar symbol of the given kind; char pointers are read as strings only with asString.
ESValue& BuildJavaScriptValue(ESValue& out, ESContext* cx, CSymbol* symbol, int kind, bool asString);
