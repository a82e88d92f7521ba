#include "app_test_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace apptest {

void Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace apptest
