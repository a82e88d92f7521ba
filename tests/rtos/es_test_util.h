#pragma once
// Helpers of the script engine tests: a fresh context per test, and the completion of a text as one line
// ("value text", or "THROW name: message" for a thrown value).
#include "rtos/engine/escontext.h"

#include <QString>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>

namespace estest {

struct Context
{
    Context()
        : cx(ESContext::Initialize(nullptr))
    {}
    ESContext* operator->() const { return cx.get(); }
    ESContext* get() const { return cx.get(); }
    std::unique_ptr<ESContext> cx;
};

// A property of an object value through its class, as text; "" when the value is no object.
inline std::string Prop(ESContext* cx, const ESValue& v, const char* name)
{
    ESObject* o = v.GetObject();
    if (!o)
        return {};
    ESValue out;
    o->cls->GetProperty(out, cx, o, ESAtom::Intern(QLatin1String(name)));
    return cx->ToString(out).toStdString();
}

inline std::string Text(ESContext* cx, const ESCompletion& c)
{
    if (c.type == ES_COMPLETION_THROW) {
        if (c.value.GetObject())
            return "THROW " + Prop(cx, c.value, "name") + ": " + Prop(cx, c.value, "message");
        return "THROW " + cx->ToString(c.value).toStdString();
    }
    return cx->ToString(c.value).toStdString();
}

inline std::string Eval(ESContext* cx, const char* text)
{
    return Text(cx, cx->Evaluate(QString(), QString::fromUtf8(text)));
}

// A script and the completion text it must give.
struct Row
{
    const char* text;
    const char* expected;
};

inline void ExpectRows(ESContext* cx, std::initializer_list<Row> rows)
{
    for (const Row& r : rows)
        EXPECT_EQ(Eval(cx, r.text), r.expected) << r.text;
}

} // namespace estest
