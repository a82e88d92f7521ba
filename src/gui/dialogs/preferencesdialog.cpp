/*
 * Shows a tree of preference pages beside a stack of editors and runs the dialog again when the
 * application font changes. A page number ties the parts together: it is the index into m_Pages,
 * the index in the stacked widget, the value saved between runs and the result of _GetPageId. The
 * constructor fills m_Pages first, then creates the widgets and hands each page its ids, connects
 * signals and reads the saved page, which showEvent selects. Selecting a tree item switches the
 * stack and the title. The destructor saves the page shown, so PREFERENCES_Exec can destroy one
 * dialog and have the next open at the same place.
 */
#include "gui/dialogs/preferencesdialog.h"

#include "foundation/appsettings.h"
#include "foundation/sysvars.h"
#include "gui/dialogs/sysvarseditor.h"
#include "gui/framework/colorbox.h"
#include "gui/framework/colors.h"
#include "gui/framework/fontbox.h"
#include "gui/framework/fonts.h"
#include "gui/framework/guihostif.h"
#include "gui/framework/icons.h"
#include "gui/framework/widgetutil.h"
#include "script/actionregistry.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

const QStringList STATE_GROUPS = {QStringLiteral("AppData"), QStringLiteral("PreferencesDialog")};
// The stored value is a bare page number, so renumbering the pages changes what an already saved
// value selects.
const QString STATE_KEY = QStringLiteral("RecentPageID");

// The tree: top-level text and icon, then its children's texts and icons, in display order.
struct TREE_GROUP
{
    const char* Text;
    const char* Icon;
    QList<QPair<const char*, const char*>> Children;
};

// The child texts double as lookup keys: _GetPageId compares them with the titles in m_Pages. An
// entry without a matching title in its group would appear in the tree but select no page. The
// order here sets only the display, not the page numbers.
const QList<TREE_GROUP>& _TreeGroups()
{
    static const QList<TREE_GROUP> groups = {
        {"General",
         "gear.png",
         {{"Application", "application-frame.png"},
          {"Callstack Window", "window-call-stack.png"},
          {"Callgraph Window", "window-call-graph.png"},
          {"Console Window", "window-console.png"},
          {"Data Graph Window", "window-symbol-trace.png"},
          {"Disassembly Window", "window-disassembly.png"},
          {"Functions Window", "window-functions.png"},
          {"Instruction Trace Window", "window-instruction-trace.png"},
          {"Power Graph Window", "window-power-graph.png"},
          {"Source Viewer", "window-source-files.png"},
          {"Table Windows", "layout-header-3.png"},
          {"Terminal Window", "terminal.png"},
          {"Timeline Window", "window-timeline.png"}}},
        {"Appearance",
         "eye.png",
         {{"Application", "application-frame.png"},
          {"Disassembly Window", "window-disassembly.png"},
          {"Source Viewer", "window-source-files.png"},
          {"Table Windows", "layout-header-3.png"}}},
    };
    return groups;
}

// Tree labels and the titles compared with them both pass through this function, so the lookup in
// _GetPageId also works with translated texts.
QString _Tr(const char* text) { return QCoreApplication::translate("PreferencesDialog", text); }

// The page starts without a parent; the stacked widget takes ownership when it is added. The
// editor stays without ids until _Init passes them in.
QWidget* _MakeEditorPage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(3, 0, 3, 3);
    layout->addWidget(new CSysVarsEditor(page));
    return page;
}

// Creates the same two boxes for each appearance page; what tells the pages apart is the font and
// colour ids that _Init sets.
QWidget* _MakeAppearancePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setSpacing(14);
    auto* frame = new QFrame(page);
    frame->setFrameShape(QFrame::NoFrame);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(8, 11, 4, 11);
    auto* fonts = new CFontBox(frame);
    fonts->setFlat(true);
    fonts->setTitle(_Tr("Fonts"));
    auto* colors = new CColorBox(frame);
    colors->setFlat(true);
    colors->setTitle(_Tr("Colors"));
    inner->addWidget(fonts);
    inner->addWidget(colors);
    layout->addWidget(frame);
    // The stretch takes the spare height, so the boxes stay at the top of the page.
    layout->addStretch(1);
    return page;
}

} // namespace

