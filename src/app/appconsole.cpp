// The process console.
#include "app/appconsole.h"

#include <cstdio>
#include <iostream>

CAppConsole* CAppConsole::Instance()
{
    // Created on first use and never deleted, so the pointer stays valid for callers until the
    // process ends.
    static CAppConsole* console = new CAppConsole();
    return console;
}

void CAppConsole::Attach()
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::ios::sync_with_stdio(true);
    m_Attached = true;
}
