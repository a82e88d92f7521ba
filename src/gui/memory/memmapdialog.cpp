// The memory segment dialog.
#include "gui/memory/memmapdialog.h"

#include "foundation/fileutil.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/textutil.h"
#include "gui/framework/colorsfonts.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/palette.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"
#include "script/commandline.h"
#include "script/project.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {
constexpr int ID_ADD_MEMORY_SEGMENT = 201;
}

// Goes through the name one UTF-16 unit at a time and stops at the first one refused. "RAM 1"
// passes, because a space (0x20) lies just above the control range; a tab (0x09) in its place is
// refused. A refused name makes _GetRowSegment reject the whole row.
bool MEMMAP_IsSegmentNameSafe(const QString& name)
{
    if (name.isEmpty())
        return false;
    // The line and paragraph separators, U+2028 and U+2029, break lines too but lie outside the
    // control range, so the two category tests catch them.
    for (QChar c : name)
        if (c == QLatin1Char('"') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7F ||
            c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph)
            return false;
    return true;
}

CMemMapConfigDialog::CMemMapConfigDialog(QWidget* parent)
    : CDialog(parent)
{
    // The order matters: _SetupForm creates the widgets the other two use, and _InitDialog fills
    // the table before _ConnectSignals hooks up cellChanged, so no handler runs during the first
    // load.
    _SetupForm();
    _InitDialog();
    _ConnectSignals();
}

void CMemMapConfigDialog::_SetupForm()
{
    setObjectName(QStringLiteral("MemMapConfigDialog"));
    resize(330, 236);
    setWindowTitle(QStringLiteral("Edit Memory Segments"));
    // The dialog is the parent of the actions and frees them. Keep the texts in step with
    // OnActionTriggered, which tells the actions apart by words in them: "&Add" matches "Add", but
    // a mnemonic moved inside the word, as in "A&dd", would no longer match.
    auto act = [this](const char* name, const char* text, const char* key, const char* icon) {
        auto* a = new QAction(QString::fromLatin1(text), this);
        a->setObjectName(QString::fromLatin1(name));
        a->setShortcut(QKeySequence(QString::fromLatin1(key)));
        a->setIcon(GUI_GetIcon(QString::fromLatin1(icon)));
        a->setIconVisibleInMenu(false);
        return a;
    };
    actionAdd = act("actionAdd", "&Add", "+", "plus-green.png");
    actionAdd->setToolTip(QStringLiteral("Add"));
    actionRemove = act("actionRemove", "&Remove", "Del", "cross-script.png");
    actionRemoveAll = act("actionRemoveAll", "&Clear", "Alt+Del", "broom.png");
    actionImport = act("actionImport", "&Import...", "Ctrl+I", "drive-import.png");

    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(2);
    outer->setContentsMargins(8, 8, 8, 8);
    frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Sunken);
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(3, 0, 3, 3);
    row->addStretch(1);
    auto button = [this, row](const char* name) {
        auto* b = new QToolButton(frame);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        row->addWidget(b);
        return b;
    };
    buttonAdd = button("buttonAdd");
    buttonRemove = button("buttonRemove");
    buttonRemoveAll = button("buttonRemoveAll");
    buttonImport = button("buttonImport");
    tableWidget = new QTableWidget(this);
    tableWidget->setObjectName(QStringLiteral("tableWidget"));
    tableWidget->setFocusPolicy(Qt::TabFocus);
    tableWidget->setContextMenuPolicy(Qt::CustomContextMenu);
    tableWidget->setTabKeyNavigation(false);
    tableWidget->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget->horizontalHeader()->setDefaultSectionSize(60);
    tableWidget->horizontalHeader()->setHighlightSections(false);
    tableWidget->horizontalHeader()->setSortIndicatorShown(true);
    tableWidget->horizontalHeader()->setStretchLastSection(true);
    tableWidget->verticalHeader()->setVisible(false);
    frameButtons = new QFrame(this);
    frameButtons->setObjectName(QStringLiteral("frameButtons"));
    frameButtons->setFrameShape(QFrame::NoFrame);
    frameButtons->setFrameShadow(QFrame::Raised);
    auto* bottom = new QHBoxLayout(frameButtons);
    bottom->setContentsMargins(0, 9, 0, 0);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Close, frameButtons);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    bottom->addWidget(buttonBox);
    outer->addWidget(frame);
    outer->addWidget(tableWidget);
    outer->addWidget(frameButtons);
    // Save has the accept role and Close the reject role, so these two connections close the
    // dialog. Applying and writing the segments hang on the clicked signals connected in
    // _ConnectSignals.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void CMemMapConfigDialog::_InitDialog()
{
    // Adding the actions to the dialog makes their shortcuts work in it and builds the list that
    // OnContextMenuRequested shows through actions().
    addActions({actionAdd, actionRemove, actionRemoveAll, actionImport});
    buttonAdd->setDefaultAction(actionAdd);
    buttonRemove->setDefaultAction(actionRemove);
    buttonRemoveAll->setDefaultAction(actionRemoveAll);
    buttonImport->setDefaultAction(actionImport);
    _InitTable();
    _LoadSegments();
    buttonBox->button(QDialogButtonBox::Save)->setToolTip(QStringLiteral("Save configuration to project file"));
    buttonBox->button(QDialogButtonBox::Close)->setToolTip(QStringLiteral("Accept configuration and close dialog"));
    // Has to follow setDefaultAction, which gives the button the tool tip of its action and would
    // overwrite this one.
    buttonImport->setToolTip(QStringLiteral("Import Wrenfield Memory Map"));
}