void Ui_PreferencesDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("PreferencesDialog"));
    dialog->resize(749, 427);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->setWindowIcon(GUI_GetIcon(QStringLiteral("user--pencil.png")));
    dialog->setWindowTitle(_Tr("Preferences"));
    dialogLayout = new QVBoxLayout(dialog);
    dialogLayout->setObjectName(QStringLiteral("dialogLayout"));
    dialogLayout->setSpacing(7);
    dialogLayout->setContentsMargins(9, 10, 9, 7);
    splitter = new QSplitter(Qt::Horizontal, dialog);
    splitter->setObjectName(QStringLiteral("splitter"));

    // A child created with the splitter as parent becomes its next pane. The tree frame must
    // therefore come before frameSettings, as showEvent passes the sizes in that order.
    frameTree = new QFrame(splitter);
    frameTree->setObjectName(QStringLiteral("frameTree"));
    frameTree->setFrameShape(QFrame::StyledPanel);
    frameTree->setFrameShadow(QFrame::Sunken);
    frameTree->setAutoFillBackground(true);
    gridLayout_2 = new QGridLayout(frameTree);
    gridLayout_2->setObjectName(QStringLiteral("gridLayout_2"));
    gridLayout_2->setSpacing(7);
    gridLayout_2->setContentsMargins(3, 3, 3, 3);
    treeWidget = new QTreeWidget(frameTree);
    treeWidget->setObjectName(QStringLiteral("treeWidget"));
    treeWidget->setMinimumWidth(210);
    treeWidget->setAutoFillBackground(true);
    treeWidget->setFrameShape(QFrame::NoFrame);
    treeWidget->setIconSize(QSize(24, 24));
    treeWidget->setTextElideMode(Qt::ElideRight);
    treeWidget->header()->setVisible(false);
    treeWidget->headerItem()->setText(0, _Tr("Preferences"));
    gridLayout_2->addWidget(treeWidget, 0, 0);
    // Each item is appended to its parent on construction and owned by it, so the display order is
    // the order of _TreeGroups.
    for (const TREE_GROUP& group : _TreeGroups()) {
        auto* top = new QTreeWidgetItem(treeWidget, {_Tr(group.Text)});
        top->setIcon(0, GUI_GetIcon(QString::fromLatin1(group.Icon)));
        for (const auto& child : group.Children) {
            auto* item = new QTreeWidgetItem(top, {_Tr(child.first)});
            item->setIcon(0, GUI_GetIcon(QString::fromLatin1(child.second)));
        }
    }

    frameSettings = new QFrame(splitter);
    frameSettings->setObjectName(QStringLiteral("frameSettings"));
    frameSettings->setFrameShape(QFrame::Panel);
    frameSettings->setFrameShadow(QFrame::Sunken);
    verticalLayout_8 = new QVBoxLayout(frameSettings);
    verticalLayout_8->setObjectName(QStringLiteral("verticalLayout_8"));
    verticalLayout_8->setSpacing(0);
    frameTitle = new QFrame(frameSettings);
    frameTitle->setObjectName(QStringLiteral("frameTitle"));
    frameTitle->setFrameShape(QFrame::NoFrame);
    frameTitle->setAutoFillBackground(true);
    horizontalLayout = new QHBoxLayout(frameTitle);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(7);
    horizontalLayout->setContentsMargins(25, 15, 11, 18);
    labelPixmap = new QLabel(frameTitle);
    labelPixmap->setObjectName(QStringLiteral("labelPixmap"));
    labelPixmap->setPixmap(GUI_GetIcon(QStringLiteral("gear.png")).pixmap(16));
    labelPixmap->setMargin(0);
    // The texts of both title labels are only initial ones; _UpdateTitle replaces them when a page
    // is selected.
    labelTitle1 = new QLabel(_Tr("General"), frameTitle);
    labelTitle1->setObjectName(QStringLiteral("labelTitle1"));
    labelSeparator = new QLabel(QStringLiteral("->"), frameTitle);
    labelSeparator->setObjectName(QStringLiteral("labelSeparator"));
    QFont courier = labelSeparator->font();
    courier.setFamily(QStringLiteral("Courier"));
    labelSeparator->setFont(courier);
    labelTitle2 = new QLabel(_Tr("Source Viewer"), frameTitle);
    labelTitle2->setObjectName(QStringLiteral("labelTitle2"));
    labelTitle2->setMargin(0);
    horizontalLayout->addWidget(labelPixmap);
    horizontalLayout->addWidget(labelTitle1);
    horizontalLayout->addWidget(labelSeparator);
    horizontalLayout->addWidget(labelTitle2);
    horizontalLayout->addStretch(1);
    verticalLayout_8->addWidget(frameTitle);
    stackedWidget = new QStackedWidget(frameSettings);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    stackedWidget->setFrameShape(QFrame::NoFrame);
    // Widgets must be added in page number order, since the stack index is used as the page
    // number. Pages 0 and 14 are the group headings and stay blank, 1 to 13 get an editor, and 15
    // to 18 get fonts and colours.
    for (int p = 0; p < CPreferencesDialog::PAGE_COUNT; ++p) {
        if (p == CPreferencesDialog::PAGE_GENERAL || p == CPreferencesDialog::PAGE_APPEARANCE)
            stackedWidget->addWidget(new QWidget);
        else if (p < CPreferencesDialog::PAGE_APPEARANCE)
            stackedWidget->addWidget(_MakeEditorPage());
        else
            stackedWidget->addWidget(_MakeAppearancePage());
    }
    verticalLayout_8->addWidget(stackedWidget);
    dialogLayout->addWidget(splitter);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    dialogLayout->addWidget(buttonBox);
    // Tab leads from the first appearance page to the Close button and on to the tree. The order
    // is set last because the widgets must already exist and share the dialog as their window.
    QWidget::setTabOrder(stackedWidget->widget(CPreferencesDialog::PAGE_APPEARANCE_APPLICATION), buttonBox);
    QWidget::setTabOrder(buttonBox, treeWidget);
}

