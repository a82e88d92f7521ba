// The memory window: form, view buffer, painting, reads and their answers, device events.
#include "gui/memory/memorywindow.h"

#include "gui/memory/memoryservice.h"

#include "device/datacache.h"
#include "device/datamanager.h"
#include "device/device.h"
#include "expr/callframe.h"
#include "foundation/log.h"
#include "foundation/numfmt.h"
#include "foundation/sysvars.h"
#include "foundation/textutil.h"
#include "gui/framework/colors.h"
#include "gui/framework/combobox.h"
#include "gui/framework/dockwindow.h"
#include "gui/framework/fonts.h"
#include "gui/framework/palette.h"
#include "gui/framework/textedit.h"
#include "gui/framework/timer.h"
#include "gui/framework/widgetutil.h"
#include "gui/framework/windowservices.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegion>
#include <QScrollBar>
#include <QShowEvent>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>

namespace {

// Shows a stretch of the 32-bit target address space as items and text, and keeps it current while
// the target runs, steps and halts. Navigation, resizing and device events set the address and
// size of the view buffer and ask for an asynchronous read; the answer is merged into the buffer,
// changed bytes get a level, and the rows concerned are collected for painting. The painter then
// draws from the buffer alone. The set of rows is shared by these steps, and an empty set means
// that everything is drawn.
QList<CMemoryWindow*> g_Instances;
// Turns the text of an address expression into a location. It is shared by the windows, and until
// SetLocResolver has supplied it _EvalAddrText fails for any text.
CMemoryWindow::LOC_RESOLVER g_Resolver;

// One past the last 32-bit address. It needs 64 bits, and so does arithmetic on the end of a range
// that may touch it.
const U64 kTop = 0x100000000ull;

// The Go To label and its field as one tool bar item: a narrow tool bar moves what does not fit into its extension
// menu, which must never take the field and leave its label. The tool bar's least width is that of its first item,
// so the field asks for no more than an address's width there and grows with the window up to its full width;
// the buttons go into the menu only once it is that narrow. A click on the label puts the keys into the field.
class CGoToField : public QWidget
{
public:
    CGoToField(QComboBox* box, QWidget* parent)
        : QWidget(parent)
        , m_Box(box)
    {
        setObjectName(QStringLiteral("goToField"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        m_Label = new QLabel(QStringLiteral(" Go To:  "), this);
        m_Blank = new QLabel(QStringLiteral(" "), this);
        // The box becomes a child of this widget, which is how _SetAddrBoxWidth finds the field
        // again: through the parent of m_AddrBox.
        box->setParent(this);
        layout->addWidget(m_Label);
        layout->addWidget(box, 1);
        layout->addWidget(m_Blank);
        setFocusProxy(box);
        setFocusPolicy(Qt::ClickFocus);
    }
    // The field's width when the tool bar has room for it.
    void SetFullWidth(int width)
    {
        m_FullWidth = width;
        // Tells the surrounding layout that sizeHint has changed; without it the tool bar would
        // keep the old width.
        updateGeometry();
    }
    QSize sizeHint() const override
    {
        QSize size = QWidget::sizeHint();
        size.setWidth(m_Label->sizeHint().width() + qMax(m_FullWidth, m_Box->minimumWidth()) +
                      m_Blank->sizeHint().width());
        return size;
    }

private:
    QComboBox* m_Box;
    QLabel* m_Label = nullptr;
    QLabel* m_Blank = nullptr;
    int m_FullWidth = 0;
};

} // namespace

void CMemoryWindow::SetLocResolver(LOC_RESOLVER resolver) { g_Resolver = std::move(resolver); }

QList<CMemoryWindow*> CMemoryWindow::Instances() { return g_Instances; }

int CMemoryWindow::GetInstanceCount() { return int(g_Instances.size()); }

// Resolves an expression to a 32-bit address and the size the resolver reports. On failure both
// outputs are 0. The first piece of the location decides: a memory location gives its address, a
// register its present content, a constant its value.
bool CMemoryWindow::_EvalAddrText(const QString& text, U64* addr, U32* size)
{
    *addr = 0;
    *size = 0;
    if (text.trimmed().isEmpty() || !g_Resolver)
        return false;
    ELF_SYM_LOC loc{};
    U32 n = 0;
    if (!g_Resolver(text.trimmed(), loc, n) || !ELF_IsLocAvailable(loc))
        return false;
    const ELF_SYM_LOC_PIECE& p = loc.Pieces[0];
    // The offset is added in 32 bits, so a negative one wraps correctly: 0x20000000 with an offset
    // of -4 becomes 0x20000000 + 0xFFFFFFFC, which is cut to 0x1FFFFFFC.
    if (ELF_IsMemLoc(loc)) {
        *addr = p.Kind == ELF_LOC_MEM_OFFSET ? U64(U32(p.Addr + U32(p.Offset))) : U64(p.Addr);
    } else if (ELF_IsRegLoc(loc)) {
        // The register service names registers by the probe's numbering, the call frame by DWARF's.
        U64 v = 0;
        // The register service is asked first, by the text itself; the call frame, asked by
        // register number, is the fallback when there is no service or it does not know the name.
        if (IRegisterService* regs = WINSVC_GetRegisters(); regs && regs->GetRegValue(text.trimmed(), &v))
            *addr = v;
        else {
            const CCallFrame frame = EXPR_GetCallStack()->GetFrame(0, 2);
            if (!frame.GetReg(p.Reg, &v))
                return false;
            *addr = v;
        }
    } else if (ELF_IsConstLoc(loc)) {
        *addr = p.Value;
    } else {
        return false;
    }
    *addr &= 0xFFFFFFFFull;
    *size = n;
    return true;
}

// The order matters. The character width and line height are measured first because _InitWindow
// derives the editor's minimum width from them, and the signals can be connected only after the
// form, the timers and the two boxes exist.
CMemoryWindow::CMemoryWindow(QWidget* parent, Qt::WindowFlags flags)
    : CWindow(parent, parent ? parent->objectName() : QString(), flags)
{
    m_CW = GUI_GetTextWidth(FONT_APP_MONO, QStringLiteral("0"));
    m_LH = GUI_GetFontLineHeight(FONT_APP_MONO);
    ClearSelection();
    _InitForm();
    _InitWindow();
    ConnectSignals();
    _LoadSettings();
    _SetAccessWidth(0);
    m_Changes.clear();
    Repaint();
    UpdateActions();
    _UpdateTitle();
    g_Instances.append(this);
    // The first window brings the command service up. It is already in the list at this point, so
    // a command with index 0 finds it.
    if (g_Instances.size() == 1)
        MEMWIN_RegisterService();
    SetContentVisible(CDevice::Instance()->IsConnected());
}

// The listener and the outstanding reads are dropped first, so that no device event or read answer
// reaches a window being taken down. The window leaves the list before the test for the last one,
// since that test and MEMWIN_UnregisterMapService both look at the list.
CMemoryWindow::~CMemoryWindow()
{
    UnregisterDeviceListener();
    CDeviceDataManager::Instance()->CancelRequests(this);
    _SaveSettings();
    g_Instances.removeAll(this);
    if (g_Instances.isEmpty())
        MEMWIN_UnregisterService();
}

namespace {

// The view's place in the 4 GiB address space: a line moves the slider far less than a pixel, and a scroll bar
// repaints at every value otherwise, which cost more than the line scrolled.
class CAddressScrollBar : public QScrollBar
{
public:
    explicit CAddressScrollBar(QWidget* parent)
        : QScrollBar(Qt::Vertical, parent)
    {}

protected:
    // Passes a value change on only when the slider's rectangle really moves. On a 400 pixel
    // groove one pixel stands for about 10.7 million addresses, so scrolling by a line of 16 bytes
    // usually changes nothing visible. Other kinds of change, such as a new range, go to the base
    // class in any case.
    void sliderChange(SliderChange change) override
    {
        const QRect slider = _SliderRect();
        if (change == SliderValueChange && slider == m_Slider)
            return;
        m_Slider = slider;
        QScrollBar::sliderChange(change);
    }

private:
    QRect _SliderRect() const
    {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    }

