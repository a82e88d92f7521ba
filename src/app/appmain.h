#pragma once
// The program entry: start-up, the event loop and tear-down.
#include <functional>

class CMainWindow;

// Runs the debugger's GUI and returns the event loop's result. onShown, when given, runs once the main
// window is shown (tests drive the application through it).
int APP_Run(int argc, char** argv, const std::function<void(CMainWindow*)>& onShown = nullptr);
