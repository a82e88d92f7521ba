// Any text given to the script engine compiles or fails with a SyntaxError; what compiles runs to its end,
// to a thrown value, or to the instruction budget, which stands in for the time limit of RTOS scripts.
// Every function the text defines is then called too. After each run the machine's registers must be
// back where they were: no stack entries, scope links or frames left behind.
#include "rtos/engine/escontext.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

class BudgetContext : public ESContext
{
public:
    bool KeepRunning() override { return budget-- > 0; }
    long budget = 0;
};

void Check(ESContext* cx)
{
    if (cx->stackTop != 0 || cx->scope || cx->thisObject != cx->globalObject || cx->args || cx->argCount != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    auto* bc = new BudgetContext;
    std::unique_ptr<ESContext> cx(ESContext::Initialize(bc));
    const size_t builtins = cx->globalObject->properties.size();
    bc->budget = 20000;
    const QString text = QString::fromLatin1(reinterpret_cast<const char*>(data), qsizetype(size));
    cx->Evaluate(QStringLiteral("fuzz.js"), text);
    Check(cx.get());
    std::vector<ESAtom*> functions;
    const auto& props = cx->globalObject->properties;
    for (size_t i = builtins; i < props.size() && functions.size() < 8; ++i) {
        const ESObject* o = props[i].value.GetObject();
        if (props[i].name && o && o->function)
            functions.push_back(props[i].name);
    }
    for (ESAtom* name : functions) {
        bc->budget = 5000;
        cx->Evaluate(QString(), name->name + QStringLiteral("(1, 'x', {a: [2]}, null)\n"));
        Check(cx.get());
        bc->budget = 5000;
        cx->Evaluate(QString(), QStringLiteral("new ") + name->name + QStringLiteral("(-1)\n"));
        Check(cx.get());
    }
    cx->CollectGarbage();
    return 0;
}
