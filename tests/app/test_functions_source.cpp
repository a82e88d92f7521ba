// Show Source chosen from the functions window's context menu in the real main window: the source window shows
// the function at the line gdb lists it under, with its name selected. A C++ member declared in its class and
// defined below it is shown at its definition, where the name stands after its class's scope ("Motor::step").
// Functions expanded to show their inline expansions are expanded again when their program is opened again.
#include "app_test_util.h"

#include "app/mainwindow.h"
#include "expr/exprhost.h"
#include "gui/framework/guihostif.h"
#include "gui/source/functionswindow.h"
#include "gui/source/sourceeditor.h"
#include "gui/source/sourcewindow.h"
#include "symbols/symmodel.h"

#include <QAction>
#include <QDockWidget>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using apptest::WaitFor;

class FunctionsSourceTest : public apptest::CMainWindowSuite
{
protected:
    // As the application starts: a command's text is evaluated as an expression.
    static void SetUpTestSuite()
    {
        CMainWindowSuite::SetUpTestSuite();
        EXPR_RegisterServices();
    }
    void TearDown() override { GUI_SetMenuHook(nullptr); }
};

// The line gdb's "info functions" lists a function under; 0 when it lists none.
int GdbListedLine(const QString& elf, const QString& name)
{
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"), {QStringLiteral("-batch"), QStringLiteral("-nx"), QStringLiteral("-ex"),
                                                QStringLiteral("info functions ^%1\\($\\|[(]\\)").arg(name), elf});
    if (!gdb.waitForFinished(60000))
        return 0;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("\\n(\\d+):\\t")).match(QString::fromUtf8(gdb.readAllStandardOutput()));
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

TEST_F(FunctionsSourceTest, ShowSourceFromTheMenuSelectsTheNameAtItsDefinition)
{
    const struct
    {
        const char* Program;
        const char* Qualified; // as gdb names it
        const char* Name;      // as the functions window lists it
        const char* File;
    } cases[] = {
        {"tank-O0-dwarf4.elf", "Motor::step", "step", "motor.cpp"},
        {"tank-O2-dwarf5.elf", "Motor::step", "step", "motor.cpp"},
        {"tank-O2-dwarf5.elf", "Motor::clamp", "clamp", "motor.cpp"},
        {"tank-O2-dwarf5.elf", "motor_loop", "motor_loop", "motor.cpp"},
        {"tank-O2-dwarf5.elf", "pump_cycle", "pump_cycle", "main.c"},
    };
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    CSourceWindow* source = Main->GetSourceWindow();
    ASSERT_NE(source, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Program) + " " + c.Qualified);
        const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/") + QLatin1String(c.Program);
        if (ELFAPI_GetProgramFileName() != elf)
            Main->OpenDataFile(elf);
        ASSERT_TRUE(WaitFor([&] { return ELFAPI_GetProgramFileName() == elf; }, 20000));
        const int line = GdbListedLine(elf, QLatin1String(c.Qualified));
        ASSERT_GT(line, 0);

        Main->ShowWindow(functions, true);
        if (auto* dock = qobject_cast<QDockWidget*>(functions->parentWidget()))
            dock->show();
        CFunctionsDataModel* model = functions->GetFuncModel();
        ASSERT_TRUE(WaitFor([&] { return model->FindByName(QLatin1String(c.Name)) >= 0; }, 10000));
        const QModelIndex row = model->index(model->FindByName(QLatin1String(c.Name)), 0);
        apptest::ClickRow(functions, row);
        GUI_SetMenuHook([](QMenu* menu, const QPoint&) -> QAction* {
            for (QAction* a : menu->actions())
                if (a->isVisible() && a->objectName() == QLatin1String("actionShowSource"))
                    return a;
            return nullptr;
        });
        apptest::ClickRow(functions, row, Qt::RightButton);
        GUI_SetMenuHook(nullptr);

        CSourceEditor* editor = source->GetEditor();
        EXPECT_TRUE(WaitFor([&] {
            return source->GetActiveFile() && source->GetActiveFile()->FileName == QLatin1String(c.File) &&
                   editor->GetCursorTextPos().y() + 1 == line;
        })) << "cursor on line "
            << editor->GetCursorTextPos().y() + 1 << ", gdb lists it at " << line;
        EXPECT_EQ(editor->GetSelectedText().toStdString(), c.Name);
    }
}

// A function expanded with "+" to show its inline expansions is expanded again when its program is opened again after
// another one, the others staying collapsed; collapsed with "-", it stays collapsed at the next open.
TEST_F(FunctionsSourceTest, ExpandedFunctionsAreExpandedAgainWhenTheProgramIsOpenedAgain)
{
    constexpr int ID_FILE_OPEN = 2;
    const QString elf = QStringLiteral(TAVRIN_FIRMWARE_DIR "/tank-O2-dwarf5.elf");
    const QString other = QStringLiteral(TAVRIN_FIRMWARE_DIR "/c-O0-dwarf4.elf");
    auto* functions = qobject_cast<CFunctionsWindow*>(Main->GetFixedWindow(CMainWindow::WIN_FUNCTIONS));
    ASSERT_NE(functions, nullptr);
    CFunctionsDataModel* model = functions->GetFuncModel();
    auto open = [&](const QString& path) {
        EXPECT_EQ(apptest::RunCommand(ID_FILE_OPEN, {path}).Text, QString());
        return WaitFor([&] { return ELFAPI_GetProgramFileName() == path && model->NumItems() > 0; }, 20000);
    };
    auto expanded = [&](const QString& name) {
        const int row = model->FindByName(name);
        return row >= 0 && functions->GetView()->isExpanded(functions->MapFromSource(model->index(row, 0)));
    };
    ASSERT_TRUE(open(elf));
    Main->ShowWindow(functions, true);
    if (auto* dock = qobject_cast<QDockWidget*>(functions->parentWidget()))
        dock->show();
    ASSERT_TRUE(WaitFor([&] { return functions->GetView()->isVisible(); }));
    const std::vector<int>* withChildren = model->GetRowsWithChildren();
    ASSERT_NE(withChildren, nullptr);
    ASSERT_GE(withChildren->size(), 2u) << "the program has too few functions with inline expansions";
    const QString chosen = model->GetTopItem(withChildren->at(0))->Name;
    const QString left = model->GetTopItem(withChildren->at(1))->Name;
    ASSERT_NE(chosen, left);

    apptest::ClickRow(functions, model->index(model->FindByName(chosen), 0));
    QTest::keyClick(functions->GetView(), Qt::Key_Plus);
    ASSERT_TRUE(WaitFor([&] { return expanded(chosen); }));
    ASSERT_TRUE(open(other));
    ASSERT_TRUE(open(elf));
    EXPECT_TRUE(expanded(chosen));
    EXPECT_FALSE(expanded(left));

    apptest::ClickRow(functions, model->index(model->FindByName(chosen), 0));
    QTest::keyClick(functions->GetView(), Qt::Key_Minus);
    ASSERT_TRUE(WaitFor([&] { return !expanded(chosen); }));
    ASSERT_TRUE(open(other));
    ASSERT_TRUE(open(elf));
    EXPECT_FALSE(expanded(chosen));
    EXPECT_FALSE(expanded(left));
}

} // namespace
