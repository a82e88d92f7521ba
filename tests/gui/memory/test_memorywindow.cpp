// The memory window over the fake probe library, attached and halted: the fake's memory holds the low byte
// of each address. Reads fill the view, keys, wheel and scroll move it, typed bytes reach the fake in one
// write, go-to texts resolve, copies format the selection, the window state restores the address, and the
// change levels, cursor and disabled veil show in their colours.
#include "fake_fixture.h"

#include "fsize_limit.h"
#include "gui_test_util.h"
#include "onscreen.h"

#include "device/datacache.h"
#include "foundation/hostif.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/palette.h"
#include "gui/framework/textedit.h"
#include "gui/framework/windowservices.h"
#include "gui/memory/memorywindow.h"

#include <QClipboard>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

constexpr U32 kRam = 0x20000000;

class MemoryWindow : public devtest::DeviceFake
{
protected:
    void SetUp() override
    {
        DeviceFake::SetUp();
        devtest::Fake().MapMemory(kRam, 0x4000);
        ConnectOk(CM_ATTACH_HALT);
        DATACACHE_InvalidateAll();
        // Texts resolve to addresses as the main window's resolver would: numbers, ranges and one symbol.
        CMemoryWindow::SetLocResolver([](const QString& text, ELF_SYM_LOC& loc, U32& size) {
            loc = ELF_SYM_LOC{};
            size = 0;
            U64 start = 0, end = 0;
            bool ok = false;
            U32 addr = 0;
            if (text == QLatin1String("g_table")) {
                addr = kRam + 0x40;
                size = 32;
            } else if (TextUtil::ParseAddrRange(text, &start, &end) && end >= start && text.contains(',')) {
                addr = U32(start);
                size = U32(end - start);
            } else {
                addr = U32(text.toULongLong(&ok, 16));
                if (!ok)
                    return false;
            }
            loc.NumPieces = 1;
            loc.Pieces[0].Kind = ELF_LOC_MEM;
            loc.Pieces[0].Addr = addr;
            return true;
        });
        main = std::make_unique<QMainWindow>();
        main->setObjectName(QStringLiteral("MainWindow"));
        dock = new CDockWindow(main.get());
        dock->setObjectName(QStringLiteral("Memory 1"));
        main->addDockWidget(Qt::BottomDockWidgetArea, dock);
        window = CWindow::Create<CMemoryWindow>(dock);
        dock->setWidget(window);
        window->_SetItemSize(1); // not what an earlier test left in the settings
        main->resize(900, 420);
        main->show();
        ASSERT_TRUE(devtest::WaitFor([&] { return window->GetVisibleByteCount() > 0; }, 5000));
        window->OnDeviceConnectDone(CM_ATTACH_HALT);
        // The connection's read has its answer: an answer still on its way would end the read a test waits for.
        ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsReadPending(); }, 30000));
        devtest::Drain();
    }
    void TearDown() override
    {
        main.reset();
        CMemoryWindow::SetLocResolver(nullptr);
        DeviceFake::TearDown();
    }
    // Goes to the address and waits for the bytes.
    void GoTo(U32 addr)
    {
        window->_GoToAddress(addr, true, false);
        ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsReadPending(); }, 30000));
        devtest::Drain();
    }
    // Waits for the end of a write after the given count of them (the fake's memory holds the bytes by then) and
    // for the read of the view that its end starts: keys typed meanwhile would be dropped.
    void WaitWritten(int before)
    {
        ASSERT_TRUE(devtest::WaitFor([&] { return rec.CountPrefix("OnDeviceWriteMem") > before; }, 30000)) << rec.All();
        ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsReadPending(); }, 30000));
        devtest::Drain();
    }
    QString Line(int row) { return window->GetLineText(row); }
    QPoint CellCenter(int row, int col)
    {
        return QPoint(col * window->GetCharWidth() + 2 + window->GetCharWidth() / 2,
                      row * window->GetLineHeight() + window->GetLineHeight() / 2);
    }
    QRgb Pixel(int row, int col)
    {
        const QImage image = guitest::Grab(window->textEditor->viewport());
        // The left edge of the cell, away from the glyph.
        return image.pixel(col * window->GetCharWidth() + 2 + 1, row * window->GetLineHeight() + 1);
    }
    void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = QString())
    {
        QKeyEvent press(QEvent::KeyPress, key, mods, text);
        window->OnEditorKeyPressed(&press);
    }
    // The expected row text of a view at start (the fake's byte is the address's low byte).
    QString Expected(U32 start, U32 bpl)
    {
        CMemBuffer b;
        b.Addr = start;
        b.Resize(bpl);
        for (U32 i = 0; i < bpl; ++i) {
            b.pData[i] = U8(start + i);
            b.pStatus[i] = 0;
        }
        MEMVIEW_GEOM g = window->GetGeom();
        g.BufStart = start;
        return MEMVIEW_FormatLine(g, b, start);
    }

    std::unique_ptr<QMainWindow> main;
    CDockWindow* dock = nullptr;
    CMemoryWindow* window = nullptr;
};

