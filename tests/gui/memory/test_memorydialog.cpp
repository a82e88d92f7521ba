// The load, save and fill memory dialog: the linked address fields as the user types, the OK button by
// mode and file, and the remembered paths.
#include "gui/memory/memorydialog.h"

#include "foundation/appsettings.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// The user types the text into the field (textEdited fires).
void Type(QLineEdit* edit, const QString& text)
{
    // setText emits textChanged but not textEdited, so the signal is emitted by hand. The text is
    // set first because handlers may read the field itself.
    edit->setText(text);
    emit edit->textEdited(text);
}

} // namespace

TEST(MemoryDialog, LinkedAddressFields)
{
    CGenericMemoryDialog dlg;
    dlg.Mode = MEMORY_DIALOG_SAVE;
    // The steps share one dialog, so each starts from the fields the previous one left. End is
    // start + size - 1: 1000 and 10 give 100F. An end below the start clears the size. Sizes 0 and
    // "zz" put the end on the start 2000. From FFFFFFFFFFFFFF00, size 100 makes start + size wrap
    // to 0 and the end stays empty, while F0 still fits.
    struct STEP
    {
        int Field; // 0 start, 1 end, 2 size
        const char* Text;
        const char* End;
        const char* Size;
    } const steps[] = {
        {0, "1000", "", ""},        {2, "10", "100F", "10"},
        {1, "10FF", "10FF", "100"}, {1, "FFF", "FFF", ""},
        {0, "2000", "", ""},        {2, "0x100", "20FF", "0x100"},
        {2, "100", "20FF", "100"},  {2, "0", "2000", "0"},
        {2, "zz", "2000", "zz"},    {0, "FFFFFFFFFFFFFF00", "", "zz"},
        {2, "100", "", "100"},      {2, "F0", "FFFFFFFFFFFFFFEF", "F0"},
    };
    for (const STEP& s : steps) {
        QLineEdit* edit = s.Field == 0 ? dlg.editBoxAddress : s.Field == 1 ? dlg.editBoxEndAddr : dlg.editBoxSize;
        Type(edit, QString::fromLatin1(s.Text));
        EXPECT_EQ(dlg.editBoxEndAddr->text().toStdString(), s.End) << s.Field << " " << s.Text;
        EXPECT_EQ(dlg.editBoxSize->text().toStdString(), s.Size) << s.Field << " " << s.Text;
    }
    // Set by the caller: the size in lower case, the end derived.
    dlg.SetStartAddress(0x20000000);
    // The setters link the fields without any textEdited: 0x20000000 + 0xAB - 1 is 200000AA.
    dlg.SetNumBytes(0xAB);
    EXPECT_EQ(dlg.editBoxSize->text(), QStringLiteral("ab"));
    EXPECT_EQ(dlg.editBoxEndAddr->text(), QStringLiteral("200000AA"));
    EXPECT_EQ(dlg.GetNumBytes(), 0xABu);
}

