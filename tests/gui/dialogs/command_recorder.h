#pragma once
// A main window whose actions of the given commands record the arguments they are performed with, and
// a handler of file URLs that records what the desktop was asked to open.
#include "script/actionregistry.h"
#include "script/actiontable.h"

#include <QAction>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMainWindow>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <map>
#include <vector>

#include <ostream>

// Failure messages show texts as text.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace dialogtest {

constexpr int ID_EDIT_PREFERENCE = 16;
constexpr int ID_EDIT_SYSVAR = 17;

class CCommandRecorder : public QMainWindow
{
public:
    explicit CCommandRecorder(std::vector<int> ids)
    {
        setObjectName(QStringLiteral("MainWindow"));
        for (int id : ids) {
            auto* action = new QAction(this);
            action->setObjectName(ACTION_FindRow(id)->sObjectName);
            connect(action, &QAction::triggered, this, [this, id] { Calls[id].push_back(ACTION_GetArgs(id)); });
        }
        ACTION_LinkWidgetActions(this);
    }
    ~CCommandRecorder() override { ACTION_UnlinkWidgetActions(this); }
    // The arguments of the command's last call; empty when it was not performed.
    QStringList Last(int id) const
    {
        const auto it = Calls.find(id);
        return it == Calls.end() || it->second.empty() ? QStringList() : it->second.back();
    }
    std::map<int, std::vector<QStringList>> Calls;
};

// Takes the desktop's "file" URLs while alive, so that no test starts an editor.
class CUrlRecorder : public QObject
{
    Q_OBJECT
public:
    CUrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
    ~CUrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
    QList<QUrl> Urls;

public slots:
    void Open(const QUrl& url) { Urls.append(url); }
};

// A project file with the text in the folder; its path.
inline QString WriteProjectFile(const QString& dir, const char* text)
{
    const QString path = dir + QStringLiteral("/p.vdebug");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text);
    return path;
}

// Shows the widget and saves it as build/screenshots/dialogs_<name>.png.
inline bool SaveScreenshot(QWidget* widget, const QString& name)
{
    const QString dir = QStringLiteral(TAVRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(dir);
    widget->show();
    return widget->grab().save(dir + QStringLiteral("/dialogs_") + name + QStringLiteral(".png"));
}

} // namespace dialogtest