// The text column's characters of the fake's bytes from addr.
QByteArray TextOf(U32 addr, U32 count)
{
    QByteArray t;
    for (U32 i = 0; i < count; ++i)
        t.append(MEMVIEW_TextChar(U8(addr + i), 0));
    return t;
}

} // namespace

TEST_F(MemoryWindow, ShowsTheTargetBytesAndKeepsTheViewInsideTheAddressSpace)
{
    const U32 bpl = window->GetBytesPerLine();
    ASSERT_GE(bpl, 16u);
    GoTo(kRam);
    EXPECT_EQ(Line(0), Expected(kRam, bpl));
    EXPECT_EQ(Line(1), Expected(kRam + bpl, bpl));
    EXPECT_EQ(window->GetCursor(), kRam);
    EXPECT_TRUE(window->GetDisplayName().startsWith(QStringLiteral("Memory 1 @ 2000")));
    EXPECT_EQ(WINSVC_GetMemory() != nullptr, true) << "the service is registered while a window exists";

    // 4-byte items: the same bytes, little-endian items.
    window->_SetItemSize(4);
    GoTo(kRam + 1);
    EXPECT_TRUE(Line(0).startsWith(QStringLiteral("20000001  04030201 08070605"))) << Line(0).toStdString();
    window->_SetItemSize(1);

    // Ctrl+End shows the last page; scrolling further keeps it; Ctrl+Home goes to 0 and stays there.
    Key(Qt::Key_End, Qt::ControlModifier);
    devtest::Drain();
    const U32 visible = window->GetVisibleByteCount();
    EXPECT_EQ(window->GetViewStart(), U32(0x100000000ull - visible));
    EXPECT_EQ(window->GetCursor(), 0xFFFFFFFFu);
    window->_ScrollLines(-1);
    devtest::Drain();
    EXPECT_EQ(window->GetViewStart(), U32(0x100000000ull - visible));
    Key(Qt::Key_Home, Qt::ControlModifier);
    devtest::Drain();
    EXPECT_EQ(window->GetViewStart(), 0u);
    window->_ScrollLines(3);
    devtest::Drain();
    EXPECT_EQ(window->GetViewStart(), 0u);
}

// A neighbour that takes the width squeezes the window to its minimum (a dock whose columns widen it, after a
// program change): the window still shows its rows, at least one byte each.
TEST_F(MemoryWindow, SqueezedToItsMinimumItStillShowsItsRows)
{
    auto* other = new QDockWidget(main.get());
    other->setObjectName(QStringLiteral("Other"));
    other->setWidget(new QWidget(other));
    main->splitDockWidget(dock, other, Qt::Horizontal);
    other->show();
    main->resizeDocks({dock, other}, {1, 2000}, Qt::Horizontal);
    ASSERT_TRUE(devtest::WaitFor([&] { return dock->width() == dock->minimumSizeHint().width(); }, 5000))
        << dock->width() << " " << dock->minimumSizeHint().width();
    ASSERT_TRUE(devtest::WaitFor([&] { return window->GetVisibleByteCount() > 0; }, 5000));
    const U32 bpl = window->GetBytesPerLine();
    GoTo(kRam);
    EXPECT_EQ(Line(0), Expected(kRam, bpl));
}

