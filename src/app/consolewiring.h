#pragma once
// Joins the console, terminal and semihosting host to the main window: the console follows the command
// activity of every window, the host performs semihosting on the device thread and prints into the
// terminal, and the project commands for the output channels and the log files reach the windows.
class CMainWindow;
class CWindow;

void APP_WireConsoleWindows(CMainWindow* main, CWindow* console, CWindow* terminal);
void APP_UnwireConsoleWindows();