    // The slider's rectangle at the last change passed to the base class, kept for the comparison
    // with the next one.
    QRect m_Slider;
};

} // namespace

// ---------------------------------------------------------------- form

void CMemoryWindow::_InitForm()
{
    resize(454, 268);
    setWindowTitle(QStringLiteral("MemoryWindow"));
    setDockOptions(QMainWindow::AllowNestedDocks);
    auto act = [this](const char* name, const char* text, const char* tip, const char* status, const char* key,
                      bool checkable, const char* icon) {
        // A null status text falls back to the tool tip, which is why many of the calls below pass
        // nullptr for it.
        return GUI_MakeAction(this, name, QString::fromLatin1(text), QString::fromLatin1(tip),
                              QString::fromLatin1(status ? status : tip), QString::fromLatin1(key), checkable, icon);
    };
    actionMemoryView1ByteItems = act("actionMemoryView1ByteItems", "Display &1 Byte Items", "Display 1 Byte Items",
                                     nullptr, "Ctrl+1", true, "notification-counter.png");
    actionMemoryView2ByteItems = act("actionMemoryView2ByteItems", "Display &2 Byte Items", "Display 2 Byte Items",
                                     nullptr, "Ctrl+2", true, "notification-counter-02.png");
    actionMemoryView4ByteItems = act("actionMemoryView4ByteItems", "Display &4 Byte Items", "Display 4 Byte Items",
                                     nullptr, "Ctrl+3", true, "notification-counter-04.png");
    actionMemoryAccess1ByteItems = act("actionMemoryAccess1ByteItems", "&Access 1 Byte Items", "Access 1 Byte Items",
                                       nullptr, "", true, "notification-counter-blue.png");
    actionMemoryAccess2ByteItems = act("actionMemoryAccess2ByteItems", "&Access 2 Byte Items", "Access 2 Byte Items",
                                       nullptr, "", true, "notification-counter-02-blue.png");
    actionMemoryAccess4ByteItems = act("actionMemoryAccess4ByteItems", "&Access 4 Byte Items", "Access 4 Byte Items",
                                       nullptr, "", true, "notification-counter-04-blue.png");
    actionMemoryFill =
        act("actionMemoryFill", "&Fill", "Fill Memory Area", nullptr, "Ctrl+I", false, "document--pencil.png");
    actionMemoryLoad =
        act("actionMemoryLoad", "&Load", "Load Memory Data from File", nullptr, "", false, "drive-upload.png");
    actionMemorySave =
        act("actionMemorySave", "Sa&ve", "Save Memory Data to File", nullptr, "", false, "drive-download.png");
    actionMemoryGotoAddress =
        act("actionMemoryGotoAddress", "&Go To...", "Go To Memory Location", nullptr, "Ctrl+G", false, "go-to.png");
    actionMemoryAutoRefresh = act("actionMemoryAutoRefresh", "Periodic &Refresh...", "Set Auto Refresh Interval",
                                  nullptr, "Ctrl+R", false, "clock-select.png");
    actionMemoryShowToolbar = act("actionMemoryShowToolbar", "&Toolbar", "Show/Hide Toolbar",
                                  "Toggles the Memory Window Toolbar", "", true, "ui-toolbar.png");
    actionMemoryCopy = act("actionMemoryCopy", "&Copy", "Copy", nullptr, "Ctrl+C", false, nullptr);
    actionMemoryPaste = act("actionMemoryPaste", "&Paste", "Paste", nullptr, "Ctrl+V", false, nullptr);
    actionMemoryCopyText = act("actionMemoryCopyText", "Cop&y Text", "Copy Text", "Copy As Text", "", false, nullptr);
    actionMemoryCopyHex = act("actionMemoryCopyHex", "Copy &Hex", "Copy Hex", nullptr, "", false, nullptr);
    actionMemoryCopyBinary =
        act("actionMemoryCopyBinary", "Copy &Binary", "Copy Binary", "Copy Raw Binary Data", "", false, nullptr);
    actionMemoryCopyIntList = act("actionMemoryCopyIntList", "Copy Hex As C &Initializer", "Copy Hex as C &Initializer",
                                  "Copy As C Initializer", "", false, nullptr);
    actionMemoryGoBack =
        act("actionMemoryGoBack", "Go &Back", "Return to previous address", nullptr, "Alt+Left", false, "go-back.png");
    // Limits Alt+Left to the time when the focus is in this window or one of its children, so that
    // several memory windows do not compete for the key.
    actionMemoryGoBack->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    actionMemoryView1ByteItems->setChecked(true);
    actionMemoryAccess1ByteItems->setChecked(true);
    actionMemoryShowToolbar->setChecked(true);

    centralwidget = new QWidget(this);
    centralwidget->setObjectName(QStringLiteral("centralwidget"));
    auto* layout = new QHBoxLayout(centralwidget);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    textEditor = new CTextEdit(centralwidget);
    textEditor->setObjectName(QStringLiteral("textEditor"));
    textEditor->viewport()->setCursor(Qt::IBeamCursor);
    textEditor->setFocusPolicy(Qt::StrongFocus);
    textEditor->setAutoFillBackground(false);
    textEditor->setFrameShape(QFrame::Box);
    textEditor->setFrameShadow(QFrame::Sunken);
    // The editor's own scroll bars stay off because its document does not hold the memory. The
    // position in the address space is carried by the separate scrollBar beside it.
    textEditor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textEditor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    textEditor->setUndoRedoEnabled(false);
    textEditor->setLineWrapMode(QTextEdit::NoWrap);
    textEditor->setAcceptRichText(false);
    // Takes selecting and editing text away from the editor; the cursor and the selection are kept
    // by this class as addresses.
    textEditor->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(textEditor);
    scrollBar = new CAddressScrollBar(centralwidget);
    scrollBar->setObjectName(QStringLiteral("scrollBar"));
    layout->addWidget(scrollBar);
    setCentralWidget(centralwidget);
    toolBar = new QToolBar(this);
    toolBar->setObjectName(QStringLiteral("toolBar"));
    toolBar->setWindowTitle(QStringLiteral("toolBar"));
    toolBar->setMaximumHeight(24);
    toolBar->setFocusPolicy(Qt::TabFocus);
    toolBar->setAutoFillBackground(true);
    toolBar->setMovable(false);
    toolBar->setIconSize(QSize(16, 16));
    addToolBar(Qt::TopToolBarArea, toolBar);
    toolBar->addAction(actionMemoryGoBack);
    toolBar->addSeparator();
    for (QAction* a : {actionMemoryView1ByteItems, actionMemoryView2ByteItems, actionMemoryView4ByteItems,
                       actionMemoryAccess1ByteItems, actionMemoryAccess2ByteItems, actionMemoryAccess4ByteItems,
                       actionMemoryFill, actionMemoryLoad, actionMemorySave})
        toolBar->addAction(a);
}

void CMemoryWindow::_InitWindow()
{
    if (parentWidget())
        setObjectName(parentWidget()->objectName());
    // Focus given to the window lands in the viewport, the widget whose focus OnPaint checks to
    // choose the selection colours.
    setFocusProxy(textEditor->viewport());
    setContextMenuPolicy(Qt::CustomContextMenu);
    SetFlag(WINDOW_FLAG_CLEAR_ON_HIDE | WINDOW_FLAG_CLEAR_ON_DISCONNECT | WINDOW_FLAG_ACCEPT_DROPS, true);
    _SetEditorMinimumWidth();
    textEditor->setFont(GUI_GetFont(FONT_APP_MONO));
    // Qt no longer clears the background before a paint event, so rows left out of a partial
    // repaint keep their pixels. In return OnPaint must fill every area it is responsible for,
    // including the strip below the last row.
    textEditor->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    textEditor->document()->setDocumentMargin(m_Margin);
    actionMemoryShowToolbar->setChecked(false);
    // A scroll bar value is a signed int, too small for a 32-bit address, so the range is centred
    // on 0 and a value stands for the address minus 2147483647. Address 0x80000000 has the value
    // 1.
    scrollBar->setRange(-2147483647, 2147483647);
    m_Overlay = new CEditOverlay(textEditor);
    addActions({actionMemoryGotoAddress, actionMemoryView1ByteItems, actionMemoryView2ByteItems,
                actionMemoryView4ByteItems, actionMemoryAccess1ByteItems, actionMemoryAccess2ByteItems,
                actionMemoryAccess4ByteItems, actionMemoryFill, actionMemorySave, actionMemoryLoad,
                actionMemoryAutoRefresh, actionMemoryShowToolbar, actionMemoryCopy, actionMemoryPaste,
                actionMemoryCopyText, actionMemoryCopyHex, actionMemoryCopyBinary, actionMemoryCopyIntList,
                actionMemoryGoBack});
    m_AutoRefreshTimer = new CTimer(this);
    m_AutoRefreshTimer->setInterval(0);
    m_AutoScrollTimer = new CTimer(this);
    m_AutoScrollTimer->setInterval(20);
    m_EditUpdateTimer = new CTimer(this);
    m_EditUpdateTimer->setSingleShot(true);
    m_EditUpdateTimer->setInterval(500);
    // Gathers the many size changes of one drag: OnSizeChanged restarts this timer each time, and
    // the view is updated once 100 ms have passed without another.
    m_UpdateTimer = new CTimer(this);
    m_UpdateTimer->setSingleShot(true);
    m_UpdateTimer->setInterval(100);
    // While this timer runs _RequestMemory sends nothing, which holds reads back during quick
    // scrolling.
    m_ScrollDelayTimer = new CTimer(this);
    m_ScrollDelayTimer->setSingleShot(true);
    m_ScrollDelayTimer->setInterval(100);
    m_TitleTimer = new CTimer(this);
    m_TitleTimer->setSingleShot(true);
    m_TitleTimer->setInterval(100);
    connect(m_TitleTimer, &QTimer::timeout, this, [this] { _UpdateTitle(); });
    // The tool bar must already hold its actions here, because the address field is inserted
    // before the first of them. The tab order comes last, as it runs from the address box to the
    // refresh box and needs both.
    _CreateAddrBox();
    _CreateRefreshBox();
    _SetToolbarTabOrder();
    toolBar->setFocusProxy(m_AddrBox);
    toolBar->hide();
    OnFlagChanged(WINDOW_FLAG_ACCEPT_DROPS, true);
}

void CMemoryWindow::_CreateAddrBox()
{
    m_AddrBox = new CComboBox(toolBar);
    m_AddrBox->setObjectName(QStringLiteral("addrBox"));
    m_AddrBox->setEditable(true);
    m_AddrBox->setFrame(false);
    // Typed text is not added to the list by the box itself when Enter is pressed; what the list
    // holds is left to the code.
    m_AddrBox->setInsertPolicy(QComboBox::NoInsert);
    m_AddrBox->setMinimumContentsLength(7);
    // Completion tells upper from lower case, so symbols that differ only in case are not mixed
    // up.
    if (m_AddrBox->completer())
        m_AddrBox->completer()->setCaseSensitivity(Qt::CaseSensitive);
    const QList<QAction*> actions = toolBar->actions();
    // Puts the field in front of the Go Back button. With an empty tool bar there would be no
    // field, and _SetAddrBoxWidth would then set the minimum width alone.
    if (!actions.isEmpty())
        toolBar->insertWidget(actions.first(), new CGoToField(m_AddrBox, toolBar));
    _SetAddrBoxWidth();
}

void CMemoryWindow::_CreateRefreshBox()
{
    m_RefreshBox = new CComboBox(toolBar);
    m_RefreshBox->setObjectName(QStringLiteral("refreshBox"));
    m_RefreshBox->setEditable(false);
    m_RefreshBox->setFrame(false);
    for (const char* t : {"100 ms", "200 ms", "500 ms", "1 s", "2 s", "5 s", "off"})
        m_RefreshBox->addItem(QLatin1Char(' ') + QLatin1String(t));
    // The last entry has to stay "off": _SwitchOffAutoRefresh selects it by position too. It is
    // chosen before the signals are connected, so this does not run OnRefreshRateChanged.
    m_RefreshBox->setCurrentIndex(m_RefreshBox->count() - 1);
    toolBar->addWidget(new QLabel(QStringLiteral(" Periodic Refresh: "), toolBar));
    toolBar->addWidget(m_RefreshBox);
}

// Chains the tool buttons in their order on the tool bar, beginning after the address box and
// ending at the refresh box. Labels and the Go To field are passed over; the field's box is
// already the start of the chain.
void CMemoryWindow::_SetToolbarTabOrder()
{
    QWidget* prev = m_AddrBox;
    for (QAction* a : toolBar->actions()) {
        QWidget* w = toolBar->widgetForAction(a);
        if (!w || w == m_AddrBox->parentWidget() || w == m_RefreshBox || qobject_cast<QLabel*>(w))
            continue;
        w->setFocusPolicy(Qt::TabFocus);
        setTabOrder(prev, w);
        prev = w;
    }
    setTabOrder(prev, m_RefreshBox);
}

// The lines are laid out in the viewport: at its narrowest (a dock squeezed by its neighbours) it still holds the
// 25 digit widths of a line of one item, the frame comes on top.
void CMemoryWindow::_SetEditorMinimumWidth()
{
    // With digits 8 pixels wide and a frame of 1 pixel this gives 25 * 8 + 2 = 202 pixels. The
    // lower limit of 1 covers a character width that could not be measured.
    textEditor->setMinimumWidth(25 * qMax(m_CW, 1) + 2 * textEditor->frameWidth());
}

// One and a half font heights, but at least 23 pixels: a height of 18 gives 27, a height of 15
// gives 22 and is raised to 23.
void CMemoryWindow::_SetToolbarHeight() { toolBar->setFixedHeight(qMax(23, int(1.5 * fontMetrics().height()))); }

// Sets two widths from the current font: the minimum, which the style computes around the ten
// characters of a full address including frame and arrow, and the preferred width of 24 digits,
// which the surrounding field reports to the tool bar.
void CMemoryWindow::_SetAddrBoxWidth()
{
    const QFontMetrics fm = m_AddrBox->fontMetrics();
    QStyleOptionComboBox opt;
    opt.initFrom(m_AddrBox);
    opt.editable = true;
    opt.frame = m_AddrBox->hasFrame();
    const QSize address(fm.horizontalAdvance(QStringLiteral("0x00000000")), fm.height());
    m_AddrBox->setMinimumWidth(
        m_AddrBox->style()->sizeFromContents(QStyle::CT_ComboBox, &opt, address, m_AddrBox).width());
    // CGoToField has no Q_OBJECT macro, so qobject_cast cannot identify it; dynamic_cast gives
    // null if the box has another parent.
    if (auto* field = dynamic_cast<CGoToField*>(m_AddrBox->parentWidget()))
        field->SetFullWidth(24 * fm.horizontalAdvance(QLatin1Char('0')));
}

// SIGNAL and SLOT are strings matched at run time. Renaming a slot or changing its parameters
// still compiles, but the connection is then lost, so the names here must be changed along with
// it.
void CMemoryWindow::ConnectSignals()
{
    Connect(scrollBar, SIGNAL(actionTriggered(int)), this, SLOT(OnScrollbarActionTriggered(int)));
    Connect(m_AddrBox->lineEdit(), SIGNAL(returnPressed()), this, SLOT(OnAddrBoxEditingFinished()));
    Connect(m_AddrBox, SIGNAL(activated(int)), this, SLOT(OnAddrBoxEditingFinished()));
    m_AddrBox->lineEdit()->installEventFilter(this);
    // The extension button is found by the object name Qt gives it internally. If a Qt version has
    // no child of that name, the connection is simply not made.
    if (QWidget* ext = toolBar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
        Connect(ext, SIGNAL(clicked()), this, SLOT(OnToolbarChevronClicked()));
    Connect(m_RefreshBox, SIGNAL(currentIndexChanged(int)), this, SLOT(OnRefreshRateChanged()));
    Connect(m_AutoRefreshTimer, SIGNAL(timeout()), this, SLOT(OnAutoUpdateTimerTimeout()));
    Connect(m_EditUpdateTimer, SIGNAL(timeout()), this, SLOT(OnEditUpdateTimerTimeout()));
    Connect(m_UpdateTimer, SIGNAL(timeout()), this, SLOT(OnUpdateTimerTimeout()));
    Connect(m_ScrollDelayTimer, SIGNAL(timeout()), this, SLOT(OnScrollActionDelayTimeout()));
    Connect(m_AutoScrollTimer, SIGNAL(timeout()), this, SLOT(OnAutoScrollSelectionTimerTimeout()));
    for (QAction* a : {actionMemoryView1ByteItems, actionMemoryView2ByteItems, actionMemoryView4ByteItems})
        Connect(a, SIGNAL(triggered()), this, SLOT(OnActionViewFormatTriggered()));
    for (QAction* a : {actionMemoryAccess1ByteItems, actionMemoryAccess2ByteItems, actionMemoryAccess4ByteItems})
        Connect(a, SIGNAL(triggered()), this, SLOT(OnActionAccessWidthTriggered()));
    Connect(actionMemoryGotoAddress, SIGNAL(triggered()), this, SLOT(OnActionGotoAddressTriggered()));
    Connect(actionMemoryFill, SIGNAL(triggered()), this, SLOT(OnActionFillTriggered()));
    Connect(actionMemoryLoad, SIGNAL(triggered()), this, SLOT(OnActionLoadTriggered()));
    Connect(actionMemorySave, SIGNAL(triggered()), this, SLOT(OnActionSaveTriggered()));
    Connect(actionMemoryAutoRefresh, SIGNAL(triggered()), this, SLOT(OnActionAutoRefreshTriggered()));
    Connect(actionMemoryShowToolbar, SIGNAL(triggered()), this, SLOT(OnActionShowToolbarTriggered()));
    Connect(actionMemoryCopy, SIGNAL(triggered()), this, SLOT(OnActionCopyTriggered()));
    Connect(actionMemoryPaste, SIGNAL(triggered()), this, SLOT(OnActionPasteTriggered()));
    Connect(actionMemoryCopyText, SIGNAL(triggered()), this, SLOT(OnActionCopyTextTriggered()));
    Connect(actionMemoryCopyHex, SIGNAL(triggered()), this, SLOT(OnActionCopyHexTriggered()));
    Connect(actionMemoryCopyBinary, SIGNAL(triggered()), this, SLOT(OnActionCopyBinaryTriggered()));
    Connect(actionMemoryCopyIntList, SIGNAL(triggered()), this, SLOT(OnActionCopyIntListTriggered()));
    Connect(actionMemoryGoBack, SIGNAL(triggered()), this, SLOT(OnActionGoBackTriggered()));
    Connect(m_Overlay, SIGNAL(Closed()), this, SLOT(OnItemEditingFinished()));
    Connect(this, SIGNAL(customContextMenuRequested(QPoint)), this, SLOT(OnContextMenuRequested(QPoint)));
    for (QObject* o : std::initializer_list<QObject*>{textEditor->viewport(), textEditor, m_AddrBox, m_RefreshBox})
        o->installEventFilter(this);
}

// ---------------------------------------------------------------- geometry

MEMVIEW_GEOM CMemoryWindow::GetGeom() const
{
    MEMVIEW_GEOM g;
    // Without a buffer the geometry starts at the intended view address, so rows and columns can
    // still be worked out before the first answer arrives.
    g.BufStart = m_Buf.pData ? m_Buf.Addr : m_ViewStart;
    g.Bpl = GetBytesPerLine();
    g.ItemSize = m_ItemSize;
    g.BigEndian = m_BigEndian;
    return g;
}

// Derives the line length from the characters that fit the viewport: 600 pixels at 8 per character
// are 75 characters, and MEMVIEW_GetBytesPerLine turns them into bytes for the item size. The
// result is 0 without a character width, so callers must test it before dividing.
U32 CMemoryWindow::GetBytesPerLine() const
{
    if (m_CW <= 0)
        return 0;
    const U32 chars = U32(U16(textEditor->viewport()->width() / m_CW));
    return MEMVIEW_GetBytesPerLine(chars, m_ItemSize);
}

// Counts one line more than fits completely, to cover a last row that is cut off: 205 pixels at 16
// per line give 12 + 1 = 13. A hidden window has 0 lines and therefore 0 visible bytes, which
// keeps it from building a buffer.
U32 CMemoryWindow::GetVisibleLineCount() const
{
    if (m_LH <= 0 || !const_cast<CMemoryWindow*>(this)->IsVisible())
        return 0;
    return U32(textEditor->viewport()->height() / m_LH + 1);
}

U32 CMemoryWindow::GetVisibleByteCount() const { return GetBytesPerLine() * GetVisibleLineCount(); }

// The end is exclusive and limited to 4 GiB. A buffer of 0x20 bytes at 0xFFFFFFF0 ends at
// 0x100000000, a value that 32 bits cannot hold, so comparisons with it must stay in 64 bits.
U64 CMemoryWindow::_BufEnd() const { return std::min<U64>(U64(m_Buf.Addr) + m_Buf.NumBytes, kTop); }

QString CMemoryWindow::GetLineText(int row) const
{
    const MEMVIEW_GEOM g = GetGeom();
    return MEMVIEW_FormatLine(g, m_Buf, U64(g.BufStart) + U64(row) * g.Bpl);
}

// ---------------------------------------------------------------- CWindow operations

void CMemoryWindow::Clear()
{
    // Drops the bytes but keeps the view address, the cursor and the history, so a later Update
    // shows the same place again.
    m_Buf.Free();
    m_ResumeSnapshot.Free();
    emit ContentChanged();
    _UpdateTitle();
}

void CMemoryWindow::OnProjectFileClosed(QString path)
{
    CWindow::OnProjectFileClosed(path);
    // The address, its history and the changes belong to the project closed: the next one's user file gives
    // its own address, or the window starts at 0 as a new one does.
    m_HistAddrs.clear();
    m_HistCursors.clear();
    m_Changes.clear();
    m_LastInput = QStringLiteral("0");
    m_SelLength = 0;
    Clear();
    // Goes to 0 without a history entry; otherwise the address of the closed project would be the
    // first one to go back to.
    _GoToAddress(0, true, false);
    _UpdateTitle();
}

// Emptying the set asks for everything: OnPaint reads an empty set as a full repaint and a filled
// one as a list of the rows to draw.
void CMemoryWindow::Repaint()
{
    m_RowsToRepaint.clear();
    textEditor->viewport()->update();
}

void CMemoryWindow::DropCachedMemory()
{
    // No read is started here. The view is blank until the next update or jump brings new bytes.
    m_Buf.Free();
    Repaint();
}

// Brings the buffer in line with the window and reads it again. The address passed in is not used;
// m_ViewStart decides. A hidden or disconnected window does nothing, and a disabled one repaints
// what it has without a read.
void CMemoryWindow::Update(U32)
{
    CDevice* dev = CDevice::Instance();
    if (!IsVisible() || !dev->IsConnected())
        return;
    if (!IsEnabled()) {
        textEditor->viewport()->update();
        return;
    }
    // A buffer already at the right address is at most resized, which keeps the cursor. A missing
    // or misplaced one is set up by _GoToAddress, which also moves the cursor to the first item.
    if (m_Buf.pData && m_ViewStart == m_Buf.Addr) {
        if (m_Buf.NumBytes != GetVisibleByteCount())
            _ResizeToVisible();
    } else {
        _GoToAddress(m_ViewStart, true, false);
    }
    _RequestView();
}

void CMemoryWindow::SetFont(int id, QFont& font)
{
    if (id != FONT_APP_MONO)
        return;
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | 0x0400));
    // Both measures are renewed before anything is laid out, since the line length, the row count
    // and the columns depend on them. The closing Update then fits the buffer to the new number of
    // visible bytes.
    m_LH = GUI_GetFontLineHeight(FONT_APP_MONO);
    m_CW = GUI_GetTextWidth(FONT_APP_MONO, QStringLiteral("0"));
    _SetEditorMinimumWidth();
    textEditor->setFont(font);
    m_Overlay->setFont(GUI_GetFont(FONT_APP));
    _SetToolbarHeight();
    Update(m_ViewStart);
}

void CMemoryWindow::SetPreference(int, I64)
{
    Repaint();
    _UpdateTitle();
}

void CMemoryWindow::SetEnabled(bool enabled)
{
    textEditor->setEnabled(enabled);
    scrollBar->setEnabled(enabled);
    toolBar->setEnabled(enabled);
    CWindow::SetEnabled(enabled);
}

void CMemoryWindow::SetActive(bool active)
{
    // An inactive window is disabled as well: jumps are merely noted in m_ViewStart and read
    // answers are ignored until it is active again.
    SetEnabled(active);
    CWindow::SetActive(active);
}

void CMemoryWindow::SetName(QString name)
{
    CWindow::SetName(name);
    _UpdateTitle();
}

void CMemoryWindow::CancelOperation()
{
    QWidget* f = focusWidget();
    // Escape in the tool bar returns the focus to the view. The line edit is tested separately
    // because it is a child of the box and not a combo box itself.
    if (f && (qobject_cast<QToolButton*>(f) || qobject_cast<QComboBox*>(f) || f == m_AddrBox->lineEdit()))
        textEditor->viewport()->setFocus();
    ClearSelection();
    Repaint();
}

QString CMemoryWindow::GetDisplayName()
{
    const U32 start = m_Buf.Addr ? m_Buf.Addr : m_ViewStart;
    return GetName() + QStringLiteral(" @ ") + TextUtil::FormatHex(start, 0, false, true);
}

QPoint CMemoryWindow::GetContextMenuPos(QContextMenuEvent* event)
{
    // A right click opens the menu at the pointer. From the keyboard there is no useful pointer
    // position, so the menu opens near the cursor's cell, in the text or the item column depending
    // on where the cursor is.
    if (event && event->reason() == QContextMenuEvent::Mouse)
        return mapFromGlobal(event->globalPos());
    const MEMVIEW_GEOM g = GetGeom();
    const int row = g.Bpl ? int((m_Cursor - g.BufStart) / g.Bpl) : 0;
    const int col =
        m_CursorInText ? MEMVIEW_GetTextColumn(g, m_Cursor) : MEMVIEW_GetItemColumn(g, m_Cursor, m_CursorNibble);
    const int x = col * m_CW + m_Margin;
    return QPoint(x + m_CW - 1, m_LH * (row + 3) - 1);
}

bool CMemoryWindow::IsMatched(QString name)
{
    // The general name "Memory" matches a window whose name contains the current number of
    // windows: with two open, the one with a 2 in its name.
    if (name == QLatin1String("Memory"))
        return GetName().contains(QString::number(GetInstanceCount()));
    return CWindow::IsMatched(name);
}

// Empty means that there is no target connection; a connected window without a buffer does not
// count as empty.
bool CMemoryWindow::IsEmpty() { return !IsTargetConnected(); }

bool CMemoryWindow::IsEscapeKeyOpActive()
{
    QWidget* f = focusWidget();
    return m_SelLength > 0 || (f && (qobject_cast<QToolButton*>(f) || qobject_cast<QComboBox*>(f)));
}

bool CMemoryWindow::IsBackgrMemAccRequired() { return m_RefreshPeriod > 0; }

void CMemoryWindow::SetContentVisible(bool visible)
{
    // The tool bar appears only if the user has switched it on as well. The checked action
    // remembers that choice while the content is hidden.
    toolBar->setVisible(visible && actionMemoryShowToolbar->isChecked());
    centralwidget->setVisible(visible);
}

void CMemoryWindow::UpdateActions()
{
    CWindow::UpdateActions();
    if (!toolBar)
        return;
    toolBar->setEnabled(!IsEmpty() && IsEnabled());
    actionMemoryCopy->setEnabled(true);
    actionMemoryGoBack->setEnabled(!m_HistAddrs.isEmpty());
    _UpdateShowActions();
}

void CMemoryWindow::OnSizeChanged(int, int)
{
    // An open item editor would stay at its old position while the items move, so it is closed at
    // once. The new read waits for m_UpdateTimer.
    _ResetOverlay();
    if (m_Buf.pData)
        m_UpdateTimer->start();
    _SetAddrBoxWidth();
}

void CMemoryWindow::OnFlagChanged(WINDOW_FLAGS flags, bool on)
{
    if (flags & WINDOW_FLAG_ACCEPT_DROPS) {
        // Drops are set on the viewport too, because drag events go to the widget under the
        // pointer.
        textEditor->setAcceptDrops(on);
        textEditor->viewport()->setAcceptDrops(on);
        setAcceptDrops(on);
    }
}

void CMemoryWindow::OnActivationChanged(bool) { _UpdateTitle(); }

void CMemoryWindow::OnUpdateTimerTimeout() { Update(m_ViewStart); }

void CMemoryWindow::_UpdateTitle()
{
    QString title = GetName();
    if (m_Zone.isEmpty()) {
        const U32 start = m_Buf.Addr ? m_Buf.Addr : m_ViewStart;
        title += QStringLiteral(" @ ") + TextUtil::FormatHex(start, 0, false, true);
    }
    // The period is held in milliseconds and is multiplied by 1000 for FormatDuration, so 500 ms
    // is passed as 500000.
    if (m_AutoRefreshTimer && m_AutoRefreshTimer->isActive())
        title +=
            QStringLiteral(", ") + TextUtil::FormatDuration(U64(m_RefreshPeriod) * 1000) + QStringLiteral(" refresh");
    if (!m_Zone.isEmpty())
        title += QStringLiteral(", Memory Zone: ") + m_Zone;
    // Setting a title is costly, so an unchanged one ends here. A caller that needs it set
    // regardless clears m_Title first, as OnDeviceDisconnectDone does.
    if (title == m_Title)
        return;
    m_Title = title;
    SetWindowTitle(title);
    if (CDockWindow* dock = GetDock()) {
        dock->setWindowTitle(title);
        // Only the frame's title bar shows the title: repainting the whole frame would redraw the view, its tool
        // bar and scroll bar at every line scrolled.
        QRegion bar(dock->rect());
        if (dock->widget())
            bar -= dock->widget()->geometry();
        dock->update(bar);
    }
}

// ---------------------------------------------------------------- painting

bool CMemoryWindow::_SelectionOnRow(int row, U32* s, U32* u) const
{
    if (m_SelLength == 0)
        return false;
    const MEMVIEW_GEOM g = GetGeom();
    // The anchor lies behind the end when the selection was made backwards, so the two are sorted.
    // Both are selected themselves, that is, the range is inclusive.
    const U64 lo = std::min(m_SelAnchor, m_SelEnd);
    const U64 hi = std::max(m_SelAnchor, m_SelEnd);
    // The outputs are the unselected bytes at the left and right of the row. For a row of 16 bytes
    // at 0x1000 and the selection 0x1004 to 0x1009, s is 4 and u is 0x100F - 0x1009 = 6, which
    // leaves 6 selected bytes.
    const U64 line = U64(g.BufStart) + U64(row) * g.Bpl;
    const U64 lineEnd = line + g.Bpl - 1;
    if (hi < line || lo > lineEnd)
        return false;
    *s = lo > line ? U32(lo - line) : 0;
    *u = hi < lineEnd ? U32(lineEnd - hi) : 0;
    return true;
}

bool CMemoryWindow::OnPaint(QWidget* widget)
{
    if (widget != textEditor->viewport())
        return false;
    QPainter p(widget);
    const U32 visible = GetVisibleByteCount();
    // Without lines, bytes or a connection the viewport is filled with the background; Qt does not
    // clear it for us.
    if (!visible || !m_Buf.pData || !CDevice::Instance()->IsConnected()) {
        p.fillRect(widget->rect(), GUI_GetBaseColor());
        return true;
    }
    p.setFont(textEditor->font());
    m_Glyphs.Update(p, widget->logicalDpiY());
    const bool focus = textEditor->viewport()->hasFocus() || textEditor->hasFocus();
    const int lines = int(GetVisibleLineCount());
    // A partial repaint needs the rest of the viewport to keep its pixels, which Qt only guarantees when
    // the paint request came from us; a system repaint (expose, resize) asks for everything.
    const bool all = m_RowsToRepaint.isEmpty();
    // The region serves one paint and is then reset, so that a later paint without one covers the
    // whole viewport. It matters only for a full repaint; with rows listed, the list alone
    // decides.
    const QRegion region = m_PaintRegion.isEmpty() ? QRegion(widget->rect()) : m_PaintRegion;
    m_PaintRegion = QRegion();
    for (int r = 0; r < lines; ++r)
        if (all ? region.intersects(QRect(0, r * m_LH, widget->width(), m_LH)) : m_RowsToRepaint.contains(r))
            _DrawRow(p, r, focus);
    // Below the last row.
    if (lines * m_LH < widget->height())
        p.fillRect(QRect(0, lines * m_LH, widget->width(), widget->height() - lines * m_LH), GUI_GetBaseColor());
    // Levels of 4 and more have been drawn in normal colours for the last time.
    for (auto it = m_Changes.begin(); it != m_Changes.end();)
        it = it.value() >= 4 ? m_Changes.erase(it) : std::next(it);
    m_RowsToRepaint.clear();
    // Shortens the range by the bytes on view, since the value stands for the first address shown
    // and not for the last.
    scrollBar->setMaximum(int(2147483647 - qint64(visible)));
    return true;
}

// Draws in layers, and later ones cover earlier ones: background, selection, text, change colours,
// cursor and, for a disabled editor, a pale veil. Changing the order would, for example, hide the
// cursor under a change colour.
void CMemoryWindow::_DrawRow(QPainter& p, int r, bool focus)
{
    const MEMVIEW_GEOM g = GetGeom();
    const QWidget* vp = textEditor->viewport();
    const QRect rowRect(0, r * m_LH, vp->width(), m_LH);
    p.fillRect(rowRect, GUI_GetBaseColor());
    const int T = MEMVIEW_GetTextColumnStart(g);
    const int A = MEMVIEW_GetItemAreaWidth(g.Bpl, g.ItemSize);
    const U32 n = g.ItemSize;
    auto cell = [&](int col, int width) { return QRect(col * m_CW + m_Margin, r * m_LH, width * m_CW, m_LH); };
    QList<QRect> selRects;
    U32 s = 0, u = 0;
    if (_SelectionOnRow(r, &s, &u)) {
        // Ten columns come before the items; after them a byte takes two digits, with one blank
        // per item and another after eight bytes. For 1-byte items and s = 4 the selection starts
        // at column 10 + 4 + 0 + 8 = 22. The right edge is counted back from the end of the item
        // area in the same way.
        const int c0 = int(10 + s / n + s / 8 + 2 * s);
        const int c1 = int(A + 10 - (2 * u + u / 8 + u / n));
        selRects << cell(c0, c1 - c0) << cell(T + int(s), int(g.Bpl - u - s));
        for (const QRect& rc : selRects)
            p.fillRect(rc, GUI_GetSelectionColor(focus));
    }
    const U64 lineAddr = U64(g.BufStart) + U64(r) * g.Bpl;
    // The line is cut at 1999 characters. The change runs and the cursor below observe the same
    // limit.
    const QString text = MEMVIEW_FormatLine(g, m_Buf, lineAddr).left(1999);
    const int ascent = p.fontMetrics().ascent();
    // Every character at its column: as one glyph run, else (a character that needs shaping) each on its own.
    auto drawChars = [&](int from, int count, const QColor& color) {
        p.setPen(color);
        if (m_Glyphs.DrawColumns(p, text, from, count, m_Margin, m_CW, r * m_LH + ascent))
            return;
        for (int c = from; c < from + count && c < text.size(); ++c)
            if (text[c] != QLatin1Char(' '))
                p.drawText(QPoint(c * m_CW + m_Margin, r * m_LH + ascent), QString(text[c]));
    };
    auto inSel = [&](int col) {
        for (const QRect& rc : selRects)
            if (cell(col, 1).intersects(rc))
                return true;
        return false;
    };
    // Runs of characters inside and outside the selection.
    for (int c = 0; c < text.size();) {
        const bool selected = inSel(c);
        // Neighbouring characters of the same kind are drawn in one go, because the colour changes
        // only at the borders of the selection.
        int end = c + 1;
        while (end < text.size() && inSel(end) == selected)
            ++end;
        drawChars(c, end - c, selected ? GUI_GetSelectionTextColor(focus) : GUI_GetTextColor(true));
        c = end;
    }

    // Change runs: items whose lowest level is 1..3, and text characters of such bytes.
    const bool data = MEMVIEW_LineHasData(g, m_Buf, lineAddr);
    if (data && !m_Changes.isEmpty()) {
        struct RUN
        {
            int Col, Width;
            U8 Level;
        };
        QVector<RUN> runs;
        for (U32 i = 0; i < g.Bpl && runs.size() < 256; i += n) {
            const U32 a = U32(lineAddr) + i;
            // Items whose first byte has status 3 or 1 get no change colour in the item area.
            // Status 3 is what this window writes for bytes not yet read at the current address.
            if (m_Buf.pStatus[a - m_Buf.Addr] == 3 || m_Buf.pStatus[a - m_Buf.Addr] == 1)
                continue;
            // The most recent change in an item decides its colour. Levels 0, 3, 1 and 0 in a
            // 4-byte item give 1; 0 means unchanged and is skipped.
            U8 lvl = 0;
            for (U32 k = 0; k < n; ++k) {
                const U8 l = m_Changes.value(a + k, 0);
                if (l && (!lvl || l < lvl))
                    lvl = l;
            }
            // The column found belongs to one byte, whose place in the item depends on the byte
            // order. Going back two columns for each byte shown before it gives the start of the
            // item: at display index 2 that is 4 columns to the left.
            if (lvl >= 1 && lvl <= 3)
                runs.append(
                    {MEMVIEW_GetItemColumn(g, a, 0) - int(2 * MEMVIEW_GetByteDisplayIndex(g, a)), int(2 * n), lvl});
        }
        // The text column is marked byte by byte, so one changed byte in a 4-byte item colours the
        // whole item but a single character. Both loops share the limit of 256 runs per row.
        for (U32 i = 0; i < g.Bpl && runs.size() < 256; ++i) {
            const U8 l = m_Changes.value(U32(lineAddr) + i, 0);
            if (l >= 1 && l <= 3)
                runs.append({T + int(i), 1, l});
        }
        for (const RUN& run : runs) {
            // Levels 1 and 2 have colours of their own, while level 3 is drawn in the normal ones,
            // which wipes out the colour left by the step before.
            const QColor bg = run.Level == 3 ? GUI_GetBaseColor() : GUI_GetKindColor(run.Level, false);
            const QColor fg = run.Level == 3 ? GUI_GetTextColor(true) : GUI_GetKindColor(run.Level, true);
            const QRect rc = cell(run.Col, run.Width);
            // A run on the normal background must not erase the selection, so the selected part is
            // filled again. A coloured run covers the selection, to keep the change visible.
            if (bg == palette().color(QPalette::Base)) {
                p.fillRect(rc, GUI_GetBaseColor());
                for (const QRect& sr : selRects)
                    p.fillRect(rc.intersected(sr), GUI_GetSelectionColor(focus));
            } else {
                p.fillRect(rc, bg);
            }
            if (run.Col >= 0 && run.Col < 1999)
                drawChars(run.Col, run.Width, fg);
        }
    }

    // The cursor, in both columns, on its own row.
    if (IsEnabled() && g.Bpl && m_Cursor >= g.BufStart && U64(m_Cursor) < U64(g.BufStart) + U64(r + 1) * g.Bpl &&
        U64(m_Cursor) >= lineAddr) {
        for (const int col : {MEMVIEW_GetItemColumn(g, m_Cursor, m_CursorNibble), MEMVIEW_GetTextColumn(g, m_Cursor)}) {
            if (col >= 1999)
                continue;
            p.fillRect(cell(col, 1), GUI_GetSelectionColor(focus));
            drawChars(col, 1, GUI_GetSelectionTextColor(focus));
        }
    }
    // White with an alpha of 150 out of 255 goes over the finished row, so a disabled view still
    // shows its content, but pale.
    if (!textEditor->isEnabled())
        p.fillRect(rowRect, QColor(255, 255, 255, 150));
}

// The shown rows moved down by rows (up when negative), the bytes already shifted with them: the rows that come
// into view are painted, and the cursor, which keeps its row, where it was and where it is.
void CMemoryWindow::_MoveRows(int rows)
{
    QWidget* vp = textEditor->viewport();
    // Qt moves the existing pixels and schedules a paint for the strip uncovered. This depends on
    // m_RowsToRepaint being empty, because that paint would otherwise draw only the rows listed.
    vp->scroll(0, rows * m_LH, vp->rect());
    const U32 bpl = GetBytesPerLine();
    if (!bpl || m_Cursor < m_Buf.Addr || U64(m_Cursor) >= _BufEnd())
        return;
    const int row = int((m_Cursor - m_Buf.Addr) / bpl);
    // The old image of the cursor has moved with the pixels. With the cursor in row 5 and rows =
    // -1, its image is now in row 4 while it belongs in row 5, so both are redrawn.
    for (const int r : {row, row + rows})
        vp->update(QRect(0, r * m_LH, vp->width(), m_LH));
}

// ---------------------------------------------------------------- change levels

void CMemoryWindow::_AgeChanges()
{
    const MEMVIEW_GEOM g = GetGeom();
    // Raises the levels by one, up to 5, and lists the rows whose colours may change with it.
    // Bytes outside the buffer age too but have no row. Nothing is painted here; the read that
    // follows takes care of that.
    for (auto it = m_Changes.begin(); it != m_Changes.end(); ++it) {
        if (it.value() <= 4) {
            if (g.Bpl && it.key() >= g.BufStart && U64(it.key()) < _BufEnd())
                m_RowsToRepaint.insert(int((it.key() - g.BufStart) / g.Bpl));
            it.value() = U8(it.value() + 1);
        }
    }
}

void CMemoryWindow::_ClearChanges()
{
    m_Changes.clear();
    Repaint();
}

// Gives the bytes the newest level, as if a read had just found them changed, and lists their
// rows. The caller still has to start the repaint.
void CMemoryWindow::_MarkChanged(U32 addr, U32 count)
{
    for (U32 i = 0; i < count; ++i)
        m_Changes[addr + i] = 1;
    _MarkRows(addr, count);
}

void CMemoryWindow::_MarkRows(U32 addr, U32 count)
{
    const MEMVIEW_GEOM g = GetGeom();
    if (!g.Bpl || !m_Buf.pData)
        return;
    const U64 lo = std::max<U64>(addr, m_Buf.Addr);
    const U64 hi = std::min<U64>(U64(addr) + count, _BufEnd());
    for (U64 a = lo; a < hi; a += g.Bpl)
        m_RowsToRepaint.insert(int((a - m_Buf.Addr) / g.Bpl));
    // Steps of a whole line can miss the last row when the range starts inside one. With 16 bytes
    // per line and the buffer at 0x1000, 8 bytes at 0x100C touch row 0 and the next step is
    // already past the end; the last byte, 0x1013, adds row 1.
    if (hi > lo)
        m_RowsToRepaint.insert(int((hi - 1 - m_Buf.Addr) / g.Bpl));
}

// ---------------------------------------------------------------- reads

QByteArray CMemoryWindow::_ZoneBytes() const { return m_Zone.toLatin1(); }

// The pointer refers to the caller's byte array, which must outlive its use. Null stands for the
// default zone.
const char* CMemoryWindow::_ZonePtr(const QByteArray& bytes) const
{
    return bytes.isEmpty() ? nullptr : bytes.constData();
}

// Sends one asynchronous read, answered in OnDeviceReadMemDone or OnDeviceReadMemFailed. If
// nothing is sent, a scroll step waiting for its answer is given up as well, since no answer would
// come to complete it.
void CMemoryWindow::_RequestMemory(U32 start, U32 count)
{
    if (!CDevice::Instance()->IsConnected() || count == 0 || m_ScrollDelayTimer->isActive()) {
        m_Scrolling = 0;
        return;
    }
    m_ReadPending = true;
    const QByteArray zone = _ZoneBytes();
    CDeviceDataManager::Instance()->ReadMemAsync(this, start, count, _ZonePtr(zone), GetBytesPerLine(),
                                                 I8(m_AccessWidth), 0x8);
}

void CMemoryWindow::_RequestView() { _RequestMemory(m_Buf.Addr, m_Buf.NumBytes); }

void CMemoryWindow::_ResetOverlay()
{
    if (!m_Overlay)
        return;
    // Reset comes before Close because the overlay's Closed signal leads to OnItemEditingFinished,
    // which should find the overlay already reset.
    m_Overlay->Reset();
    if (m_Overlay->isVisible())
        m_Overlay->Close();
}

// Moves the view to an address, rebuilds or reuses the buffer and requests the bytes. The contents
// count as unread from here until the answer arrives.
void CMemoryWindow::_GoToAddress(U32 addr, bool setCursor, bool addToHistory)
{
    const U32 visible = GetVisibleByteCount();
    // A hidden or disabled window has no usable geometry, so the address is only noted. The next
    // Update of a visible window finds no buffer there and carries the jump out.
    if (!IsEnabled() || visible == 0) {
        m_ViewStart = addr;
        return;
    }
    m_Scrolling = 0;
    _ResetOverlay();
    // Keeps the whole view below 4 GiB: with 0x100 visible bytes, a jump to 0xFFFFFFF8 shows the
    // memory from 0xFFFFFF00.
    if (U64(addr) > kTop - visible)
        addr = U32(kTop - visible);
    // The place being left has to be saved before the cursor and the buffer address are
    // overwritten below.
    if (addToHistory)
        _PushHistory(m_Buf.Addr, m_Cursor);
    if (setCursor) {
        // The cursor is placed on the last byte of the first item: 0x1003 for a 4-byte item at
        // 0x1000.
        m_Cursor = addr + m_ItemSize - 1;
        m_CursorNibble = 0;
    }
    m_ViewStart = addr;
    bool resized = false;
    // A buffer of the right size is reused, but its bytes belong to the old address. Status 3
    // makes the answer repaint them and keeps the difference from being marked as a change, as a
    // change needs an old status of 0.
    if (m_Buf.pData && m_Buf.NumBytes == visible) {
        m_Buf.Addr = addr;
        std::fill(m_Buf.pStatus, m_Buf.pStatus + m_Buf.NumBytes, U8(3));
    } else {
        const U32 old = m_Buf.pData ? m_Buf.NumBytes : 0;
        m_Buf.Addr = addr;
        m_Buf.Resize(visible);
        std::fill(m_Buf.pStatus + std::min(old, visible), m_Buf.pStatus + visible, U8(3));
        std::fill(m_Buf.pStatus, m_Buf.pStatus + std::min(old, visible), U8(3));
        // The snapshot is kept at the same address and size as the view buffer.
        if (m_ResumeSnapshot.pData) {
            m_ResumeSnapshot.Addr = addr;
            m_ResumeSnapshot.Resize(visible);
        }
        resized = true;
    }
    textEditor->viewport()->update();
    U64 speed = CDevice::Instance()->GetTIFSpeed();
    if (speed == 0xFFFF)
        speed = 65535;
    // The read is left out only if three things come together: the buffer was resized, the cursor
    // stays, and the reported speed is between 1 and 1000000. A speed of 0 does not count as slow,
    // so the view is read.
    if (!(resized && !setCursor && speed > 0 && speed <= 1000000))
        _RequestView();
    _UpdateTitle();
}

// The view buffer (and the resume snapshot) to the visible bytes; new bytes are not valid. The old count.
U32 CMemoryWindow::_ResizeToVisible()
{
    const U32 old = m_Buf.pData ? m_Buf.NumBytes : 0;
    // An existing buffer keeps its address and its leading bytes; the view address is used only if
    // there is no buffer.
    if (!m_Buf.pData)
        m_Buf.Addr = m_ViewStart;
    const U32 visible = GetVisibleByteCount();
    m_Buf.Resize(visible);
    if (m_ResumeSnapshot.pData)
        m_ResumeSnapshot.Resize(visible);
    return old;
}

void CMemoryWindow::OnItemFormatChanged()
{
    const U32 visible = GetVisibleByteCount();
    const U32 old = _ResizeToVisible();
    m_RowsToRepaint.clear();
    // Only the part added is read. If the view grows from 208 to 256 bytes, this requests 48 bytes
    // at the buffer start plus 208. If it does not grow, the bytes already held are just drawn in
    // the new format.
    if (visible > old)
        _RequestMemory(m_Buf.Addr + old, visible - old);
    else
        textEditor->viewport()->update();
}

// Merges an answer into the view buffer. It is classed as the next or previous lines of a running
// scroll, as an update of bytes on view, or as outdated; then the overlap is copied, changes are
// marked, and the smallest sufficient repaint is started.
void CMemoryWindow::OnDeviceReadMemDone(U32 addr, U32 count, const char* zone, U8* data, U8* status)
{
    if (!IsEnabled() || !CDevice::Instance()->IsConnected())
        return;
    // A waiting copy is served before the visibility test, so it also completes while the window
    // is hidden.
    if (_TakeCopyReadResult(addr, count, zone, data, status))
        return;
    if (!IsVisible())
        return;
    const U32 bpl = GetBytesPerLine();
    const U32 visible = GetVisibleByteCount();
    const U64 step = U64(std::abs(m_Scrolling)) * bpl;
    // A scroll answer must adjoin the buffer exactly and have exactly the size of the step.
    // m_Scrolling is negative when moving to higher addresses: with -1 and 16 bytes per line, a
    // buffer ending at 0x1100 expects 16 bytes at 0x1100.
    const bool forward = m_Scrolling && m_Buf.pData && U64(addr) == _BufEnd() && count == step;
    const bool backward = m_Scrolling && m_Buf.pData && U64(addr) + count == m_Buf.Addr && count == step;
    const QString answerZone = zone ? QString::fromLatin1(zone) : QString();
    bool all = false;
    // A scroll by whole lines moves the shown rows' pixels when nothing else waits to be drawn.
    const int movedRows =
        (forward || backward) && !m_ResumeSnapshot.pData && m_RowsToRepaint.isEmpty() && m_Buf.NumBytes == visible
            ? m_Scrolling
            : 0;
    if (visible == 0) {
        m_Buf.Free();
        _ClearChanges();
        m_ReadPending = false;
        return;
    }
    if (m_Buf.NumBytes != visible || !m_Buf.pData) {
        _ResizeToVisible();
    } else if (forward || backward) {
        // The sign turns round here: -1 line of 16 bytes gives +16, so a buffer at 0x1000 moves to
        // 0x1010. The cursor gets the same amount and thus stays in its row on the screen.
        const I64 delta = -I64(m_Scrolling) * I64(bpl);
        m_Buf.Shift(I32(delta));
        m_Cursor = U32(I64(m_Cursor) + delta);
        m_ViewStart = m_Buf.Addr;
        all = true;
    } else {
        const bool overlaps = U64(addr) < _BufEnd() && U64(addr) + count > m_Buf.Addr;
        // The view may have moved or changed its zone since the request was sent. Such a late
        // answer must not get into the buffer.
        if (!overlaps || !IsSameMemZone(answerZone, m_Zone)) {
            m_ReadPending = false;
            return;
        }
    }
    // Answers are taken in address order on either byte order: the items are assembled when shown.
    if (m_ResumeSnapshot.pData)
        all = true;
    // Only the overlap of answer and buffer is copied. The limits are 64 bits wide because the end
    // may be 0x100000000.
    const U64 lo = std::max<U64>(addr, m_Buf.Addr);
    const U64 hi = std::min<U64>(U64(addr) + count, _BufEnd());
    if (hi > lo) {
        QSet<int> rows;
        for (U64 a = lo; a < hi; ++a) {
            const U32 bi = U32(a - m_Buf.Addr);
            const U32 ai = U32(a - addr);
            const U8 oldState = m_Buf.pStatus[bi];
            const bool differs = m_Buf.pData[bi] != data[ai] || oldState != status[ai];
            // A row is drawn again if a byte or its status differs, and also if the old status was
            // 3 or 1, even when the values happen to be equal.
            if (!all && bpl && (oldState == 3 || oldState == 1 || differs))
                rows.insert(int(bi / bpl));
            // A change needs a status of 0 before and after. A byte read for the first time, or
            // one that has just become unreadable, has no valid pair of values to compare.
            if (!m_SkipChangeMarking && oldState == 0 && status[ai] == 0 && m_Buf.pData[bi] != data[ai])
                m_Changes[U32(a)] = 1;
            m_Buf.pData[bi] = data[ai];
            m_Buf.pStatus[bi] = status[ai];
        }
        // Marking resumes only after an answer that covers the whole buffer. A partial one would
        // leave old bytes behind, which the next read would wrongly show as changed.
        if (lo == m_Buf.Addr && hi == _BufEnd())
            m_SkipChangeMarking = false;
        if (!all)
            m_RowsToRepaint.unite(rows);
    }
    // The snapshot has done its work: its presence forced a full repaint for this first answer
    // after a resume. Later answers repaint changed rows only.
    m_ResumeSnapshot.Free();
    if (all)
        m_RowsToRepaint.clear();
    if (movedRows)
        _MoveRows(movedRows);
    else if (all || !m_RowsToRepaint.isEmpty())
        textEditor->viewport()->update();
    // else the same bytes again (a halt that changed nothing shown): nothing to paint.
    const int value = int(qint64(m_Buf.Addr) - 2147483647);
    // Makes the slider follow the buffer: 0x20000000 becomes 536870912 - 2147483647 = -1610612735.
    // Signals are blocked so that this is not taken for a movement by the user.
    if (scrollBar->value() != value) {
        const QSignalBlocker block(scrollBar);
        scrollBar->setValue(value);
    }
    if (forward || backward) {
        m_Scrolling = 0;
        // A new title relays out the main window's docks and tabs, several times the cost of the line itself:
        // while lines keep scrolling the title follows at most one timer interval behind.
        if (!m_TitleTimer->isActive())
            m_TitleTimer->start();
    }
    m_ReadPending = false;
}

// For a read of the view it is enough to end the waiting state; the old bytes stay. Only a failure
// that matches the pending copy in address, size and zone is reported to the user.
void CMemoryWindow::OnDeviceReadMemFailed(U32 addr, U32 count, const char* zone)
{
    m_ReadPending = false;
    if (!m_CopyPending || addr != m_CopyAddr || count != m_CopyCount ||
        !IsSameMemZone(zone ? QString::fromLatin1(zone) : QString(), m_CopyZone))
        return;
    // Neither a file nor the clipboard may look as if the copy had worked.
    m_CopyPending = 0;
    _ReportUnreadable(addr, count);
}

// ---------------------------------------------------------------- device events

void CMemoryWindow::OnDeviceConnectDone(CONNECT_MODES mode)
{
    m_AutoRefreshTimer->stop();
    // Without background access the memory cannot be read while the target runs, so the window is
    // tied to the halts instead.
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, !CDevice::Instance()->IsBMAAvailable());
    _UpdateTitle();
    Update(m_ViewStart);
    Clear();
    Repaint();
    UpdateActions();
    SetContentVisible(true);
    emit ContentChanged();
    // After an attach the view is loaded at once and the periodic refresh started, without waiting
    // for a halt or resume event.
    if (mode == CM_ATTACH) {
        _GoToAddress(m_ViewStart, true, false);
        if (m_RefreshPeriod > 0)
            m_AutoRefreshTimer->start(m_RefreshPeriod);
    }
}