void CMemMapConfigDialog::_InitTable()
{
    QPalette pal = tableWidget->palette();
    pal.setColor(QPalette::All, QPalette::Highlight, GUI_GetSelectionColor(true));
    pal.setColor(QPalette::All, QPalette::HighlightedText, GUI_GetSelectionTextColor(true));
    tableWidget->clear();
    tableWidget->setColumnCount(3);
    tableWidget->verticalHeader()->hide();
    tableWidget->verticalHeader()->setDefaultSectionSize(
        std::max(GUI_GetFontLineHeight(FONT_ITEM_VALUE), GUI_GetFontLineHeight(FONT_ITEM_NAME)) + 3);
    tableWidget->horizontalHeader()->setFixedHeight(GUI_GetFontLineHeight(FONT_ITEM_NAME) + 7);
    tableWidget->setHorizontalHeaderLabels(
        {QStringLiteral("Segment Name"), QStringLiteral("Address"), QStringLiteral("Size")});
    tableWidget->setPalette(pal);
}

void CMemMapConfigDialog::_ConnectSignals()
{
    connect(buttonBox->button(QDialogButtonBox::Save), &QPushButton::clicked, this,
            &CMemMapConfigDialog::OnButtonSaveClicked);
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this,
            &CMemMapConfigDialog::OnButtonCloseClicked);
    connect(tableWidget, &QTableWidget::itemSelectionChanged, this, &CMemMapConfigDialog::OnItemSelectionChanged);
    connect(tableWidget, &QTableWidget::customContextMenuRequested, this, &CMemMapConfigDialog::OnContextMenuRequested);
    connect(tableWidget, &QTableWidget::cellChanged, this, &CMemMapConfigDialog::OnTableContentChanged);
    for (QAction* a : {actionAdd, actionRemove, actionRemoveAll, actionImport})
        connect(a, &QAction::triggered, this, &CMemMapConfigDialog::OnActionTriggered);
}

// Appends a row and fills its three cells. Sorting should be off while this runs, as _LoadSegments
// arranges: with it on, setting a cell in the sort column can move the row at once, and the
// remaining cells would land in another row.
void CMemMapConfigDialog::_AddRow(const QString& name, U64 start, U64 size)
{
    const int row = tableWidget->rowCount();
    tableWidget->setRowCount(row + 1);
    auto item = [](const QString& text, int font) {
        auto* it = new QTableWidgetItem(text);
        it->setFont(GUI_GetFont(font));
        return it;
    };
    tableWidget->setItem(row, 0, item(name, FONT_ITEM_NAME));
    // The address may be shown in digit blocks, depending on IsHexGroupingOn; _GetRowSegment
    // strips the block separator before it parses the cell.
    tableWidget->setItem(row, 1,
                         item(TextUtil::FormatHex(start, 8, false, TextUtil::IsHexGroupingOn()), FONT_ITEM_VALUE));
    tableWidget->setItem(row, 2, item(TextUtil::FormatHex(size, 0, true), FONT_ITEM_VALUE));
}