TEST_F(MemoryWindow, ScrollsByLinesWheelPagesAndSlider)
{
    const U32 bpl = window->GetBytesPerLine();
    GoTo(kRam + 0x400);
    // One line down reads only the new line and shifts the buffer.
    window->_ScrollLines(-1);
    ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsScrollPending(); }, 5000));
    EXPECT_EQ(window->GetViewStart(), kRam + 0x400 + bpl);
    EXPECT_EQ(Line(0), Expected(kRam + 0x400 + bpl, bpl));
    const U32 lines = window->GetVisibleLineCount();
    EXPECT_EQ(Line(int(lines) - 1), Expected(kRam + 0x400 + bpl * lines, bpl));

    // A notch of 120 scrolls 3 lines toward lower addresses; small deltas add up.
    const U32 before = window->GetViewStart();
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window->textEditor->viewport(), &e);
        devtest::WaitFor([&] { return !window->IsScrollPending(); }, 5000);
    };
    wheel(120);
    EXPECT_EQ(window->GetViewStart(), before - 3 * bpl);
    wheel(20);
    EXPECT_EQ(window->GetViewStart(), before - 3 * bpl);
    wheel(20);
    EXPECT_EQ(window->GetViewStart(), before - 4 * bpl);

    // Page Down moves by the whole lines of the editor.
    const U32 page = U32(window->textEditor->viewport()->height() / window->GetLineHeight()) * bpl;
    const U32 start = window->GetViewStart();
    Key(Qt::Key_PageDown);
    devtest::WaitFor([&] { return !window->IsReadPending(); }, 5000);
    EXPECT_EQ(window->GetViewStart(), start + page);

    // The slider: the view follows at once, the read comes 100 ms after the last move.
    window->scrollBar->setSliderDown(true);
    window->scrollBar->setSliderPosition(int(qint64(kRam + 0x1000) - 2147483647));
    window->OnSliderMoved(window->scrollBar);
    EXPECT_EQ(window->GetViewStart(), kRam + 0x1000);
    window->scrollBar->setSliderDown(false);
    guitest::Wait(200);
    devtest::Drain();
}

TEST_F(MemoryWindow, CursorKeysWalkTheDigitsInDisplayOrder)
{
    window->_SetItemSize(2);
    GoTo(kRam);
    // The cursor starts on the item's first digit pair: its second byte on a little-endian target.
    EXPECT_EQ(window->GetCursor(), kRam + 1);
    EXPECT_EQ(window->GetCursorNibble(), 0);
    struct STEP
    {
        int Key;
        U32 Cursor;
        int Nibble;
    } const steps[] = {
        {Qt::Key_Right, kRam + 1, 1}, {Qt::Key_Right, kRam, 0},
        {Qt::Key_Right, kRam, 1},     {Qt::Key_Right, kRam + 3, 0},
        {Qt::Key_Left, kRam, 1},      {Qt::Key_Left, kRam, 0},
        {Qt::Key_Left, kRam + 1, 1},  {Qt::Key_Down, kRam + 1 + window->GetBytesPerLine(), 1},
        {Qt::Key_Up, kRam + 1, 1},
    };
    for (const STEP& s : steps) {
        Key(s.Key);
        EXPECT_EQ(window->GetCursor(), s.Cursor) << std::hex << s.Key;
        EXPECT_EQ(window->GetCursorNibble(), s.Nibble) << std::hex << s.Key;
    }
}

