#pragma once
// A view of long work that the user cancels as soon as it is shown.
#include "foundation/longwork.h"

#include <QStringList>

namespace longworktest {

class CCancellingView : public ILongWorkView
{
public:
    QStringList Shown;
    void Show(const QString& text) override { Shown << text; }
    bool IsCancelled() override { return !Shown.isEmpty(); }
    void Hide() override {}
};

} // namespace longworktest
