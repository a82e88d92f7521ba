#pragma once
// The process console. On Linux the process keeps the terminal it was started from: with the debug
// option its standard streams stay attached and unbuffered, so the program log's echo and Qt's messages
// appear at once; without it nothing changes (no console is released).
#include <QObject>

class CAppConsole : public QObject
{
public:
    static CAppConsole* Instance();
    // Makes standard output, input and error unbuffered.
    void Attach();
    bool IsAttached() const { return m_Attached; }

private:
    CAppConsole() = default;
    bool m_Attached = false;
};