// _BuildPages must precede _Init, which reads m_Pages for every page number, and _Init must
// precede the rest, which uses the Ui pointers it fills. The restored page is only remembered
// here; showEvent selects it.
CPreferencesDialog::CPreferencesDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    _BuildPages();
    _Init();
    _ConnectSignals();
    Ui.treeWidget->expandAll();
    _RestoreState();
}

// The child widgets are destroyed by the base class after this body, so _SaveState can still read
// the stacked widget.
CPreferencesDialog::~CPreferencesDialog() { _SaveState(); }

void CPreferencesDialog::_BuildPages()
{
    const QList<int> none;
    // The position in this list is the page number, so the entries must agree with the PAGE_
    // constants: Appearance is entry 14, its Application page 15, and there are 19 in all. Adding
    // a page means moving the constants after it. Titles are not unique, as Application occurs at
    // 1 and 15, and an id may be on two pages, as PREF_TIMESTAMP_FORMAT is on 8 and 13.
    m_Pages = {
        {QStringLiteral("General"), none, none, none},
        {QStringLiteral("Application"),
         {PREF_START_WITH_MOST_RECENT_PROJ, PREF_SHOW_PROJECT_WARNINGS_DIALOG, PREF_SHOW_PROGBAR_WHILE_RUNNING,
          PREF_DIALOG_SHOW_DNSA, PREF_RESET_DIALOG_DNSA, PREF_SHOW_TOOLTIPS, PREF_SHOW_SYMBOL_ICONS,
          PREF_HEX_BLOCK_SEPARATOR, PREF_DEC_BLOCK_SEPARATOR, PREF_BIN_BLOCK_SEPARATOR},
         none,
         none},
        {QStringLiteral("Callgraph Window"), {PREF_CG_GROUP_BY_ROOT_FUNCS}, none, none},
        {QStringLiteral("Callstack Window"),
         {PREF_CALLSTACK_LAYOUT, PREF_CALLSTACK_DEPTH_LIMIT, PREF_CALLSTACK_PARAM_NAMES, PREF_CALLSTACK_PARAM_VALUES,
          PREF_CALLSTACK_PARAM_TYPES},
         none,
         none},
        {QStringLiteral("Console Window"), {PREF_SHOW_TIMESTAMPS_CONSOLE}, none, none},
        {QStringLiteral("Data Graph Window"), {PREF_DATA_GRAPH_DATA_LIMIT}, none, none},
        {QStringLiteral("Disassembly Window"),
         {PREF_SHOW_ASM_SOURCE, PREF_SHOW_ASM_LABELS, PREF_SHOW_BP_BAR_ASM, PREF_SHOW_EXEC_COUNTERS_ASM,
          PREF_SHOW_ENCODINGS_ASM},
         none,
         none},
        {QStringLiteral("Functions Window"), {PREF_PREFIX_FUNC_CLASS_NAMES}, none, none},
        {QStringLiteral("Instruction Trace Window"), {PREF_SHOW_ENCODINGS_ITRACE, PREF_TIMESTAMP_FORMAT}, none, none},
        {QStringLiteral("Power Graph Window"), {PREF_MAX_POWER_SAMPLES}, none, none},
        {QStringLiteral("Source Viewer"),
         {PREF_SHOW_BP_BAR_SRC, PREF_SHOW_EXP_IDNICATORS, PREF_SHOW_EXEC_COUNTERS_SRC, PREF_SHOW_ENCODINGS_SRC,
          PREF_LOCK_HEADER_BAR, PREF_INDENT_INLINE_ASSEMBLY, PREF_RESTRICT_SRC_EDIT, PREF_LINE_NUMBER_FREQ,
          PREF_TAB_SPACING},
         none,
         none},
        {QStringLiteral("Table Windows"),
         {PREF_SHOW_CHAR_TEXT, PREF_SHOW_SHORT_TEXT, PREF_SHOW_INT_TEXT, PREF_SHOW_CHAR_PTR_TEXT,
          PREF_SHOW_SHORT_PTR_TEXT, PREF_SHOW_INT_PTR_TEXT, PREF_FILTER_BARS_DISABLED, PREF_MAX_SYMBOL_MEMBERS,
          PREF_RESIZE_COL_ON_EXPAND, PREF_RESIZE_COL_ON_COLLAPSE},
         none,
         none},
        {QStringLiteral("Terminal Window"),
         {PREF_TERMINAL_NO_CONTROL_CHARS, PREF_TERMINAL_CLEAR_ON_RESET, PREF_TERMINAL_DATA_LIMIT,
          PREF_TERMINAL_ZERO_TERM_INPUT, PREF_TERMINAL_ECHO_INPUT, PREF_TERMINAL_EOL_FORMAT},
         none,
         none},
        {QStringLiteral("Timeline Window"), {PREF_TIMESTAMP_FORMAT, PREF_TIMELINE_TOOLTIPS}, none, none},
        {QStringLiteral("Appearance"), none, none, none},
        {QStringLiteral("Application"),
         none,
         {COLOR_SELECTION_HIGHLIGHT, COLOR_SELECTION_HIGHLIGHT_TEXT, COLOR_PC_BACKTRACE, COLOR_LOGGING_ERROR,
          COLOR_LOGGING_SCRIPT, COLOR_LOGGING_USER, COLOR_LOGGING_VANTLE, COLOR_EXEC_PROFILE_GOOD_INSTR,
          COLOR_EXEC_PROFILE_BAD_INSTR},
         {FONT_APP, FONT_APP_MONO}},
        {QStringLiteral("Disassembly Window"),
         none,
         {COLOR_SYNTAX_IMMEDIATE, COLOR_SYNTAX_LABEL, COLOR_SYNTAX_MNEMONIC, COLOR_SYNTAX_REGISTER, COLOR_ASM_BACKG,
          COLOR_ASM_LABEL_BACKG},
         {FONT_ASM_CODE, FONT_EXEC_CNT_ASM}},
        {QStringLiteral("Source Viewer"),
         none,
         {COLOR_SELECTION_SRC_VIEWER, COLOR_CALL_SITE_ACTIVE, COLOR_CALL_SITE_INACTIVE, COLOR_PC_ACTIVE,
          COLOR_PC_INACTIVE, COLOR_SYNTAX_KEYWORD, COLOR_SYNTAX_DIRECTIVE, COLOR_SYNTAX_STRING, COLOR_SYNTAX_COMMENT,
          COLOR_SYNTAX_TEXT},
         {FONT_SRC_CODE, FONT_LINE_NUMBERS, FONT_EXEC_CNT_SRC}},
        {QStringLiteral("Table Windows"),
         none,
         {COLOR_CHANGE_LEVEL_1_BG, COLOR_CHANGE_LEVEL_2_BG, COLOR_CHANGE_LEVEL_3_BG, COLOR_CHANGE_LEVEL_1_FG,
          COLOR_CHANGE_LEVEL_2_FG, COLOR_CHANGE_LEVEL_3_FG, COLOR_TABLE_GRID_LINES, COLOR_PROGRESS_BAR_PROGRESS,
          COLOR_PROGRESS_BAR_REMAINING, COLOR_TABLE_FILTER_MATCH},
         {FONT_ITEM_NAME, FONT_ITEM_VALUE}},
    };
}