// Loading needs a file that exists: none.bin keeps OK disabled. Saving accepts a path not yet on
// disk, but the extension's case matters, so dump.BIN is refused. Filling takes its value as text,
// and "xyz" enables OK.
TEST(MemoryDialog, OkButtonByModeAndFile)
{
    QTemporaryDir dir;
    QFile hex(dir.filePath(QStringLiteral("data.hex")));
    ASSERT_TRUE(hex.open(QIODevice::WriteOnly));
    // The 300 bytes are the size expected in load mode at the end, and closing the file puts them
    // on disk before the dialog looks.
    hex.write(QByteArray(300, 'x'));
    hex.close();
    QFile txt(dir.filePath(QStringLiteral("data.txt")));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.close();
    struct CASE
    {
        int Mode;
        QString Value;
        const char* Title;
        const char* Ok;
        const char* Label;
        bool Enabled;
        bool FileButton;
    } const cases[] = {
        {MEMORY_DIALOG_LOAD, hex.fileName(), "Load Memory Data", "Load", "File:", true, true},
        {MEMORY_DIALOG_LOAD, txt.fileName(), "Load Memory Data", "Load", "File:", false, true},
        {MEMORY_DIALOG_LOAD, dir.filePath(QStringLiteral("none.bin")), "Load Memory Data", "Load", "File:", false,
         true},
        {MEMORY_DIALOG_SAVE, QStringLiteral("/tmp/dump.bin"), "Save Memory Data", "Save", "File:", true, true},
        {MEMORY_DIALOG_SAVE, QStringLiteral("/tmp/dump.BIN"), "Save Memory Data", "Save", "File:", false, true},
        {MEMORY_DIALOG_FILL, QStringLiteral("xyz"), "Fill Memory", "Fill", "Fill Value:", true, false},
    };
    for (const CASE& c : cases) {
        CGenericMemoryDialog dlg;
        // The mode is set before the value, so the value is judged by the rules of that mode.
        dlg.Mode = c.Mode;
        dlg.SetGenericValue(c.Value);
        QPushButton* ok = dlg.buttonBox->button(QDialogButtonBox::Ok);
        EXPECT_EQ(dlg.windowTitle().toStdString(), c.Title);
        EXPECT_EQ(ok->text().toStdString(), c.Ok);
        EXPECT_EQ(dlg.labelFile->text().toStdString(), c.Label);
        EXPECT_EQ(ok->isEnabled(), c.Enabled) << c.Value.toStdString();
        // The dialog is never shown, so isVisible would be false for every child; isHidden tells
        // whether the button itself was hidden.
        EXPECT_EQ(!dlg.buttonSelectFile->isHidden(), c.FileButton);
        EXPECT_EQ(dlg.editBoxSize->isEnabled(), c.Mode != MEMORY_DIALOG_LOAD);
    }
    // Load mode takes the size from the file.
    CGenericMemoryDialog dlg;
    dlg.Mode = MEMORY_DIALOG_LOAD;
    dlg.SetGenericValue(hex.fileName());
    // 300 is 0x12c, written in lower case like a size set by the caller.
    EXPECT_EQ(dlg.editBoxSize->text(), QStringLiteral("12c"));
}

TEST(MemoryDialog, RemembersThePathOfTheLastSave)
{
    const QStringList groups = {QStringLiteral("AppData"), QStringLiteral("GenericMemoryDialog")};
    // Settings outlive the dialogs, and a path left by an earlier test would replace the home
    // folder default expected below.
    for (const char* key : {"DefaultDirSave", "DefaultDirOpen"})
        AppSettings::Remove(AppSettings::MakeKey(groups, QLatin1String(key)));
    {
        CGenericMemoryDialog fresh;
        EXPECT_EQ(fresh.GetSavePath(), QDir::homePath() + QStringLiteral("/data.bin"));
        EXPECT_EQ(fresh.GetLoadPath(), QDir::homePath() + QStringLiteral("/data.bin"));
        fresh.Mode = MEMORY_DIALOG_SAVE;
        fresh.SetGenericValue(QStringLiteral("/tmp/out.bin"));
        // click() does nothing on a disabled button, so this also relies on the .bin path having
        // enabled OK.
        fresh.buttonBox->button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(fresh.GetResult(), 1);
    }
    // Read after the dialog is destroyed. Despite the key's name, the value is the whole file
    // path, not only its folder.
    EXPECT_EQ(AppSettings::GetValue(groups, QStringLiteral("DefaultDirSave")).toString(),
              QStringLiteral("/tmp/out.bin"));
    {
        CGenericMemoryDialog cancelled;
        cancelled.Mode = MEMORY_DIALOG_SAVE;
        cancelled.SetGenericValue(QStringLiteral("/tmp/other.bin"));
        cancelled.buttonBox->button(QDialogButtonBox::Cancel)->click();
        EXPECT_EQ(cancelled.GetResult(), 0);
    }
    // Cancelling must leave the stored path as it was: still out.bin, not other.bin.
    EXPECT_EQ(AppSettings::GetValue(groups, QStringLiteral("DefaultDirSave")).toString(),
              QStringLiteral("/tmp/out.bin"));
}