TEST_F(MemoryWindow, TypedBytesAreShownAtOnceAndWrittenTogether)
{
    GoTo(kRam);
    const U32 bpl = window->GetBytesPerLine();
    // Into the text column: click the cell of kRam + 4.
    const MEMVIEW_GEOM g = window->GetGeom();
    QTest::mouseClick(window->textEditor->viewport(), Qt::LeftButton, Qt::NoModifier,
                      CellCenter(0, MEMVIEW_GetTextColumn(g, kRam + 4)));
    ASSERT_TRUE(window->IsCursorInText());
    ASSERT_EQ(window->GetCursor(), kRam + 4);
    rec.Clear();
    for (const char* c : {"A", "B", "C"})
        Key(c[0], Qt::NoModifier, QString::fromLatin1(c));
    EXPECT_EQ(window->GetCursor(), kRam + 7);
    EXPECT_TRUE(Line(0).mid(MEMVIEW_GetTextColumnStart(g) + 4).startsWith(QStringLiteral("ABC")));
    EXPECT_EQ(window->GetChangeLevel(kRam + 5), 1);
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 4), 4) << "nothing written before the 500 ms";
    WaitWritten(0);
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 4), 'A');
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 5), 'B');
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 6), 'C');
    EXPECT_EQ(rec.CountPrefix("OnDeviceWriteMemMultipleDone"), 1) << rec.All();
    // Backspace writes 0 under the cursor and steps back.
    Key(Qt::Key_Backspace);
    EXPECT_EQ(window->GetCursor(), kRam + 6);
    EXPECT_TRUE(devtest::WaitFor([&] { return devtest::Fake().PeekByte(kRam + 7) == 0; }, 30000));
    (void)bpl;
}

TEST_F(MemoryWindow, ItemEditorCommitsOnTheLastDigitAndRunsOnToTheNextItem)
{
    GoTo(kRam);
    // Typing 1, 2, 3 on the first item (0x00): 0x12 is committed, the editor opens on the next item with 3.
    Key('1', Qt::NoModifier, QStringLiteral("1"));
    CEditOverlay* overlay = window->GetEditOverlay();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->text(), QStringLiteral("10"));
    QTest::keyClicks(overlay, QStringLiteral("23"));
    devtest::Drain();
    EXPECT_TRUE(Line(0).startsWith(QStringLiteral("20000000  12 "))) << Line(0).toStdString();
    ASSERT_TRUE(overlay->isVisible());
    EXPECT_EQ(overlay->text(), QStringLiteral("31"));
    EXPECT_EQ(overlay->GetItemAddr(), kRam + 1);
    // Escape before the last digit writes nothing: the typed items go out in one write, the committed one's.
    const int writes = rec.CountPrefix("OnDeviceWriteMem");
    QTest::keyClick(overlay, Qt::Key_Escape);
    WaitWritten(writes);
    EXPECT_EQ(devtest::Fake().PeekByte(kRam), 0x12);
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 1), 1);

    // A 2-byte item goes out in the target's byte order.
    window->_SetItemSize(2);
    GoTo(kRam + 0x10);
    Key('1', Qt::NoModifier, QStringLiteral("1"));
    QTest::keyClicks(overlay, QStringLiteral("234"));
    QTest::keyClick(overlay, Qt::Key_Return);
    ASSERT_TRUE(devtest::WaitFor([&] { return devtest::Fake().PeekByte(kRam + 0x10) == 0x34; }, 30000));
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 0x11), 0x12);
}

TEST_F(MemoryWindow, GoToTextsAddressBoxHistoryAndGoBack)
{
    GoTo(kRam);
    struct CASE
    {
        const char* Text;
        U32 View, SelLength;
    } const cases[] = {
        {"0x20000200,1024", kRam + 0x200, 1024},
        {"g_table", kRam + 0x40, 32},
        {"20000300", kRam + 0x300, 0},
        {"no_such_symbol", kRam + 0x300, 0}, // changes nothing
    };
    for (const CASE& c : cases) {
        window->GetAddrBox()->lineEdit()->setText(QString::fromLatin1(c.Text));
        window->OnAddrBoxEditingFinished();
        devtest::Drain();
        EXPECT_EQ(window->GetViewStart(), c.View) << c.Text;
        EXPECT_EQ(window->GetSelectionLength(), c.SelLength) << c.Text;
    }
    EXPECT_EQ(window->GetAddrBoxItems().first(), QStringLiteral("no_such_symbol"));
    // Go Back walks the history.
    window->OnActionGoBackTriggered();
    EXPECT_EQ(window->GetViewStart(), kRam + 0x40);
    window->OnActionGoBackTriggered();
    EXPECT_EQ(window->GetViewStart(), kRam + 0x200);

    // Hexadecimal entries are upper-cased after the 0x; the eleventh entry pushes out the oldest.
    window->_AddAddrBoxItem(QStringLiteral("0xabcdef"));
    EXPECT_EQ(window->GetAddrBoxItems().first(), QStringLiteral("0xABCDEF"));
    for (int i = 0; i < 11; ++i)
        window->_AddAddrBoxItem(QStringLiteral("0x%1").arg(i));
    EXPECT_EQ(window->GetAddrBoxItems().size(), 10);
    EXPECT_FALSE(window->GetAddrBoxItems().contains(QStringLiteral("0xABCDEF")));

    // A performed Go To with a wrong argument count answers so.
    window->actionMemoryGotoAddress->setData(QStringList{QStringLiteral("1"), QStringLiteral("2")});
    window->actionMemoryGotoAddress->trigger();
    EXPECT_EQ(window->actionMemoryGotoAddress->data().toString(), QStringLiteral("wrong parameter count"));
}