void CPreferencesDialog::_Init()
{
    Ui.setupUi(this);
    GUI_InitDialog(this);
    ACTION_LinkWidgetActions(this);
    Ui.treeWidget->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The frame around the tree takes the tree's background.
    QPalette palette = Ui.frameTree->palette();
    const QColor base = Ui.treeWidget->palette().color(QPalette::Base);
    // All three colour groups are set, so the frame keeps matching the tree when the window is
    // inactive or disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, base);
    Ui.frameTree->setPalette(palette);
    // One loop serves all page kinds: findChildren returns an empty list where a page has no
    // widget of that type, so the blank heading pages pass through untouched.
    for (int p = 0; p < PAGE_COUNT; ++p) {
        QWidget* page = Ui.stackedWidget->widget(p);
        for (CSysVarsEditor* editor : page->findChildren<CSysVarsEditor*>()) {
            // The preference column takes the place of the name and description columns, and the
            // value column stretches over the width left.
            editor->setColumnHidden(CSysVarsEditor::COL_NAME, true);
            editor->setColumnHidden(CSysVarsEditor::COL_DESCRIPTION, true);
            editor->setColumnHidden(CSysVarsEditor::COL_PREFERENCE, false);
            editor->horizontalHeader()->setSectionResizeMode(CSysVarsEditor::COL_VALUE, QHeaderView::Stretch);
            editor->horizontalHeader()->setVisible(false);
            editor->SetSysVarIds(m_Pages[p].Preferences);
        }
        for (CFontBox* box : page->findChildren<CFontBox*>())
            box->SetFontIds(m_Pages[p].Fonts);
        for (CColorBox* box : page->findChildren<CColorBox*>())
            box->SetColors(m_Pages[p].Colors);
    }
    // Focus given to the dialog itself goes to the button box; showEvent moves it to the tree when
    // the page has an item there.
    setFocusProxy(Ui.buttonBox);
}

