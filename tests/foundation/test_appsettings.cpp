// Application settings store: keys, the in-memory map, and saving and loading through a settings store
// in a temporary folder.
#include "foundation/appsettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Points the settings store at a fresh temporary folder before each test, so that saving and
// loading never reach the user's own settings. The AppSettings calls need no object, so values can
// stay in its map from one test to the next; the tests keep apart by using different top groups,
// such as MapTest, ChildTest and RoundTrip.
class AppSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QStandardPaths::setTestModeEnabled(true);
        ASSERT_TRUE(dir.isValid());
        UseFolder(dir.path());
    }
    // QSettings::setPath affects objects created afterwards, not existing ones, so it has to run
    // before a test first opens the store. System scope is redirected too, because a QSettings
    // lookup falls back to it when the user scope lacks the key, and a value installed on the
    // machine could then answer.
    static void UseFolder(const QString& path)
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, path + "/system");
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
        QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, path + "/system");
    }
    // Asks Qt for the path instead of composing it here; constructing the object does not create
    // the file.
    static QString StoreFile() { return QSettings("Corvane", "Tavrin").fileName(); }
    // The store's contents as another program would read them.
    static QVariant ReadStore(const QString& key)
    {
        QSettings store("Corvane", "Tavrin");
        // A missing key gives an invalid QVariant, which the tests use to tell "absent" from a
        // stored zero.
        return store.value(key);
    }
    // Deleted with its contents when the fixture is destroyed, after each test.
    QTemporaryDir dir;
};

// Guards the other tests: if this fails, their saves may be landing outside the temporary folder.
TEST_F(AppSettingsTest, StoreLivesInTheTemporaryFolder)
{
    EXPECT_TRUE(StoreFile().startsWith(dir.path())) << StoreFile().toStdString();
    EXPECT_TRUE(StoreFile().contains("Corvane")) << StoreFile().toStdString();
}

TEST_F(AppSettingsTest, MakeKey)
{
    struct Case
    {
        QStringList groups;
        QString name;
        QString key;
    };
    // Groups and name are joined with a slash, then double slashes are folded once. "AppData" and
    // "/Fonts" first give "AppData//Fonts", then "AppData/Fonts". An empty name leaves the
    // trailing slash, which makes a usable prefix.
    const Case cases[] = {
        {{"AppData", "Preferences"}, "/Fonts", "AppData/Preferences/Fonts"},
        {{"AppData", "Preferences", "Preferences"},
         "PREF_SHOW_TOOLTIPS",
         "AppData/Preferences/Preferences/PREF_SHOW_TOOLTIPS"},
        {{"AppData/"}, "X", "AppData/X"},
        {{"AppData", "MessageTimeouts"}, "", "AppData/MessageTimeouts/"},
        {{}, "Top", "Top"},
        {{"A"}, "//B", "A//B"}, // one pass: "///" becomes "//"
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppSettings::MakeKey(c.groups, c.name), c.key) << c.key.toStdString();
    }
}

TEST_F(AppSettingsTest, MapValues)
{
    const QStringList groups{"MapTest", "Window"};
    EXPECT_FALSE(AppSettings::Contains(groups, "Width"));
    EXPECT_EQ(AppSettings::GetValue(groups, "Width", 640).toInt(), 640);
    AppSettings::SetValue(groups, "Width", 800);
    AppSettings::SetValue(groups, "Width", 1024);
    EXPECT_TRUE(AppSettings::Contains(groups, "Width"));
    EXPECT_EQ(AppSettings::GetValue(groups, "Width", 640).toInt(), 1024);
    // Without a default, a missing key yields an invalid value.
    EXPECT_FALSE(AppSettings::GetValue(groups, "Height").isValid());

    // Remove takes a complete key and returns how many entries went, so a group name on its own
    // matches nothing.
    EXPECT_EQ(AppSettings::Remove("MapTest/Window"), 0) << "only the exact key";
    EXPECT_EQ(AppSettings::Remove("MapTest/Window/Width"), 1);
    EXPECT_EQ(AppSettings::Remove("MapTest/Window/Width"), 0);
    EXPECT_FALSE(AppSettings::Contains(groups, "Width"));
}

TEST_F(AppSettingsTest, ChildKeys)
{
    const QStringList groups{"ChildTest", "MessageTimeouts"};
    AppSettings::SetValue(groups, "Close", 1);
    AppSettings::SetValue(groups, "Sub/X", 2);
    AppSettings::SetValue({"Other", "ChildTest", "MessageTimeouts"}, "Y", 3); // contains the prefix
    AppSettings::SetValue({"ChildTest"}, "MessageTimeoutsZ", 4);              // prefix without its slash
    AppSettings::SetValue({"childtest", "messagetimeouts"}, "Lower", 5);      // other case

    // An item is the last part of the key with its slash, so "Sub/X" comes back as "/X". The
    // prefix may stand anywhere in the key, which lets "/Y" in, but its closing slash and its
    // letter case must match, which keeps out "MessageTimeoutsZ" and "Lower".
    const QStringList children = AppSettings::GetChildKeys(groups);
    EXPECT_EQ(children, (QStringList{"/Close", "/X", "/Y"}));
    // An item passed back as the name rebuilds its key.
    EXPECT_EQ(AppSettings::GetValue(groups, children.first()).toInt(), 1);
}