void CMemMapConfigDialog::_AddEmptyRow()
{
    const int row = tableWidget->rowCount();
    tableWidget->setRowCount(row + 1);
    for (int c = 0; c < 3; ++c) {
        auto* it = new QTableWidgetItem(QString());
        it->setFont(GUI_GetFont(c ? FONT_ITEM_VALUE : FONT_ITEM_NAME));
        tableWidget->setItem(row, c, it);
    }
}

QString CMemMapConfigDialog::_GetCellText(int row, int col) const
{
    const QTableWidgetItem* it = tableWidget->item(row, col);
    return it ? it->text() : QString();
}

// Parses the cell texts afresh on each call, as the table holds no numbers of its own. An
// out-of-range row leaves the outputs untouched. A later failure has already reset the region and
// may have set the name, so use both only after a true result.
bool CMemMapConfigDialog::_GetRowSegment(int row, MEMMAP_REGION* region, QString* name) const
{
    if (row < 0 || row >= tableWidget->rowCount())
        return false;
    *region = MEMMAP_REGION{};
    bool ok = false;
    QString addr = _GetCellText(row, 1);
    addr.remove(TextUtil::GetHexBlockSeparator());
    const U64 start = U64(TextUtil::ParseInt(addr.trimmed(), 16, &ok));
    if (!ok)
        return false;
    const QString sizeText = _GetCellText(row, 2).trimmed();
    // The size is first read as a number of the size kind. Text that this refuses, or a negative
    // or non-finite result, is tried as plain hexadecimal; if that fails too, so does the row.
    const double d = TextUtil::ParseDouble(sizeText, UNIT_KIND_SIZE, &ok);
    U64 size = 0;
    if (ok && d >= 0 && std::isfinite(d)) {
        // From 2^63 up, the part above 2^63 is converted on its own and 2^63 is added back as an
        // integer. For 0xC000000000000000 the difference is 2^62, and adding 2^63 restores the
        // value. Smaller values convert directly and lose their fraction.
        size = d >= 9223372036854775808.0 ? U64(d - 9223372036854775808.0) + (1ull << 63) : U64(d);
    } else {
        size = U64(TextUtil::ParseInt(sizeText, 16, &ok));
        if (!ok)
            return false;
    }
    *name = _GetCellText(row, 0);
    // The name goes into a project line between quotation marks: one that could end or break it is refused.
    if (!MEMMAP_IsSegmentNameSafe(*name))
        return false;
    // The display position starts out equal to the address. The table has no access column, so
    // Access stays 0, which means not given.
    region->Start = region->DisplayStart = start;
    region->Size = size;
    region->Type = REGION_SEGMENT;
    return true;
}

void CMemMapConfigDialog::_UpdateSaveButton()
{
    bool ok = tableWidget->rowCount() > 0;
    MEMMAP_REGION r;
    QString name;
    for (int row = 0; ok && row < tableWidget->rowCount(); ++row)
        ok = _GetRowSegment(row, &r, &name);
    buttonBox->button(QDialogButtonBox::Save)->setEnabled(ok);
}

// Replaces the table with the segments now in the map, so rows not applied yet are gone
// afterwards. A segment whose record or name cannot be fetched is left out. Sorting is off during
// the filling for the sake of _AddRow; switching it back on sorts the finished rows.
void CMemMapConfigDialog::_LoadSegments()
{
    tableWidget->setSortingEnabled(false);
    tableWidget->setRowCount(0);
    for (U32 i = 0; i < MEMMAP_GetRegionCount(REGION_SEGMENT); ++i) {
        MEMMAP_REGION* r = nullptr;
        const char* name = nullptr;
        if (MEMMAP_GetRegion(REGION_SEGMENT, i, &r) == 0 && MEMMAP_GetRegionName(r, &name) == 0)
            _AddRow(QString::fromLatin1(name), r->Start, r->Size);
    }
    tableWidget->setSortingEnabled(true);
    tableWidget->resizeColumnsToContents();
    tableWidget->horizontalHeader()->setStretchLastSection(true);
}