TEST_F(MemoryWindow, CopiesTheSelectionInFourFormats)
{
    window->_SetItemSize(1);
    GoTo(kRam + 0x40);
    const U32 bpl = window->GetBytesPerLine();
    ASSERT_EQ(bpl % 16, 0u);
    struct CASE
    {
        QAction* Action;
        U32 Addr, Count, ItemSize;
        QByteArray Text;
    } const cases[] = {
        {window->actionMemoryCopy, kRam + 0x40, 8, 1, "40 41 42 43 44 45 46 47"},
        {window->actionMemoryCopyText, kRam + 0x40, 8, 1, "@ABCDEFG"},
        {window->actionMemoryCopyText, kRam + 0x41, U32(2 * bpl), 1, TextOf(kRam + 0x41, 2 * bpl)},
        {window->actionMemoryCopyIntList, kRam + 0x40, 6, 2, "0x4140, 0x4342, 0x4544"},
        {window->actionMemoryCopyBinary, kRam + 0x40, 3, 1, "@AB"},
    };
    for (const CASE& c : cases) {
        window->_SetItemSize(c.ItemSize);
        GoTo(kRam + 0x40);
        QApplication::clipboard()->clear();
        window->SetSelection(c.Addr, c.Count);
        c.Action->trigger();
        devtest::WaitFor([&] { return !window->IsReadPending(); }, 5000);
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        ASSERT_NE(mime, nullptr);
        const QByteArray got = c.Action == window->actionMemoryCopyBinary
                                   ? mime->data(QStringLiteral("application/octet-stream"))
                                   : mime->text().toLatin1();
        EXPECT_EQ(got.toStdString(), c.Text.toStdString()) << c.Action->objectName().toStdString();
    }
    // A whole line of 2-byte items ends with ",\n".
    window->_SetItemSize(2);
    GoTo(kRam + 0x40);
    window->SetSelection(kRam + 0x40, bpl);
    window->actionMemoryCopyIntList->trigger();
    devtest::WaitFor([&] { return !window->IsReadPending(); }, 5000);
    EXPECT_TRUE(QApplication::clipboard()->text().endsWith(QStringLiteral(",\n")));
    // Nothing selected: nothing copied.
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    window->ClearSelection();
    window->actionMemoryCopyHex->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST_F(MemoryWindow, PastedTextIsWrittenAsItsBytes)
{
    GoTo(kRam + 0x80);
    auto* mime = new QMimeData;
    mime->setText(QStringLiteral("AB"));
    QApplication::clipboard()->setMimeData(mime);
    window->OnActionPasteTriggered();
    ASSERT_TRUE(devtest::WaitFor([&] { return devtest::Fake().PeekByte(kRam + 0x80) == 'A'; }, 30000));
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 0x81), 'B');
}

