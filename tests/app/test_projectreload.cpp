// The project file checked for changes when the application gains the focus, through the main window's own
// focus path: an unchanged file is not read again, and a focus change while the project's file is being read
// starts no second load of it.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "foundation/fileutil.h"
#include "foundation/sysvars.h"
#include "gui/framework/guihostif.h"
#include "script/project.h"
#include "script/vscript.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Counts the reads of project files; runs on the reading thread.
struct CReads
{
    std::atomic<int> Count{0};
};

class ProjectReload : public apptest::CMainWindowSuite
{
protected:
    QTemporaryDir Dir;
    std::shared_ptr<CReads> Reads = std::make_shared<CReads>();

    void SetUp() override
    {
        // The project names no device: its warnings are not the subject here.
        SysVars::SetValue(SysVars::GetRow(PREF_SHOW_PROJECT_WARNINGS_DIALOG), 0, false);
        auto reads = Reads;
        VScript::SetFileReader([reads](const QString& path, const std::atomic<bool>&) {
            ++reads->Count;
            return FileUtil::ReadTextFile(path);
        });
    }
    void TearDown() override
    {
        VScript::SetFileReader(nullptr);
        SysVars::ResetToDefault(PREF_SHOW_PROJECT_WARNINGS_DIALOG);
        CProject::Instance()->Close();
    }
    QString Write(const QByteArray& text)
    {
        const QString path = Dir.filePath(QStringLiteral("large.vdebug"));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(text), text.size());
        return path;
    }
    // A project with a long comment: what is read costs seconds at tens of megabytes.
    static QByteArray Project(const QByteArray& function, int lines)
    {
        QByteArray text = "void OnProjectLoad (void) {\n}\n" + function + "/*\n";
        const QByteArray line = QByteArray(79, 'x') + '\n';
        for (int i = 0; i < lines; ++i)
            text += line;
        return text + "*/\n";
    }
    // The application gains the focus (no window manager here to give it).
    static void GainFocus() { emit qApp->focusChanged(nullptr, Main->GetFixedWindow(CMainWindow::WIN_SOURCE)); }
    void Open(const QString& path)
    {
        Main->OpenProject(path);
        ASSERT_TRUE(apptest::WaitFor(
            [path] { return CProject::Instance()->GetFilePath() == path && !VScript::IsLoading(); }, 60000));
        ASSERT_FALSE(VScript::IsErrorState()) << VScript::GetErrorText().toStdString();
    }
};

// Unchanged, the file costs a look at its size and time, not a read; touched without a change, it is read once
// and not loaded again; changed, it is loaded again.
TEST_F(ProjectReload, FocusChecksReadTheFileOnlyWhenItsSizeOrTimeChanged)
{
    const QString path = Write(Project("int A (int x) { return 1; }\n", 50000));
    ASSERT_NO_FATAL_FAILURE(Open(path));
    ASSERT_EQ(Reads->Count, 1);
    for (int i = 0; i < 3; ++i)
        GainFocus();
    EXPECT_EQ(Reads->Count, 1) << "an unchanged project file was read again";

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    GainFocus();
    EXPECT_EQ(Reads->Count, 2);
    GainFocus();
    EXPECT_EQ(Reads->Count, 2) << "a file found unchanged is not read at the next check";
    I64 result = 0;
    const I64 one[1] = {1};
    EXPECT_EQ(VScript::CallFunction(QStringLiteral("A"), 0, 1, one, &result), 0);

    Write(Project("int B (int x) { return 2; }\nint A (int x) { return 1; }\n", 50000));
    GainFocus();
    EXPECT_EQ(Reads->Count, 4) << "the check's read and the load's";
    EXPECT_EQ(VScript::CallFunction(QStringLiteral("B"), 0, 1, one, &result), 0);
    EXPECT_EQ(result, 2);
}

// The focus comes back while the project's own file is read (the progress dialog's activation does that): the
// check leaves the load alone, the file is read once, and the project opens as usual.
TEST_F(ProjectReload, AFocusChangeDuringTheProjectsReadStartsNoSecondLoad)
{
    const QString path = Write(Project("int A (int x) { return 7; }\n", 50000));
    auto focused = std::make_shared<std::atomic<bool>>(false);
    bool loadingWhenFocused = false;
    auto reads = Reads;
    VScript::SetFileReader([reads, focused, &loadingWhenFocused](const QString& file, const std::atomic<bool>&) {
        ++reads->Count;
        if (reads->Count == 1) {
            // Handed to the GUI thread, which runs it in a turn of the read.
            QMetaObject::invokeMethod(
                qApp,
                [focused, &loadingWhenFocused] {
                    loadingWhenFocused = VScript::IsLoading();
                    GainFocus();
                    focused->store(true);
                },
                Qt::QueuedConnection);
            for (int i = 0; i < 6000 && !focused->load(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return FileUtil::ReadTextFile(file);
    });
    ASSERT_NO_FATAL_FAILURE(Open(path));
    ASSERT_TRUE(focused->load()) << "the focus never came back during the read";
    EXPECT_TRUE(loadingWhenFocused);
    EXPECT_EQ(Reads->Count, 1) << "the project file was read again while it was being read";
    I64 result = 0;
    const I64 one[1] = {1};
    EXPECT_EQ(VScript::CallFunction(QStringLiteral("A"), 0, 1, one, &result), 0);
    EXPECT_EQ(result, 7);
    GainFocus();
    EXPECT_EQ(Reads->Count, 1);
}

} // namespace
