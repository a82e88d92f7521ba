/*
 * Keeps the model tester's failure warnings in one list for the whole process and passes other
 * messages to the handler that was installed before.
 */
#include "model_check.h"

#include <QStringList>

namespace modelcheck {

namespace {

QStringList g_Failures;
QtMessageHandler g_Chained = nullptr;

void _Collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && text.contains(QLatin1String("FAIL!")))
        g_Failures.append(text);
    else if (g_Chained)
        g_Chained(type, context, text);
}

} // namespace

CModelCheck::CModelCheck(std::initializer_list<QAbstractItemModel*> models)
{
    g_Failures.clear();
    // In place before the testers exist, because each runs its first checks as it is constructed.
    m_Previous = qInstallMessageHandler(_Collect);
    g_Chained = m_Previous;
    for (QAbstractItemModel* model : models)
        m_Testers.push_back(
            std::make_unique<QAbstractItemModelTester>(model, QAbstractItemModelTester::FailureReportingMode::Warning));
}

CModelCheck::~CModelCheck()
{
    // Testers go before the handler, so none reports to the restored one.
    m_Testers.clear();
    qInstallMessageHandler(m_Previous);
    g_Chained = nullptr;
}

int CModelCheck::Failures() const { return int(g_Failures.size()); }

QString CModelCheck::FirstFailure() const { return g_Failures.value(0); }

} // namespace modelcheck