void CMemoryWindow::OnDeviceDisconnectDone()
{
    m_AutoRefreshTimer->stop();
    Clear();
    CWindow::OnDeviceDisconnectDone();
    SetContentVisible(false);
    emit ContentChanged();
    // Forgetting the last title makes _UpdateTitle set it even if the text is the same as before.
    m_Title.clear();
    _UpdateTitle();
}

void CMemoryWindow::OnDeviceResumeDone(RESUME_MODES mode)
{
    if (IsVisible() && !IsEmpty()) {
        if (m_RefreshPeriod > 0)
            m_AutoRefreshTimer->start(m_RefreshPeriod);
        // Keeps the bytes from before the resume; while the copy exists, the next answer repaints
        // the whole view. Resume mode 0 also clears the change marks, whereas other modes keep
        // them.
        m_ResumeSnapshot = m_Buf;
        if (int(mode) == 0)
            _ClearChanges();
    }
    _UpdateTitle();
    if (IsEmpty())
        Repaint();
    if (TestFlag(WINDOW_FLAG_ACTIVATE_ON_HALT))
        StartDeactivateTimer(500);
    UpdateActions();
}

void CMemoryWindow::OnDeviceHaltDone(U32 pc, HALT_REASONS reason)
{
    m_AutoRefreshTimer->stop();
    _UpdateTitle();
    _FollowAddrBox();
    CWindow::OnDeviceHaltDone(pc, reason);
    emit ContentChanged();
}

