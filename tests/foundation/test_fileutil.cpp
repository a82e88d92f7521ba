/*
 * Tests the file helpers from pure path texts up to files on disk. The path and filter tests need
 * no files; the others work in a temporary folder of their own and use WriteBytes and ReadAll,
 * which go through plain QFile, to prepare and check the bytes independently of the helpers under
 * test. Failing saves are provoked with a file size limit on the process. Output files are
 * addressed by slot numbers whose state outlives a call, so each of those tests closes its slot at
 * the end.
 */
#include "foundation/fileutil.h"

#include "../gui/fsize_limit.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace FileUtil;

namespace {

// The ASSERT needs a void function and leaves only this helper, so the calling test goes on after
// a failure. The bytes are in the file on return, because the QFile closes as it goes out of
// scope.
void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, so an empty result does not prove that the file
// exists.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(FilePaths, Texts)
{
    struct
    {
        // Backslashes become slashes and runs of them shrink to one, also at the start, but a
        // slash at the end stays. The extension is what follows the last dot of the name (c.tar.gz
        // gives gz), and a drive has to be a letter, so "1:/x" has none.
        const char* path;
        const char* normalized;
        const char* name;
        const char* ext;
        const char* drive;
    } cases[] = {
        {"\\\\server\\share\\a.c", "/server/share/a.c", "a.c", "c", ""},
        {"C:\\work//src\\\\main.c", "C:/work/src/main.c", "main.c", "c", "C"},
        {"/tmp/dir.d/file", "/tmp/dir.d/file", "file", "", ""}, // a dot in a folder name is no extension
        {"v1.2\\prog.elf", "v1.2/prog.elf", "prog.elf", "elf", ""},
        {"a/b\\c.tar.gz", "a/b/c.tar.gz", "c.tar.gz", "gz", ""},
        {"1:/x", "1:/x", "x", "", ""},
        {"plain", "plain", "plain", "", ""},
        {"", "", "", "", ""},
        {"dir/", "dir/", "", "", ""},
    };
    for (const auto& c : cases) {
        const QString p = QString::fromLatin1(c.path);
        EXPECT_EQ(NormalizeSeparators(p), QString::fromLatin1(c.normalized)) << c.path;
        EXPECT_EQ(GetFileName(p), QString::fromLatin1(c.name)) << c.path;
        EXPECT_EQ(GetExtension(p), QString::fromLatin1(c.ext)) << c.path;
        EXPECT_EQ(GetDriveLetter(p), QString::fromLatin1(c.drive)) << c.path;
    }
    // The filter looks at the extension of the name alone: the ".d" of the folder does not count
    // here, nor does the ".2" of v1.2 hide the elf below.
    EXPECT_FALSE(MatchesFilter(QStringLiteral("/tmp/dir.d/file"), QStringLiteral("*.d")));
    EXPECT_TRUE(IsElfFile(QStringLiteral("/work/v1.2/prog.elf")));
}

TEST(FilePaths, CleanDirectoryAndRelative)
{
    // Step by step: "b" and ".." cancel out, "." is dropped, and so is the slash at the end, which
    // NormalizeSeparators would keep.
    EXPECT_EQ(CleanPath(QStringLiteral("a\\b\\..\\c/./d/")), QStringLiteral("a/c/d"));
    EXPECT_EQ(GetDirectory(QStringLiteral("/x/y/z.c")), QStringLiteral("/x/y"));
    EXPECT_EQ(GetDirectory(QStringLiteral("x\\y\\z.c")), QStringLiteral("x/y"));
    // A bare name lies in the current folder and gives "."; an empty path names no file and gives
    // an empty text.
    EXPECT_EQ(GetDirectory(QStringLiteral("z.c")), QStringLiteral("."));
    EXPECT_EQ(GetDirectory(QString()), QString());

    struct
    {
        // A drive letter is enough to make a path absolute, even without a slash after it ("c:x").
        const char* path;
        bool relative;
    } rel[] = {
        {"C:/work", false}, {"c:x", false}, {"/abs/path", false}, {"rel/path", true}, {"1:/x", true},
    };
    for (const auto& c : rel)
        EXPECT_EQ(IsRelativePath(QString::fromLatin1(c.path)), c.relative) << c.path;

    struct
    {
        // A path that is not below the folder comes back whole. The folder may end with a slash or
        // not, and the separators of the result stay as they were in the path: "src\main.c" keeps
        // its backslash.
        const char* path;
        const char* dir;
        const char* out;
    } make[] = {
        {"C:/work/src/main.c", "C:/work", "src/main.c"},
        {"C:/work/src/main.c", "C:/work/", "src/main.c"},
        {"C:/work/src/main.c", "D:/other", "C:/work/src/main.c"},
        {"C:\\work\\src\\main.c", "C:\\work", "src\\main.c"},
        {"/home/u/proj/a.c", "/home/u", "proj/a.c"},
        {"/home/u/proj/a.c", "/home/uu", "/home/u/proj/a.c"},
    };
    for (const auto& c : make)
        EXPECT_EQ(MakeRelativePath(QString::fromLatin1(c.path), QString::fromLatin1(c.dir)), QString::fromLatin1(c.out))
            << c.path << " below " << c.dir;
}

TEST(FileKinds, SourceLanguageTypeNamesAndSuffixes)
{
    struct
    {
        // Upper and lower case are alike, and 0 stands for an extension that is no known source,
        // such as "cc" or none.
        const char* ext;
        int lang;
    } langs[] = {
        {"c", 1}, {"H", 1}, {"cpp", 2}, {"HPP", 2}, {"s", 3}, {"S", 3}, {"asm", 4}, {"cc", 0}, {"", 0},
    };
    for (const auto& c : langs)
        EXPECT_EQ(GetSourceLanguage(QString::fromLatin1(c.ext)), c.lang) << c.ext;

    EXPECT_EQ(GetFileTypeName(QStringLiteral("BIN")), QStringLiteral("Binary Data FIle"));
    EXPECT_EQ(GetFileTypeName(QStringLiteral("axf")), QStringLiteral("Executable and Linkable Format File"));
    EXPECT_EQ(GetFileTypeName(QStringLiteral("Vantle")), QStringLiteral("Vantle Script file"));
    EXPECT_EQ(GetFileTypeName(QStringLiteral("svd")), QStringLiteral("System View Descr. File"));
    // An unknown extension gives an empty text, so a caller has to bring its own fallback name.
    EXPECT_EQ(GetFileTypeName(QStringLiteral("doc")), QString());
    // The suffix expected here is the one of Linux, whereas IsLibraryFile takes .so and .dll
    // alike.
    EXPECT_EQ(GetLibrarySuffix(), QStringLiteral("so"));
    EXPECT_EQ(GetScriptSuffix(), QStringLiteral("js"));
}

TEST(FileFilters, DialogTexts)
{
    // Qt's file dialogs split the entries at ";;", and this text also ends with one. Its data
    // files include *.bin, which the single filter of GetDataFileFilter does not list.
    EXPECT_EQ(GetAllFilesFilter(),
              QStringLiteral("All Files (*);;Source Files (*.h *.c *.hpp *.cpp *.s);;"
                             "Data Files (*.bin *.mot *.srec *.hex *.elf *.out *.axf);;Project Files (*.vdebug);;"));
    EXPECT_EQ(GetDataFileFilter(), QStringLiteral("Data Files (*.mot *.srec *.hex *.elf *.out *.axf)"));
    EXPECT_EQ(GetProjectFileFilter(), QStringLiteral("Project Files (*.vdebug)"));
    EXPECT_EQ(GetPlatformFilter(QStringLiteral("*.x")), QStringLiteral("*.x"));
}

TEST(FileFilters, TypeTestsByExtension)
{
    using Test = bool (*)(const QString&);
    struct
    {
        // One table drives all the type tests through a function pointer. They judge by the name
        // alone, so none of these paths has to exist. A failure prints only the path; the function
        // has to be looked up in the row.
        Test test;
        const char* path;
        bool result;
    } cases[] = {
        {IsProjectFile, "a/p.vdebug", true}, {IsProjectFile, "p.VDEBUG", true}, {IsProjectFile, "p.vdebugx", false},
        {IsProgramFile, "fw.HEX", true},     {IsProgramFile, "fw.bin", true},   {IsProgramFile, "fw.c", false},
        {IsSourceFile, "m.cpp", true},       {IsSourceFile, "m.S", true},       {IsSourceFile, "m.cc", false},
        {IsHexRecordFile, "x.srec", true},   {IsHexRecordFile, "x.elf", false}, {IsSvdFile, "chip.svd", true},
        {IsSvdFile, "chip.XML", true},       {IsDocumentFile, "man.pdf", true}, {IsDocumentFile, "man.doc", false},
        {IsLibraryFile, "lib.so", true},     {IsLibraryFile, "lib.dll", true},  {IsLibraryFile, "lib.a", false},
        {IsBinFile, "img.BIN", true},        {IsBinFile, "img.hex", false},     {IsProgramFile, "noext", false},
        {IsSourceFile, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.test(QString::fromLatin1(c.path)), c.result) << c.path;
    // Exact comparison of each piece; an empty piece never matches an extension-less file.
    EXPECT_FALSE(MatchesFilter(QStringLiteral("x.c"), QStringLiteral("*.cpp")));
    // The two blanks between the patterns leave an empty piece when the filter is split, and the
    // extension of "noext" is empty as well; the two must not count as equal.
    EXPECT_FALSE(MatchesFilter(QStringLiteral("noext"), QStringLiteral("*.a  *.b")));
}

TEST(WholeFiles, ElfSignatureForExtensionlessFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The literal is split after \x7F because the E of "ELF" is a hex digit and would be read as
    // part of the escape. The length of 16 is passed because the bytes contain zeros, at the first
    // of which a plain C string would end.
    const QByteArray elf32("\x7F"
                           "ELF\x01\x01\x01\0\0\0\0\0\x02\0\x28\0",
                           16);
    QByteArray elf64 = elf32;
    // Byte 4 of an ELF header is the class: 1 for 32 bit, 2 for 64 bit. Writing to the copy leaves
    // elf32 as it is.
    elf64[4] = 2;
    WriteBytes(dir.filePath("fw32"), elf32);
    WriteBytes(dir.filePath("fw64"), elf64);
    // Eleven bytes still hold the magic number and the class, yet a file this short is not
    // accepted.
    WriteBytes(dir.filePath("short"), elf32.left(11));
    WriteBytes(dir.filePath("fw32.bin"), elf32);
    struct
    {
        // The name decides first: fw32.bin is refused in spite of its ELF bytes, and missing.elf
        // is accepted although there is no such file. The contents count only when the name has no
        // extension.
        const char* name;
        bool elf;
    } cases[] = {
        {"fw32", true},     {"fw64", false},       {"short", false},      {"fw32.bin", false},
        {"missing", false}, {"missing.elf", true}, {"missing.AXF", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsElfFile(dir.filePath(c.name)), c.elf) << c.name;
    EXPECT_FALSE(IsElfFile(QString()));
}

TEST(WholeFiles, StateAndBytes)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("data.bin");
    WriteBytes(file, QByteArray("0123456789"));
    EXPECT_TRUE(IsExistingFile(file));
    EXPECT_FALSE(IsExistingFile(dir.path()));
    EXPECT_FALSE(IsExistingFile(dir.filePath("none")));
    EXPECT_TRUE(GetLastModified(file).isValid());
    EXPECT_FALSE(GetLastModified(dir.path()).isValid());

    // The second argument is the highest number of bytes to read. 0 means the whole file, and a
    // number above the size gives what is there.
    EXPECT_EQ(ReadFileBytes(file, 4), QByteArray("0123"));
    EXPECT_EQ(ReadFileBytes(file, 0), QByteArray("0123456789"));
    EXPECT_EQ(ReadFileBytes(file, 100), QByteArray("0123456789"));
    EXPECT_TRUE(ReadFileBytes(dir.filePath("none"), 0).isEmpty());

    const QString probe = dir.filePath("probe.txt");
    EXPECT_TRUE(CanCreateFile(probe));
    EXPECT_FALSE(QFile::exists(probe)); // created and removed again
    EXPECT_TRUE(CanCreateFile(file));
    EXPECT_EQ(ReadAll(file), QByteArray("0123456789")); // an existing file is left alone
    // The missing folders are not created for the attempt.
    EXPECT_FALSE(CanCreateFile(dir.filePath("no/such/dir/x")));
}

// A program noted again is the same one only while its path and its file's time stay: a rebuilt file (written
// again, a later time) or another path is another program.
TEST(WholeFiles, FileStampTellsAnotherOrRewrittenFile)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.elf"), b = dir.filePath("b.elf");
    WriteBytes(a, "x");
    WriteBytes(b, "x");
    // Renew compares the file with the one noted before, notes the new one and returns whether
    // they differ; asking twice therefore gives true, then false. Both files hold the same "x", so
    // the contents play no part.
    FILE_STAMP stamp;
    EXPECT_TRUE(stamp.Renew(a));
    EXPECT_FALSE(stamp.Renew(a));
    QFile file(a);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The time is moved by hand, as a file written again at once could get the same time stamp. Qt
    // sets the time only on an open file, and ReadWrite opens it without emptying it.
    ASSERT_TRUE(file.setFileTime(GetLastModified(a).addSecs(5), QFileDevice::FileModificationTime));
    file.close();
    EXPECT_TRUE(stamp.Renew(a));
    EXPECT_FALSE(stamp.Renew(a));
    EXPECT_TRUE(stamp.Renew(b));
    EXPECT_TRUE(stamp.Renew(QString())); // the program unloaded
    EXPECT_FALSE(stamp.Renew(QString()));
}

TEST(WholeFiles, OnlyRegularFilesAreRead)
{
    // A FIFO would block the open, /dev/zero (or a link to it) would be read until memory runs out, and
    // a folder has no bytes: all are refused before they are opened.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("fifo"), zero = dir.filePath("zero");
    // Nobody ever writes to this FIFO, so a helper that opened it for reading in the usual way
    // would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString file = dir.filePath("file");
    WriteBytes(file, QByteArray("abc"));
    ASSERT_TRUE(QFile::link(file, dir.filePath("link")));
    // The link "zero" shows that the kind of the target counts, not that of the link.
    for (const QString& path : {fifo, zero, QStringLiteral("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_TRUE(ReadFileBytes(path, 0).isEmpty());
        // A limit on the bytes is no way around the check: /dev/zero could well deliver 12 bytes,
        // but the result is still empty.
        EXPECT_TRUE(ReadFileBytes(path, 12).isEmpty());
        EXPECT_TRUE(ReadTextFile(path).isEmpty());
        EXPECT_FALSE(IsElfFile(path));
        // Starts as false here and as true for the missing file below, so that in both cases the
        // expected value has to be written by the call.
        bool notRegular = false;
        EXPECT_LT(OpenRegularFile(QFile::encodeName(path).constData(), &notRegular), 0);
        EXPECT_TRUE(notRegular);
        QFile f;
        EXPECT_FALSE(OpenRegularFile(f, path));
    }
    // A link to a regular file is read as that file; a missing file is no other kind of file.
    EXPECT_EQ(ReadFileBytes(dir.filePath("link"), 0), QByteArray("abc"));
    bool notRegular = true;
    EXPECT_LT(OpenRegularFile(QFile::encodeName(dir.filePath("none")).constData(), &notRegular), 0);
    EXPECT_FALSE(notRegular);
    // The second argument may be left out, and a null path gives a negative result like any other
    // failure.
    EXPECT_LT(OpenRegularFile(nullptr), 0);
}

TEST(WholeFiles, TextRoundTrip)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("t.txt");
    const QString text = QString::fromUtf8("line 1\nl\xC3\xA9ne 2\r\nline 3\rend");
    // With true, each kind of line end is written as CRLF. The one that is CRLF already must not
    // become CR CR LF, and the lone CR gets its LF. Reading turns them all into a single LF, so
    // the text does not come back exactly as it was given.
    ASSERT_TRUE(WriteTextFile(file, text, true));
    EXPECT_EQ(ReadAll(file), QByteArray("line 1\r\nl\xC3\xA9ne 2\r\nline 3\r\nend"));
    EXPECT_EQ(ReadTextFile(file), QString::fromUtf8("line 1\nl\xC3\xA9ne 2\nline 3\nend"));

    ASSERT_TRUE(WriteTextFile(file, QStringLiteral("short"), false));
    EXPECT_EQ(ReadAll(file), QByteArray("short")); // contents replaced

    // The three bytes in front are the UTF-8 byte order mark, which is not part of the text read.
    WriteBytes(file, QByteArray("\xEF\xBB\xBFwith bom\r\n"));
    EXPECT_EQ(ReadTextFile(file), QStringLiteral("with bom\n"));
    EXPECT_EQ(ReadTextFile(dir.filePath("none")), QString());
    EXPECT_FALSE(WriteTextFile(dir.filePath("no/such/dir/x"), QStringLiteral("x"), false));
}

// A large text is read in steps of a few megabytes: a CRLF, a lone CR or a character split by a step's edge is read
// as in a short file. A read told to stop gives nothing.
TEST(WholeFiles, LargeTextAcrossReadStepsAndAStop)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("large.txt");
    // 4194304 bytes. The seams below are tested only while the reader uses steps of this size;
    // with another step the test would still pass but miss them.
    const qsizetype step = 4 << 20;
    // Each of the first three parts is exactly one step long: step - 1 letters and the CR, then
    // LF, step - 2 letters and \xC3, then \xA9, step - 2 letters and the last CR. That CR can be
    // told from a CRLF only by the first x of the next step.
    const QByteArray bytes = QByteArray(step - 1, 'a') + '\r' +          // CR | LF
                             '\n' + QByteArray(step - 2, 'b') + '\xC3' + // the two bytes of U+00E9
                             '\xA9' + QByteArray(step - 2, 'c') + '\r' + // a lone CR
                             QByteArray(10, 'x');
    WriteBytes(file, bytes);
    const QString expected = QString(step - 1, u'a') + u'\n' + QString(step - 2, u'b') + QChar(0xE9) +
                             QString(step - 2, u'c') + u'\n' + QString(10, u'x');
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both texts, of over twelve million
    // characters each, on a failure.
    EXPECT_TRUE(ReadTextFile(file) == expected);
    const std::atomic<bool> stop{true};
    // A stopped read gives a null text and not merely an empty one. The flag is set before the
    // call, so no timing is involved.
    EXPECT_TRUE(ReadTextFile(file, &stop).isNull());
}

// A project the user may write in a folder the user may not write, on a disk too full for the new text:
// the save fails and the old file stays as it was. The disk is full for the writing process through its
// file size limit (writes past it fail as on a full disk); the save runs in a child process that is not
// root, so that the folder's permissions hold.
TEST(WholeFiles, FailedSaveInReadOnlyFolderKeepsTheOriginal)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("ro");
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString file = folder + "/project.vdebug";
    QByteArray original;
    // At least 20000 bytes, well above the 8192 the child may write, so that the new text cannot
    // fit.
    for (int i = 0; original.size() < 20000; ++i)
        original += "  Edit.SysVar (VAR_ACCESS_WIDTH, " + QByteArray::number(i) + ");\r\n";
    WriteBytes(file, original);
    // Each line grows by four characters, so the new text is longer than the old one.
    const QString longer = QString::fromLatin1(original).replace("SysVar", "Preference");
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    // QTemporaryDir makes its folder for the owner only; without this the child could not even
    // reach the file once it has given up root.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root would ignore the folder's permissions. The group goes first, because after setuid
        // the process may no longer change it. A child that is not root to begin with skips this.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            std::_Exit(3);
        // The signal's default action would end the process at the limit; when it is ignored, the
        // write returns an error instead, as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{8192, 8192};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            std::_Exit(4);
        // 0 stands for the expected failure of the save. _Exit leaves without running destructors,
        // so the child does not delete the temporary folder the parent still needs.
        std::_Exit(WriteTextFile(file, longer, false) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    // The folder has been made writable again before this check, which may leave the test:
    // QTemporaryDir could not delete the file inside otherwise.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the save should fail (1: it succeeded; 3, 4: set-up)";
    const QByteArray after = ReadAll(file);
    EXPECT_EQ(after.size(), original.size());
    EXPECT_TRUE(after == original) << "the original file was changed";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"project.vdebug"});
}