TEST_F(MemoryWindow, WindowStateKeepsTheAddress)
{
    GoTo(kRam + 0x120);
    EXPECT_TRUE(window->GetStateKeys().contains(10));
    EXPECT_EQ(window->GetStateKeyName(10), QStringLiteral("EditorAddress"));
    EXPECT_EQ(window->GetStateValueText(10), QStringLiteral("0x20000120"));
    EXPECT_TRUE(window->SetStateValue(QStringLiteral("EditorAddress"), QStringLiteral("0x20000200")));
    EXPECT_EQ(window->GetViewStart(), kRam + 0x200);
    EXPECT_FALSE(window->SetStateValue(QStringLiteral("EditorAddress"), QStringLiteral("nowhere")));
    EXPECT_EQ(window->GetViewStart(), kRam + 0x200);
    EXPECT_TRUE(CMemoryWindow::IsMemoryWindowState(QStringLiteral("OpenWindow=\"Memory 2\", DockArea=BOTTOM")));
    EXPECT_FALSE(CMemoryWindow::IsMemoryWindowState(QStringLiteral("OpenWindow=\"Registers 1\"")));
}

TEST_F(MemoryWindow, ChangeLevelsCursorAndDisabledVeilInTheirColours)
{
    GoTo(kRam);
    const MEMVIEW_GEOM g = window->GetGeom();
    window->textEditor->viewport()->setFocus();
    // A different valid value: level 1; one refresh later level 2; then base colours; then forgotten.
    U8 value = 0xEE, state = 0;
    window->OnDeviceReadMemDone(kRam + 5, 1, nullptr, &value, &state);
    const int col = MEMVIEW_GetItemColumn(g, kRam + 5, 0);
    window->Repaint();
    EXPECT_EQ(QColor(Pixel(0, col)), GUI_GetKindColor(1, false));
    window->_AgeChanges();
    window->Repaint();
    EXPECT_EQ(QColor(Pixel(0, col)), GUI_GetKindColor(2, false));
    window->_AgeChanges();
    window->Repaint();
    EXPECT_EQ(QColor(Pixel(0, col)), GUI_GetBaseColor());
    window->_AgeChanges();
    window->Repaint();
    guitest::Grab(window->textEditor->viewport());
    EXPECT_EQ(window->GetChangeLevel(kRam + 5), 0);

    // The cursor's digit and text cells in the selection colour.
    window->Repaint();
    const bool focus = window->textEditor->hasFocus() || window->textEditor->viewport()->hasFocus();
    EXPECT_EQ(QColor(Pixel(0, MEMVIEW_GetItemColumn(g, window->GetCursor(), 0))), GUI_GetSelectionColor(focus));
    EXPECT_EQ(QColor(Pixel(0, MEMVIEW_GetTextColumn(g, window->GetCursor()))), GUI_GetSelectionColor(focus));

    // Disabled: white at alpha 150 over the rows.
    window->SetEnabled(false);
    window->Repaint();
    QColor expected = GUI_GetBaseColor();
    expected = QColor((expected.red() * 105 + 255 * 150) / 255, (expected.green() * 105 + 255 * 150) / 255,
                      (expected.blue() * 105 + 255 * 150) / 255);
    const QColor veiled(Pixel(1, 9));
    EXPECT_NEAR(veiled.red(), expected.red(), 2);
    EXPECT_NEAR(veiled.blue(), expected.blue(), 2);
    window->SetEnabled(true);
}