void CMemoryWindow::OnDeviceResetDone(U32 pc, RESET_MODES mode)
{
    // Reset modes 3 and 5 leave the view and its timer as they are.
    if (int(mode) == 3 || int(mode) == 5)
        return;
    m_AutoRefreshTimer->stop();
    _UpdateTitle();
    if (IsVisible() && !IsEmpty()) {
        // The bytes from before the reset are dropped with their status, so the next read fills a
        // new buffer and marks no changes against the old contents.
        m_ResumeSnapshot.Free();
        m_Buf.Free();
        _ClearChanges();
    }
    emit ContentChanged();
    CWindow::OnDeviceResetDone(pc, mode);
}

void CMemoryWindow::OnDeviceStepped(U32 pc)
{
    if (!IsVisible())
        return;
    m_AutoRefreshTimer->stop();
    if (!IsEmpty()) {
        // Without the snapshot the answer repaints only the rows concerned. Aging comes before the
        // new read: a byte changed by this step gets level 1, has level 2 after the next step and
        // is back in normal colours at level 3.
        m_ResumeSnapshot.Free();
        _AgeChanges();
    }
    _FollowAddrBox();
    CWindow::OnDeviceStepped(pc);
}

// A run to a symbol may alter much of the memory, so the next complete read is taken over without
// change marks.
void CMemoryWindow::OnDeviceRunToSymbolDone(U32) { m_SkipChangeMarking = true; }

