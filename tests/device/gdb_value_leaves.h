// The scalars of a value text as gdb prints one, to compare values that two tools print in their own ways.
#pragma once

#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace devtest {

// The scalars of a value text in gdb's print form, each as "path=value": members by name, elements and unnamed
// members by their index; a character array's text as its bytes in hexadecimal; a number as a decimal number
// without digit groups (gdb's char after it, a pointer's symbol and an enumerator's number in parentheses left
// out), a floating-point number to 6 digits. What gdb adds of C++ classes beside their data (the virtual table
// pointer, static members, "<No data fields>") is left out.
class CGdbValueLeaves
{
public:
    static QStringList Of(const QString& text)
    {
        CGdbValueLeaves p(text);
        p.Value(QString());
        p.Space();
        if (p.m_Pos != p.m_Text.size())
            p.m_Out.append(QStringLiteral("unparsed: ") + p.m_Text.mid(p.m_Pos));
        return p.m_Out;
    }

private:
    explicit CGdbValueLeaves(const QString& text)
        : m_Text(text)
    {}
    QChar Peek() const { return m_Pos < m_Text.size() ? m_Text[m_Pos] : QChar(); }
    void Space()
    {
        while (Peek() == QLatin1Char(' '))
            ++m_Pos;
    }
    void Value(const QString& path)
    {
        Space();
        if (Peek() == QLatin1Char('{')) {
            ++m_Pos;
            for (int index = 0;; ++index) {
                Space();
                if (Peek() == QLatin1Char('}') || Peek().isNull())
                    break;
                static const QRegularExpression extra(QStringLiteral("\\G(static |_vptr|<No data fields>)"));
                const bool skip = extra.match(m_Text, m_Pos).hasMatch();
                static const QRegularExpression named(QStringLiteral("\\G(<[^>]*>|[A-Za-z_][A-Za-z_0-9]*) = "));
                const QRegularExpressionMatch m = named.match(m_Text, m_Pos);
                QString child = path + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
                if (m.hasMatch()) {
                    child = path + QLatin1Char('.') +
                            (m.captured(1).startsWith(QLatin1Char('<')) ? QStringLiteral("<base>") : m.captured(1));
                    m_Pos += int(m.capturedLength());
                }
                const qsizetype kept = m_Out.size();
                Value(child);
                if (skip)
                    m_Out.resize(kept);
                Space();
                if (Peek() == QLatin1Char(','))
                    ++m_Pos;
            }
            ++m_Pos;
            return;
        }
        if (Peek() == QLatin1Char('"')) {
            m_Out.append(path + QLatin1Char('=') + QString::fromLatin1(String().toHex()));
            return;
        }
        const int start = m_Pos;
        int depth = 0;
        bool quoted = false;
        for (; m_Pos < m_Text.size(); ++m_Pos) {
            const QChar c = m_Text[m_Pos];
            if (c == QLatin1Char('\'') && (m_Pos == 0 || m_Text[m_Pos - 1] != QLatin1Char('\\')))
                quoted = !quoted;
            else if (!quoted && (c == QLatin1Char('(') || c == QLatin1Char('<')))
                ++depth;
            else if (!quoted && (c == QLatin1Char(')') || c == QLatin1Char('>')))
                --depth;
            else if (!quoted && depth == 0 && (c == QLatin1Char(',') || c == QLatin1Char('}')))
                break;
        }
        QString scalar = m_Text.mid(start, m_Pos - start).trimmed();
        // Digit groups (a thin space of the windows' number format) are no part of the number.
        scalar.removeIf([](QChar c) { return c.isSpace() && c != QLatin1Char(' '); });
        if (scalar.startsWith(QLatin1Char('(')))
            scalar = scalar.mid(scalar.indexOf(QLatin1Char(')')) + 1).trimmed(); // gdb's cast of a pointer
        scalar = scalar.section(QLatin1Char(' '), 0, 0);
        bool ok = false;
        const U64 hex = scalar.startsWith(QLatin1String("0x")) ? scalar.mid(2).toULongLong(&ok, 16) : 0;
        if (ok) {
            scalar = QString::number(hex);
        } else if (scalar == QLatin1String("true") || scalar == QLatin1String("false")) {
            scalar = scalar == QLatin1String("true") ? QStringLiteral("1") : QStringLiteral("0");
        } else if (scalar.contains(QLatin1Char('.')) || scalar.contains(QLatin1Char('e'))) {
            const double d = scalar.toDouble(&ok);
            if (ok)
                scalar = QString::number(d, 'g', 6);
        }
        m_Out.append(path + QLatin1Char('=') + scalar);
    }
    QByteArray String()
    {
        QByteArray bytes;
        for (++m_Pos; m_Pos < m_Text.size() && m_Text[m_Pos] != QLatin1Char('"'); ++m_Pos) {
            if (m_Text[m_Pos] != QLatin1Char('\\')) {
                bytes.append(char(m_Text[m_Pos].unicode()));
                continue;
            }
            const QChar e = ++m_Pos < m_Text.size() ? m_Text[m_Pos] : QChar();
            if (e.isDigit()) {
                bytes.append(char(m_Text.mid(m_Pos, 3).toInt(nullptr, 8)));
                m_Pos += 2;
            } else {
                bytes.append(e == QLatin1Char('n')   ? '\n'
                             : e == QLatin1Char('t') ? '\t'
                             : e == QLatin1Char('r') ? '\r'
                                                     : char(e.unicode()));
            }
        }
        ++m_Pos;
        return bytes;
    }

    QString m_Text;
    int m_Pos = 0;
    QStringList m_Out;
};

inline QStringList GdbValueLeaves(const QString& text) { return CGdbValueLeaves::Of(text); }

} // namespace devtest
