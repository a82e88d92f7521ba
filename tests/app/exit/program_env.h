#pragma once
// The program as the tests of its whole entry start it: offscreen, its settings in the given folder.
#include <QTemporaryDir>
#include <QtGlobal>

inline void UseProgramEnvironment(const QTemporaryDir& config)
{
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_STYLE_OVERRIDE", "Fusion");
}