void CMemoryWindow::OnDeviceConfigParamChanged(int id, int value)
{
    // Parameter 9 sets the byte order. The buffer holds the bytes in address order and the items
    // are put together when drawn, so a repaint is enough and no read is needed.
    if (id == 9) {
        m_BigEndian = value != 0;
        textEditor->viewport()->update();
    }
}

// ---------------------------------------------------------------- periodic refresh

void CMemoryWindow::_SetRefreshInterval(int ms)
{
    if (ms <= 0) {
        m_RefreshPeriod = 0;
        m_AutoRefreshTimer->stop();
        return;
    }
    m_RefreshPeriod = ms;
    m_AutoRefreshTimer->setInterval(ms);
    // The period is kept in any case, but the timer starts here only if the target is running. If
    // it is halted, OnDeviceResumeDone starts the timer later with the same period.
    if (CDevice::Instance()->IsConnected() && !CDevice::Instance()->IsHalted())
        m_AutoRefreshTimer->start();
}

void CMemoryWindow::OnRefreshRateChanged()
{
    const QString text = m_RefreshBox->currentText().trimmed();
    bool ok = false;
    // The text is parsed as a time in nanoseconds and cut to milliseconds: "500 ms" gives
    // 500000000 / 1000000 = 500. The entry "off" is not a time, so it gives 0 and stops the
    // refresh.
    const double ns = TextUtil::ParseDouble(text, UNIT_KIND_TIME, &ok);
    const int ms = ok ? int(ns / 1000000.0) : 0;
    _SetRefreshInterval(ms);
    _UpdateTitle();
    if (ms > 0)
        textEditor->viewport()->setFocus();
}

