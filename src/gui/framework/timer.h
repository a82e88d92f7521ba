#pragma once
// The framework's timers: plain QTimer objects under their own class name, so that owners can tell them
// apart from the timers of the widgets they contain.
#include <QTimer>

class CTimer : public QTimer
{
    Q_OBJECT
public:
    using QTimer::QTimer;
};
