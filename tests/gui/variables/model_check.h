#pragma once
// Runs Qt's model tester over a model and counts what it reports, so that a broken model fails the test
// instead of only printing a warning.
#include <QAbstractItemModelTester>
#include <QtGlobal>

#include <memory>

namespace modelcheck {

class CModelCheck
{
public:
    explicit CModelCheck(QAbstractItemModel* model);
    ~CModelCheck();
    // The tester's failure lines so far.
    int Failures() const;
    QString FirstFailure() const;

private:
    std::unique_ptr<QAbstractItemModelTester> m_Tester;
    QtMessageHandler m_Previous;
};

} // namespace modelcheck