void CMemoryWindow::OnAutoUpdateTimerTimeout()
{
    CDevice* dev = CDevice::Instance();
    // A tick that cannot be served is passed over, but the timer goes on, so the refresh continues
    // once the window is visible again.
    if (dev->IsHalted() || !dev->IsBMAAvailable() || !IsVisible())
        return;
    // Older changes age before the read, so that those it finds stand out from them as level 1.
    _AgeChanges();
    _RequestView();
}

void CMemoryWindow::_SwitchOffAutoRefresh()
{
    // If the refresh is already off, no message is logged again.
    if (m_RefreshBox->currentIndex() == m_RefreshBox->count() - 1)
        return;
    LOG_InfoMsg(QStringLiteral("Memory auto-refresh switched off: hardware does not support background memory access "
                               "or BMA emulation not permitted (see system variable VAR_ALLOW_BMA_EMULATION)"));
    // Selecting the last entry triggers OnRefreshRateChanged through its signal, and that is what
    // sets the period to 0 and stops the timer.
    m_RefreshBox->setCurrentIndex(m_RefreshBox->count() - 1);
    _UpdateTitle();
}

void CMemoryWindow::OnSysVarChanged(int index, I64)
{
    if (index != 1)
        return;
    CDevice* dev = CDevice::Instance();
    const bool bma = dev->IsBMAAvailable();
    SetFlag(WINDOW_FLAG_ACTIVATE_ON_HALT, !bma);
    // The window is usable while memory can be read: when the target is halted, or at any time
    // with background access.
    SetActive(dev->IsHalted() || bma);
    if (!bma)
        _SwitchOffAutoRefresh();
}

