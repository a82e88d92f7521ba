#pragma once
// Runs Qt's model tester over a model and counts what it reports, so that a broken model fails the test
// instead of only printing a warning.
#include <QAbstractItemModelTester>
#include <QtGlobal>

#include <initializer_list>
#include <memory>
#include <vector>

namespace modelcheck {

class CModelCheck
{
public:
    // One check at a time: it takes the process's message handler while it lives.
    CModelCheck(std::initializer_list<QAbstractItemModel*> models);
    ~CModelCheck();
    // The tester's failure lines so far.
    int Failures() const;
    QString FirstFailure() const;

private:
    std::vector<std::unique_ptr<QAbstractItemModelTester>> m_Testers;
    QtMessageHandler m_Previous;
};

} // namespace modelcheck
