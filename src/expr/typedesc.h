#pragma once
// C type descriptors: a type given as text (a base type name followed by pointer and array declarators,
// such as "uint*" or "char[4][2]") or as a base type code, with its byte size, base type code and
// declarators. Parsing a text runs the expression tokenizer, so parsed descriptors are cached per text
// until another program file is loaded.
#include "foundation/types.h"

#include <QString>
#include <QStringList>

#include <memory>

class CTypeDesc
{
public:
    int Size = 0;            // byte size; 0 for types without a known size
    int BaseType = -1;       // base type code (the symbol kinds' numbers, 257 enumeration); -1 none
    QString Text;            // the type text, "*" written as a grave accent, blanks removed
    QString Identifier;      // the base type name without modifiers and declarators (words single-blanked)
    QStringList Modifiers;   // leading modifier keywords ("const", "volatile", ...)
    QStringList Declarators; // a grave accent per pointer, "[]" per array dimension, in text order
    int ArraySize = 0;       // elements of an array type (product of its dimensions); 0 otherwise

    CTypeDesc() = default;
    explicit CTypeDesc(const QString& text);
    // The descriptor of a base type code: its C name, that code and its size, no declarators.
    explicit CTypeDesc(int baseTypeCode);
    // The descriptors of the two constructors, shared (symbols keep these rather than copies).
    static std::shared_ptr<const CTypeDesc> Shared(const QString& text);
    static std::shared_ptr<const CTypeDesc> Shared(int baseTypeCode);

    QString GetText() const { return Text; }
    QString GetIdentifier() const { return Identifier; }
    // Size of the element (array) or target (pointer) type alone: the descriptor of the identifier.
    int GetBaseTypeSize() const;
    bool IsPointer() const;
    bool IsSinglePointer() const;
    bool IsArray() const;
    bool IsSigned() const;
    bool IsInteger() const;
    int ComputeSize() const;
    // "struct point" -> "point"; trims the identifier.
    void StripTagKeyword();
    // Drops the leading modifier words ("static", "const", ...) from the text.
    void RemoveNonTypeWords();
    // Fills the descriptor from a text (the text constructor without the cache).
    void Parse(const QString& text);

    // Base type code of a type name by its ending ("long ulong" 5, "uint" 3, ...); -1 for none.
    static int BaseTypeOfName(const QString& name);
    // Byte size of a base type code (4 for enumerations; 0 for bool and unknown codes).
    static int BaseTypeSize(int code);
    // Entries of the descriptor cache (tests).
    static int CacheSize();
};