// ---------------------------------------------------------------- memory zones

void CMemoryWindow::SetMemZone(const QString& zone)
{
    m_Zone = zone.trimmed();
    // The default zone is held as an empty string, which _ZonePtr turns into null for the read.
    if (m_Zone == QLatin1String("Default"))
        m_Zone.clear();
    m_Changes.clear();
    // The bytes on view come from the previous zone, so differences from the new one are not
    // changes over time and must not be coloured.
    m_SkipChangeMarking = true;
    m_RowsToRepaint.clear();
    if (m_Buf.pData && CDevice::Instance()->IsConnected()) {
        const QByteArray z = m_Zone.toLatin1();
        // Invalidates the range in the data cache first, so that the read below fetches the bytes
        // anew instead of returning cached ones.
        DATACACHE_SetState(DATACACHE_GetZone(z.isEmpty() ? nullptr : z.constData()), m_Buf.Addr, m_Buf.NumBytes, 3);
    }
    _RequestView();
    _UpdateTitle();
}

void CMemoryWindow::OnMemZoneMenuActionTriggered(QAction* action)
{
    if (action)
        SetMemZone(action->text());
}

// ---------------------------------------------------------------- item size and access width

void CMemoryWindow::OnActionViewFormatTriggered()
{
    // The size follows from the action that sent the signal. In a direct call there is no sender
    // and the result would be 1; code that wants a certain size uses _SetItemSize.
    QAction* a = qobject_cast<QAction*>(sender());
    U32 size = 1;
    if (a == actionMemoryView2ByteItems)
        size = 2;
    else if (a == actionMemoryView4ByteItems)
        size = 4;
    m_ItemSize = size;
    // The three marks are set by hand so that they behave as a group. Otherwise a click on the
    // checked action would uncheck it and leave none marked.
    actionMemoryView1ByteItems->setChecked(size == 1);
    actionMemoryView2ByteItems->setChecked(size == 2);
    actionMemoryView4ByteItems->setChecked(size == 4);
    OnItemFormatChanged();
}