// Saves onto a disk that fills up: small texts stay in the save file's buffer until its end, large ones are
// written at once; either way the old file keeps its bytes (or no file appears) and the reason is the
// system's. The save goes through once there is room again.
TEST(WholeFiles, SavesOntoAFullDiskKeepTheOldBytes)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray old = "old contents\n";
    // All sizes are above the limit of 1024 set below, so each save has to fail; 3000 and 200000
    // bytes take the buffered and the direct way. The names end in .txt so that a temporary file
    // left behind, named differently, stands out.
    struct SAVE_CASE
    {
        const char* Name;
        qsizetype Size;
        bool Exists;
    };
    const SAVE_CASE cases[] = {
        {"buffered.txt", 3000, true},
        {"direct.txt", 200000, true},
        {"new.txt", 3000, false},
    };
    for (const SAVE_CASE& c : cases) {
        const QString path = dir.filePath(c.Name);
        if (c.Exists)
            WriteBytes(path, old);
        const QByteArray bytes(c.Size, 'x');
        for (int way = 0; way < 2; ++way) {
            const std::string what = std::string(c.Name) + (way ? " as text" : " as bytes");
            QString error;
            bool saved = true;
            {
                // The limit holds until the end of this block. The checks and the later save,
                // which has to succeed with up to 200000 bytes, run without it.
                testfs::CFileSizeLimit full(1024);
                ASSERT_TRUE(full.IsSet());
                saved = way ? WriteTextFile(path, QString::fromLatin1(bytes), false, &error)
                            : WriteFileBytes(path, bytes, &error);
            }
            EXPECT_FALSE(saved) << what;
            // The size limit gives EFBIG where a disk that is really full would give ENOSPC; the
            // text has to be the system's own for the error.
            EXPECT_EQ(error, qt_error_string(EFBIG)) << what;
            EXPECT_EQ(QFileInfo::exists(path), c.Exists) << what;
            if (c.Exists) {
                // The second way relies on this too, as the old file is written only once, before
                // the loop.
                EXPECT_EQ(ReadAll(path), old) << what;
            }
            for (const QString& entry : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden))
                EXPECT_TRUE(entry.endsWith(QStringLiteral(".txt"))) << what << ": left behind: " << entry.toStdString();
        }
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        EXPECT_EQ(ReadAll(path), bytes);
    }
}