void CPreferencesDialog::_ConnectSignals()
{
    // The dialog filters its own events, so eventFilter sees a font change before the dialog's
    // normal handling does.
    installEventFilter(this);
    connect(Ui.buttonBox, &QDialogButtonBox::accepted, this, &CPreferencesDialog::OnButtonCloseClicked);
    // A standard Close button has the reject role, so this is the signal it emits.
    connect(Ui.buttonBox, &QDialogButtonBox::rejected, this, &CPreferencesDialog::OnButtonCloseClicked);
    connect(Ui.treeWidget, &QTreeWidget::currentItemChanged, this, &CPreferencesDialog::OnCurrentTreeItemChanged);
}

void CPreferencesDialog::_RestoreState()
{
    bool ok = false;
    // An integer -1 read as unsigned becomes 4294967295, and the cast turns it back into -1, so
    // the default is recognised below. Text that is no number clears ok instead.
    const int page = int(AppSettings::GetValue(STATE_GROUPS, STATE_KEY, -1).toUInt(&ok));
    // Only these two cases fall back to the Application page. Other numbers are kept unchecked;
    // one without a tree item, such as 42, is passed over in showEvent.
    m_RecentPage = (!ok || page == -1) ? PAGE_APPLICATION : page;
}

void CPreferencesDialog::_SaveState()
{
    // The stack's index is saved rather than the tree's selection: with a group heading selected,
    // the stack still holds the last real page.
    AppSettings::SetValue(STATE_GROUPS, STATE_KEY, Ui.stackedWidget->currentIndex());
}

// Turns a tree item into its page number, or -1 for null, for a group heading and for a text
// without a matching title. The parent picks the range to search, because both groups have pages
// of the same title: Source Viewer is 10 under General and 17 under Appearance.
int CPreferencesDialog::_GetPageId(const QTreeWidgetItem* item) const
{
    if (!item || !item->parent())
        return -1;
    const QString parent = item->parent()->text(0);
    const QString text = item->text(0);
    const int base = parent == _Tr("General") ? 1 : parent == _Tr("Appearance") ? PAGE_APPEARANCE + 1 : -1;
    if (base < 0)
        return -1;
    // Page numbers follow the page titles, which differ from the tree's order in two places.
    const int last = base == 1 ? PAGE_APPEARANCE : PAGE_COUNT;
    // For General the range is 1 to 13, for Appearance 15 to 18, so 0 and 14 are never returned.
    for (int p = base; p < last; ++p)
        if (_Tr(m_Pages[p].Title.toLatin1().constData()) == text)
            return p;
    return -1;
}