void CMemoryWindow::_SetItemSize(U32 size)
{
    // Sizes other than 2 and 4 become 1, so a stray value cannot lead to an item size of 0, by
    // which _DrawRow divides.
    m_ItemSize = size == 2 || size == 4 ? size : 1;
    actionMemoryView1ByteItems->setChecked(m_ItemSize == 1);
    actionMemoryView2ByteItems->setChecked(m_ItemSize == 2);
    actionMemoryView4ByteItems->setChecked(m_ItemSize == 4);
    OnItemFormatChanged();
}

void CMemoryWindow::OnActionAccessWidthTriggered()
{
    QAction* a = qobject_cast<QAction*>(sender());
    _SetAccessWidth(a == actionMemoryAccess1ByteItems ? 1 : a == actionMemoryAccess2ByteItems ? 2 : 4);
}

// Width 0 means that no width has been chosen; other unsupported values, such as 8, become 0 too.
// The menu shows it as 4 bytes, while the read is given the 0.
void CMemoryWindow::_SetAccessWidth(U32 width)
{
    m_AccessWidth = width == 1 || width == 2 || width == 4 ? width : 0;
    actionMemoryAccess1ByteItems->setChecked(m_AccessWidth == 1);
    actionMemoryAccess2ByteItems->setChecked(m_AccessWidth == 2);
    actionMemoryAccess4ByteItems->setChecked(m_AccessWidth == 4 || m_AccessWidth == 0);
    if (m_Buf.pData && CDevice::Instance()->IsConnected()) {
        const QByteArray z = m_Zone.toLatin1();
        // Bytes in the cache were read with the old width. Invalidating them makes the following
        // request access the target with the new one.
        DATACACHE_SetState(DATACACHE_GetZone(z.isEmpty() ? nullptr : z.constData()), m_Buf.Addr, m_Buf.NumBytes, 3);
        _RequestView();
    }
}