// The parts for writers that go block by block: a failed block cancels the save file, and its commit then
// keeps the old file and the first reason.
TEST(WholeFiles, BlockWritersCancelOnTheFirstFailedBlock)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("blocks.csv");
    WriteBytes(path, "old\n");
    QString error;
    {
        testfs::CFileSizeLimit full(4096);
        ASSERT_TRUE(full.IsSet());
        QSaveFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        bool failed = false;
        // Five blocks already exceed 4096 bytes, but the buffer can hide that for a while, so up
        // to 100 blocks are allowed and the loop ends at the first one that fails.
        for (int i = 0; i < 100 && !failed; ++i)
            failed = !WriteAll(file, QByteArray(1000, char('a' + i % 26)), &error);
        EXPECT_TRUE(failed) << "a buffered block is written once the buffer is full";
        file.cancelWriting();
        // The string already holds the reason of the failed block; the commit gets the same string
        // and must not overwrite it.
        EXPECT_FALSE(CommitSaveFile(file, &error));
    }
    EXPECT_EQ(error, qt_error_string(EFBIG));
    EXPECT_EQ(ReadAll(path), QByteArray("old\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"blocks.csv"});
}

TEST(OutputFiles, OpenRefusesBadArguments)
{
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("slot.log"));
    ASSERT_TRUE(OpenOutputFile(OUTPUT_SLOT_TERMINAL, path.constData()));
    EXPECT_FALSE(OpenOutputFile(OUTPUT_SLOT_TERMINAL, ""));
    EXPECT_FALSE(OpenOutputFile(OUTPUT_SLOT_TERMINAL, nullptr));
    EXPECT_FALSE(OpenOutputFile(4, path.constData()));
    EXPECT_FALSE(OpenOutputFile(-1, path.constData()));
    EXPECT_TRUE(IsOutputFileOpen(OUTPUT_SLOT_TERMINAL)); // left as it was
    // Bad arguments are refused before the slot is touched. A proper path that cannot be opened is
    // different: the former file is closed by then, and the slot ends up closed.
    EXPECT_FALSE(OpenOutputFile(OUTPUT_SLOT_TERMINAL, QFile::encodeName(dir.filePath("no/dir/x")).constData()));
    EXPECT_FALSE(IsOutputFileOpen(OUTPUT_SLOT_TERMINAL));
    EXPECT_FALSE(WriteOutputFile(OUTPUT_SLOT_TERMINAL, "x"));
    // Closing a slot that is not open is allowed.
    CloseOutputFile(OUTPUT_SLOT_TERMINAL);
}