TEST_F(MemoryWindow, SavesARangeOnlyWhenEveryByteWasRead)
{
    GoTo(kRam);
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("good.bin"));
    window->SaveToFileAsync(good, kRam + 0x10, 32, QString());
    ASSERT_TRUE(devtest::WaitFor([&] { return QFile::exists(good); }, 5000));
    QFile f(good);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QByteArray expected;
    for (U32 i = 0; i < 32; ++i)
        expected.append(char(U8(0x10 + i)));
    EXPECT_EQ(f.readAll().toHex().toStdString(), expected.toHex().toStdString());

    // The last 8 bytes lie beyond the fake's memory: no file, and the error names the range.
    guitest::CConsoleLines console;
    const QString partial = dir.filePath(QStringLiteral("partial.bin"));
    window->SaveToFileAsync(partial, kRam + 0x4000 - 8, 16, QString());
    ASSERT_TRUE(devtest::WaitFor(
        [&] { return !console.Lines.filter(QStringLiteral("0x20003FF8-0x20004007")).isEmpty(); }, 5000))
        << console.Lines.join('\n').toStdString();
    EXPECT_FALSE(QFile::exists(partial));

    // Onto a full disk: the file there before keeps its bytes, and the console names it and the reason.
    const QString kept = dir.filePath(QStringLiteral("kept.bin"));
    {
        QFile old(kept);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old bytes");
    }
    const QString reason = kept + QStringLiteral(": ") + qt_error_string(EFBIG);
    {
        testfs::CFileSizeLimit full(16);
        ASSERT_TRUE(full.IsSet());
        window->SaveToFileAsync(kept, kRam + 0x10, 32, QString());
        ASSERT_TRUE(devtest::WaitFor([&] { return !console.Lines.filter(reason).isEmpty(); }, 5000))
            << console.Lines.join('\n').toStdString();
    }
    QFile old(kept);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("old bytes"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("good.bin"), QStringLiteral("kept.bin")}));
}

TEST_F(MemoryWindow, PeriodicRefreshChoices)
{
    GoTo(kRam);
    struct CASE
    {
        const char* Text;
        int Period;
    } const cases[] = {{"500 ms", 500}, {"2 S", 2000}, {"fast", 0}, {"100 ms", 100}, {"off", 0}};
    for (const CASE& c : cases) {
        window->actionMemoryAutoRefresh->setData(QStringList{QString::fromLatin1(c.Text)});
        window->actionMemoryAutoRefresh->trigger();
        EXPECT_EQ(window->GetRefreshPeriod(), c.Period) << c.Text;
        EXPECT_EQ(window->IsBackgrMemAccRequired(), c.Period > 0) << c.Text;
    }
    // Halted: the timer waits for the next resumption, so the title shows no refresh.
    window->actionMemoryAutoRefresh->setData(QStringList{QStringLiteral("500 ms")});
    window->actionMemoryAutoRefresh->trigger();
    EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("refresh")));
    window->actionMemoryAutoRefresh->setData(QStringList{QStringLiteral("1"), QStringLiteral("2")});
    window->actionMemoryAutoRefresh->trigger();
    EXPECT_EQ(window->actionMemoryAutoRefresh->data().toString(), QStringLiteral("wrong parameter count"));
}

TEST_F(MemoryWindow, ItemsOfABigEndianTargetAreWrittenInItsByteOrder)
{
    window->SetBigEndian(true);
    window->_SetItemSize(2);
    GoTo(kRam + 0x20);
    EXPECT_TRUE(Line(0).startsWith(QStringLiteral("20000020  2021 2223"))) << Line(0).toStdString();
    // The first digit pair of a big-endian item is its first byte.
    window->_SetCursor(kRam + 0x20, 0);
    Key('1', Qt::NoModifier, QStringLiteral("1"));
    QTest::keyClicks(window->GetEditOverlay(), QStringLiteral("234"));
    QTest::keyClick(window->GetEditOverlay(), Qt::Key_Return);
    ASSERT_TRUE(devtest::WaitFor([&] { return devtest::Fake().PeekByte(kRam + 0x20) == 0x12; }, 30000));
    EXPECT_EQ(devtest::Fake().PeekByte(kRam + 0x21), 0x34);
    window->SetBigEndian(false);
}