TEST_F(AppSettingsTest, SaveAndLoadRoundTrip)
{
    const QStringList groups{"RoundTrip"};
    // The length is given because the first byte is zero: measured as a C string, the array would
    // be empty. Three raw bytes and nine characters make 12.
    const QByteArray state("\x00\x01\xFF geometry", 12);
    AppSettings::SetValue(groups, "Number", 42);
    // The largest unsigned 64-bit value; passing through a signed integer or a double would change
    // it.
    AppSettings::SetValue(groups, "Big", qulonglong(18446744073709551615ull));
    AppSettings::SetValue(groups, "Text", QStringLiteral("Ünïcode, \"quoted\" = 1"));
    AppSettings::SetValue(groups, "State", state);
    AppSettings::SetValue(groups, "List", QStringList{"a", "b"});
    AppSettings::SetValue(groups, "Gone", 1);
    ASSERT_EQ(AppSettings::Remove(AppSettings::MakeKey(groups, "Gone")), 1);
    ASSERT_TRUE(AppSettings::Save());

    EXPECT_TRUE(QFile::exists(StoreFile()));
    EXPECT_FALSE(ReadStore("RoundTrip/Gone").isValid()) << "removed keys leave the store";
    EXPECT_EQ(ReadStore("RoundTrip/Number").toInt(), 42);

    // Spoil the map, then read the store back.
    AppSettings::SetValue(groups, "Number", 7);
    // With the entry gone from the map, the State check below can succeed only if Load brings it
    // back from the store.
    AppSettings::Remove("RoundTrip/State");
    ASSERT_TRUE(AppSettings::Load());
    EXPECT_EQ(AppSettings::GetValue(groups, "Number").toInt(), 42);
    EXPECT_EQ(AppSettings::GetValue(groups, "Big").toULongLong(), 18446744073709551615ull);
    EXPECT_EQ(AppSettings::GetValue(groups, "Text").toString(), QStringLiteral("Ünïcode, \"quoted\" = 1"));
    EXPECT_EQ(AppSettings::GetValue(groups, "State").toByteArray(), state);
    EXPECT_EQ(AppSettings::GetValue(groups, "List").toStringList(), (QStringList{"a", "b"}));
}

// Save does not merge: a key that is in the store but not in the map disappears. The inner block
// syncs and closes the foreign writer before Save runs.
TEST_F(AppSettingsTest, SaveReplacesTheWholeStore)
{
    {
        QSettings other("Corvane", "Tavrin");
        other.setValue("Foreign/Key", 1);
        other.sync();
    }
    AppSettings::SetValue({"Replace"}, "Mine", 2);
    ASSERT_TRUE(AppSettings::Save());
    EXPECT_FALSE(ReadStore("Foreign/Key").isValid());
    EXPECT_EQ(ReadStore("Replace/Mine").toInt(), 2);
}

TEST_F(AppSettingsTest, SaveWritesANewFileInsteadOfOverwriting)
{
    AppSettings::SetValue({"Atomic"}, "Value", 1);
    ASSERT_TRUE(AppSettings::Save());
    // A second name of the old file keeps the old contents only when the store is replaced by a new
    // file; a write in place would change it halfway through.
    const QString file = StoreFile();
    const QString oldName = dir.path() + "/old.conf";
    // A hard link needs both names on one file system, hence a name inside the same temporary
    // folder.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(oldName).constData()), 0);
    QFile before(oldName);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray oldContents = before.readAll();
    before.close();

    // The value must differ from the first save, or a write in place could leave identical bytes
    // and go unnoticed.
    AppSettings::SetValue({"Atomic"}, "Value", 2);
    ASSERT_TRUE(AppSettings::Save());
    QFile after(oldName);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), oldContents);
    EXPECT_EQ(ReadStore("Atomic/Value").toInt(), 2);
}

TEST_F(AppSettingsTest, SaveReportsAStoreThatCannotBeWritten)
{
    // The store's folder cannot be made: a plain file stands where it should be.
    QFile blocker(dir.path() + "/blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Later tests are not affected, since SetUp points the paths at a new folder again.
    UseFolder(dir.path() + "/blocked");
    AppSettings::SetValue({"Blocked"}, "Value", 1);
    QString reason;
    EXPECT_FALSE(AppSettings::Save(&reason));
    // QDir::exists is false for a plain file, so this checks that Save did not put a folder in the
    // blocker's place.
    EXPECT_FALSE(QDir(dir.path() + "/blocked").exists());
    // The reason names what stands in the way, not only that the write failed.
    EXPECT_TRUE(reason.contains(dir.path() + "/blocked")) << reason.toStdString();
}

} // namespace