TEST(OutputFiles, OpenTruncatesAndWritesAppend)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("ts.bin");
    WriteBytes(file, QByteArray("old contents"));
    ASSERT_TRUE(OpenOutputFile(OUTPUT_SLOT_TIMESTAMPS, QFile::encodeName(file).constData()));
    EXPECT_EQ(ReadAll(file), QByteArray());
    // WriteLogFile takes no slot: it writes to the timestamp slot, and fails once that is closed.
    EXPECT_TRUE(WriteLogFile(QByteArray("ab")));
    EXPECT_TRUE(WriteLogFile(QByteArray("cd")));
    EXPECT_EQ(ReadAll(file), QByteArray("abcd")); // flushed after every write
    CloseOutputFile(OUTPUT_SLOT_TIMESTAMPS);
    EXPECT_FALSE(WriteLogFile(QByteArray("ef")));
    EXPECT_EQ(ReadAll(file), QByteArray("abcd"));
}

TEST(OutputFiles, FileAboveLimitIsCutBeforeTheNextWrite)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("big.log");
    ASSERT_TRUE(OpenOutputFile(OUTPUT_SLOT_CONSOLE, QFile::encodeName(file).constData()));
    ASSERT_TRUE(WriteOutputFile(OUTPUT_SLOT_CONSOLE, QByteArray("head")));
    {
        // The file grows through a second handle while the slot keeps it open, which is quicker
        // than writing 16 MB through the slot.
        QFile grow(file);
        ASSERT_TRUE(grow.open(QIODevice::ReadWrite));
        ASSERT_TRUE(grow.resize(16000000)); // at the limit: not cut
    }
    // The size is checked before the write, and exactly 16000000 is not above the limit. The x
    // goes to the end of the grown file and not behind "head", where the slot wrote last.
    ASSERT_TRUE(WriteOutputFile(OUTPUT_SLOT_CONSOLE, QByteArray("x")));
    EXPECT_EQ(QFileInfo(file).size(), 16000001);
    ASSERT_TRUE(WriteOutputFile(OUTPUT_SLOT_CONSOLE, QByteArray("tail")));
    const QByteArray content = ReadAll(file);
    // Now 16000001 is above the limit: the file is cut to its first 16000 bytes, which drops the
    // x, and the 4 bytes of "tail" follow, giving 16004.
    ASSERT_EQ(content.size(), 16004);
    EXPECT_TRUE(content.startsWith("head"));
    EXPECT_TRUE(content.endsWith("tail"));
    CloseOutputFile(OUTPUT_SLOT_CONSOLE);
}

TEST(OutputFiles, FailedWriteIsReported)
{
    // Linux lets /dev/full be opened but fails each write to it with "no space left". As a buffer
    // could take these few bytes without an error, the failure shows only because the write is
    // flushed within the call.
    ASSERT_TRUE(OpenOutputFile(OUTPUT_SLOT_TERMINAL, "/dev/full"));
    EXPECT_FALSE(WriteOutputFile(OUTPUT_SLOT_TERMINAL, QByteArray("lost?")));
    CloseOutputFile(OUTPUT_SLOT_TERMINAL);
}