TEST_F(MemoryWindow, CommandServicesReachTheWindowAndTheMap)
{
    IMemoryService* memory = WINSVC_GetMemory();
    ASSERT_NE(memory, nullptr);
    memory->GotoAddress(0, kRam + 0x300);
    memory->SetSelection(0, kRam + 0x300, 16);
    devtest::Drain();
    EXPECT_EQ(window->GetViewStart(), kRam + 0x300);
    EXPECT_EQ(window->GetSelectionLength(), 16u);
    memory->ClearSelection(0);
    EXPECT_EQ(window->GetSelectionLength(), 0u);

    IMemoryMapService* map = WINSVC_GetMemoryMap();
    ASSERT_NE(map, nullptr);
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("map.xml")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<MemoryMap><MemorySegment start=\"0x0\" size=\"0x40000\" access=\"ReadOnly\" name=\"Flash\"/>"
            "</MemoryMap>");
    f.close();
    ASSERT_TRUE(map->ImportSegments(f.fileName()));
    EXPECT_TRUE(map->AddSegment(0x20000000, 0x10000, QStringLiteral("RAM")));
    EXPECT_FALSE(map->AddSegment(0x30000000, 0, QStringLiteral("empty")));
    U64 low = 0, high = 0;
    ASSERT_TRUE(map->GetBounds(&low, &high));
    EXPECT_EQ(low, 0u);
    EXPECT_EQ(high, 0x20010000u);
    // A new import replaces the segments.
    ASSERT_TRUE(map->ImportSegments(f.fileName()));
    ASSERT_TRUE(map->GetBounds(&low, &high));
    EXPECT_EQ(high, 0x40000u);
}

namespace {

// Counts the paints of a widget.
class CPaints : public QObject
{
public:
    explicit CPaints(QWidget* widget) { widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        Count += event->type() == QEvent::Paint;
        return false;
    }
    int Count = 0;
};

} // namespace

// A scroll by lines moves the rows' pixels: the screen then shows what a whole paint draws, cursor and selection
// included. A refresh that brings the same bytes paints nothing; a changed byte paints; the scroll bar paints only
// when its slider moves.
TEST_F(MemoryWindow, LineScrollsShowWhatAWholePaintDrawsAndUnchangedRefreshesPaintNothing)
{
    const U32 bpl = window->GetBytesPerLine();
    GoTo(kRam + 0x400);
    window->SetSelection(kRam + 0x400 + 3, 2 * bpl);
    QWidget* viewport = window->textEditor->viewport();
    viewport->setFocus();
    guitest::Wait(50);
    for (const int lines : {-1, -1, 1, -2, 3}) {
        window->_ScrollLines(lines);
        ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsScrollPending() && !window->IsReadPending(); }, 5000));
        guitest::Wait(50);
        const QImage moved = guitest::OnScreen(viewport);
        viewport->repaint();
        EXPECT_TRUE(moved == guitest::OnScreen(viewport)) << "after a scroll by " << lines;
        // The title follows the scrolled lines, shortly after them.
        const QString at = QStringLiteral(" @ ") + TextUtil::FormatHex(window->GetViewStart(), 0, false, true);
        EXPECT_TRUE(devtest::WaitFor([&] { return window->windowTitle().endsWith(at); }, 2000))
            << qPrintable(window->windowTitle()) << " after a scroll by " << lines;
    }
    EXPECT_EQ(window->GetViewStart(), kRam + 0x400);

    CPaints paints(viewport);
    window->_RequestView();
    ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsReadPending(); }, 5000));
    guitest::Wait(50);
    EXPECT_EQ(paints.Count, 0);
    U8 value = 0xEE, state = 0;
    window->OnDeviceReadMemDone(window->GetViewStart() + 5, 1, nullptr, &value, &state);
    guitest::Wait(50);
    EXPECT_GT(paints.Count, 0);

    // The scroll bar spans 4 GiB: a line does not move its slider, so it is not repainted, nor by the title that
    // follows the line; a far jump is.
    CPaints bar(window->scrollBar);
    const int before = window->scrollBar->value();
    window->_ScrollLines(-1);
    ASSERT_TRUE(devtest::WaitFor([&] { return !window->IsScrollPending() && !window->IsReadPending(); }, 5000));
    const QString at = QStringLiteral(" @ ") + TextUtil::FormatHex(window->GetViewStart(), 0, false, true);
    EXPECT_TRUE(devtest::WaitFor([&] { return window->windowTitle().endsWith(at); }, 2000));
    guitest::Wait(50);
    EXPECT_EQ(window->scrollBar->value(), before + int(bpl));
    EXPECT_EQ(bar.Count, 0);
    GoTo(0x400);
    guitest::Wait(50);
    EXPECT_GT(bar.Count, 0);
}