// Rebuilds the segment list from scratch, so rows deleted from the table vanish from the map too.
// Rows that do not convert are passed over without a message. The map is laid out again after each
// region that was added.
void CMemMapConfigDialog::_ApplySegments()
{
    MEMMAP_ClearRegions(REGION_SEGMENT);
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        MEMMAP_REGION r;
        QString name;
        if (_GetRowSegment(row, &r, &name) && MEMMAP_AddRegion(&r, TextUtil::ToAscii(name)) == 0)
            MEMMAP_Relayout(REGION_SEGMENT);
    }
}

QStringList CMemMapConfigDialog::_GetProjectLines() const
{
    // Reads the table, not the map, so the result does not depend on _ApplySegments having run.
    QStringList lines;
    for (int row = 0; row < tableWidget->rowCount(); ++row) {
        MEMMAP_REGION r;
        QString name;
        if (!_GetRowSegment(row, &r, &name))
            continue;
        // The arguments are stored under the action id and the line is then asked for by that id
        // alone, so the two calls belong together, in this order, once per row.
        ACTION_SetArgsFromVariants(ID_ADD_MEMORY_SEGMENT, name, TextUtil::FormatHex(r.Start, 0, true),
                                   TextUtil::FormatHex(r.Size, 0, true));
        lines.append(ACTION_GetCommandLine(ID_ADD_MEMORY_SEGMENT));
    }
    return lines;
}

bool CMemMapConfigDialog::_SaveToProject()
{
    CProject* project = CProject::Instance();
    if (!project->WriteSettings(project->GetFilePath(), false, _GetProjectLines(),
                                CProject::GetMemoryMapCommandNames()))
        return false;
    LOG_InfoMsg(QStringLiteral("Target memory map settings were written to the project file"));
    return true;
}

void CMemMapConfigDialog::_ImportFile()
{
    const QString filter = QStringLiteral("Xml Files") + QLatin1Char(' ') +
                           TextUtil::Parenthesize(FileUtil::GetPlatformFilter(QStringLiteral("*.xml")));
    const QString projectPath = CProject::Instance()->GetFilePath();
    const QString dir = projectPath.isEmpty() ? QString() : QFileInfo(projectPath).absolutePath();
    const QString path =
        GUI_GetOpenFileName(this, GUI_GetMainWindow(), QStringLiteral("Import Wrenfield Memory Map"), dir, filter);
    if (path.isEmpty())
        return;
    // The map takes an 8-bit path, so the name is encoded the way the platform's file functions
    // expect. The segments go straight into the map, and the table is then reloaded from it
    // whether or not the import succeeded.
    MEMMAP_ImportFile(QFile::encodeName(path).constData());
    _LoadSegments();
}

void CMemMapConfigDialog::OnButtonSaveClicked()
{
    _ApplySegments();
    _SaveToProject();
}

void CMemMapConfigDialog::OnButtonCloseClicked()
{
    _ApplySegments();
    close();
}

void CMemMapConfigDialog::OnItemSelectionChanged() {}

void CMemMapConfigDialog::OnTableContentChanged() { _UpdateSaveButton(); }

void CMemMapConfigDialog::OnContextMenuRequested(QPoint pos)
{
    auto* menu = new CPopupMenu(static_cast<QWidget*>(this));
    // The actions belong to the dialog, so deleting the menu leaves them alive.
    menu->addActions(actions());
    CPopupMenu::PrepareMenu();
    // The position comes in coordinates of the viewport, not of the table widget, which also holds
    // the headers.
    CPopupMenu::Exec(menu, tableWidget->viewport()->mapToGlobal(pos));
    delete menu;
}

void CMemMapConfigDialog::OnActionTriggered()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    const QString text = action->text();
    if (text.contains(QLatin1String("Add"))) {
        _AddEmptyRow();
        tableWidget->setCurrentCell(tableWidget->rowCount() - 1, 0);
        tableWidget->setFocus();
    } else if (text.contains(QLatin1String("Clear"))) {
        // Clear and Remove change just the table; the map keeps its segments until _ApplySegments
        // runs.
        tableWidget->setRowCount(0);
    } else if (text.contains(QLatin1String("Remove"))) {
        if (tableWidget->currentRow() >= 0)
            tableWidget->removeRow(tableWidget->currentRow());
    } else if (text.contains(QLatin1String("Import..."))) {
        _ImportFile();
    }
}