// Walks the whole tree and returns the first item whose page number matches. Pages 0 and 14 give
// null, but -1 gives the General heading, the first item for which _GetPageId returns -1.
QTreeWidgetItem* CPreferencesDialog::_FindTreeItem(int page) const
{
    for (QTreeWidgetItemIterator it(Ui.treeWidget); *it; ++it)
        if (_GetPageId(*it) == page)
            return *it;
    return nullptr;
}

// Takes the widest page title with twelve zeros appended as extra room, measured in the
// application font so that the result follows its size.
int CPreferencesDialog::_GetTreeWidth() const
{
    int width = 0;
    for (const PREFERENCES_PAGE& page : m_Pages)
        width = qMax(width, GUI_GetTextWidth(FONT_APP, page.Title + QStringLiteral("000000000000")));
    return width;
}

void CPreferencesDialog::_UpdateTitle(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // A child item shows as group and page, such as General -> Console Window; an item without a
    // parent shows its own text alone.
    if (item->parent()) {
        Ui.labelTitle1->setText(item->parent()->text(0));
        Ui.labelSeparator->setVisible(true);
        Ui.labelTitle2->setText(item->text(0));
    } else {
        Ui.labelTitle1->setText(item->text(0));
        Ui.labelSeparator->setVisible(false);
        Ui.labelTitle2->clear();
    }
    Ui.labelPixmap->setPixmap(item->icon(0).pixmap(16));
    Ui.labelPixmap->setVisible(false);
}

void CPreferencesDialog::showEvent(QShowEvent* event)
{
    m_bReopen = false;
    // Selecting the item also switches the stack and the title through currentItemChanged. If the
    // remembered page has no item, the selection made before showing stays.
    if (QTreeWidgetItem* item = _FindTreeItem(m_RecentPage)) {
        Ui.treeWidget->setCurrentItem(item);
        Ui.treeWidget->setFocus();
    }
    const int w = _GetTreeWidth();
    // The right pane gets 2.2 times the tree's width. With w = 200 and a line height of 16, the
    // panes ask for 200 and 440 and the dialog becomes 740 by 450.
    const int right = int(2.2 * w);
    resize(w + right + 100, 20 * GUI_GetFontLineHeight(FONT_APP) + 130);
    Ui.splitter->setSizes({w, right});
    // Centring follows the resize because the position depends on the final size.
    GUI_CenterOnParent(this);
    CDialog::showEvent(event);
}

void CPreferencesDialog::OnCurrentTreeItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    const int page = _GetPageId(current);
    // A group heading has no page, so selecting one leaves both the shown page and the title
    // unchanged.
    if (page < 0)
        return;
    Ui.stackedWidget->setCurrentIndex(page);
    _UpdateTitle(current);
}

// Leaves m_bReopen as showEvent set it, false, which ends the loop in PREFERENCES_Exec.
void CPreferencesDialog::OnButtonCloseClicked()
{
    setResult(QDialog::Accepted);
    close();
}

// The dialog's size is worked out from the font only in showEvent, so a new font is handled by
// closing and asking for a new dialog.
void CPreferencesDialog::OnApplicationFontChanged()
{
    m_bReopen = true;
    close();
}

bool CPreferencesDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::ApplicationFontChange)
        OnApplicationFontChanged();
    // Returning false lets the event go on to the dialog itself.
    return false;
}

int PREFERENCES_Exec(QWidget* parent)
{
    int page = CPreferencesDialog::PAGE_APPEARANCE_APPLICATION;
    int result = 0;
    bool reopen = true;
    while (reopen) {
        // The dialog lives for one pass of the loop. It is destroyed, and so saves its page,
        // before the next one is constructed and reads that page; everything needed later must be
        // copied out before the pass ends.
        auto dialog = std::make_unique<CPreferencesDialog>(parent);
        // This is a fallback selection: showEvent replaces it with the saved page if that page has
        // a tree item. The appearance page thus stays selected on the first pass only for a saved
        // number such as 0.
        dialog->Ui.treeWidget->setCurrentItem(dialog->_FindTreeItem(page));
        GUI_ExecDialog(dialog.get());
        result = dialog->result();
        // With a group heading selected this is -1, and the next pass first selects the General
        // heading; showEvent then goes to the page the old dialog saved.
        page = dialog->_GetPageId(dialog->Ui.treeWidget->currentItem());
        reopen = dialog->m_bReopen;
    }
    return result;
}
