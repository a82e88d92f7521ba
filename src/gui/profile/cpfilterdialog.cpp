/*
 * Builds a dialog with two stacked pages: one lists past filter commands and two trees of excluded
 * items, the other takes a filter string and two target check boxes. The constructor creates both
 * pages and gives each tree its own model; ApplyMode then picks the page, texts and buttons from
 * m_Mode. m_Mode has to be set before ApplyMode runs and before the dialog is shown, because
 * showEvent sizes the window by it. Content comes in through the setters, and GetFilterResult
 * reads the widgets back together with the result that accept() stored.
 */
#include "gui/profile/cpfilterdialog.h"

#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"
#include "gui/profile/codeprofiledatamodel.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QSplitter>
#include <QStackedWidget>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The context string is part of the lookup key: if it differs from the one in the translation
// files, Qt returns the English source text.
QString _Tr(const char* text) { return QCoreApplication::translate("CodeProfileFilterDialog", text); }

// Makes one titled section for the splitter. The caption label goes into the layout first, so
// whatever the caller adds to frame->layout() lands below it. The label is handed back through an
// out pointer that must not be null; its text stays empty until RetranslateUi.
QFrame* _MakeFrame(QWidget* parent, const char* name, const char* layoutName, int bottomMargin, QLabel** label,
                   const char* labelName)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    // An explicit minimum height of 1 outranks the layout's size hint, so the splitter can squeeze
    // a section almost to nothing. The width of 0 counts as unset and leaves the hint in force.
    frame->setMinimumSize(0, 1);
    auto* layout = new QVBoxLayout(frame);
    layout->setObjectName(QString::fromLatin1(layoutName));
    layout->setContentsMargins(0, 7, 0, bottomMargin);
    *label = new QLabel(frame);
    (*label)->setObjectName(QString::fromLatin1(labelName));
    layout->addWidget(*label);
    return frame;
}

} // namespace

CCodeProfileFilterDialog::CCodeProfileFilterDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    RegisterDeviceListener();
    SetupUi();
    GUI_InitDialog(this);
    // Needs the trees from SetupUi, and also m_CovTree already set, since SetupTreeView compares
    // against it to choose the model member.
    SetupTreeView(m_LoadTree);
    SetupTreeView(m_CovTree);
}

CCodeProfileFilterDialog::~CCodeProfileFilterDialog() = default;

void CCodeProfileFilterDialog::SetupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CodeProfileFilterDialog"));
    resize(320, 361);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/document--pencil.png")));

    auto* top = new QVBoxLayout(this);
    top->setObjectName(QStringLiteral("verticalLayout_3"));
    top->setContentsMargins(9, 3, 9, 7);
    m_Stack = new QStackedWidget(this);
    m_Stack->setObjectName(QStringLiteral("stackedWidget"));
    top->addWidget(m_Stack);

    // Created without a parent; m_Stack takes ownership when the page is added. The order of the
    // two addWidget calls fixes the page indexes ApplyMode uses: 0 for showing, 1 for entering a
    // filter.
    auto* pageShow = new QWidget();
    pageShow->setObjectName(QStringLiteral("pageShowFilters"));
    auto* showLayout = new QVBoxLayout(pageShow);
    showLayout->setObjectName(QStringLiteral("verticalLayout_8"));
    showLayout->setContentsMargins(2, 2, 2, 0);
    m_Splitter = new QSplitter(Qt::Vertical, pageShow);
    m_Splitter->setObjectName(QStringLiteral("splitter"));
    showLayout->addWidget(m_Splitter);

    QFrame* history = _MakeFrame(m_Splitter, "frameFilterHistory", "verticalLayout_4", 0, &m_LabelHistory, "label");
    m_History = new QPlainTextEdit(history);
    m_History->setObjectName(QStringLiteral("textEditFilterHistory"));
    m_History->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_History->setReadOnly(true);
    history->layout()->addWidget(m_History);
    m_Splitter->addWidget(history);

    QFrame* cov = _MakeFrame(m_Splitter, "frameExcludedFromCov", "verticalLayout_5", 0, &m_LabelCov, "label_2");
    m_CovTree = new QTreeView(cov);
    m_CovTree->setObjectName(QStringLiteral("treeViewCovFilters"));
    m_CovTree->setIndentation(20);
    // Lets the view measure one row and reuse its height, which holds only while all rows of this
    // tree are equally high.
    m_CovTree->setUniformRowHeights(true);
    m_CovTree->header()->setVisible(false);
    cov->layout()->addWidget(m_CovTree);
    m_Splitter->addWidget(cov);

    QFrame* load = _MakeFrame(m_Splitter, "frameExcludedFromLoad", "verticalLayout_6", 3, &m_LabelLoad, "label_3");
    m_LoadTree = new QTreeView(load);
    m_LoadTree->setObjectName(QStringLiteral("treeViewLoadFilters"));
    m_LoadTree->setIndentation(20);
    m_LoadTree->header()->setVisible(false);
    load->layout()->addWidget(m_LoadTree);
    m_Splitter->addWidget(load);
    m_Stack->addWidget(pageShow);

    auto* pageSet = new QWidget();
    pageSet->setObjectName(QStringLiteral("pageSetFilters"));
    auto* setLayout = new QVBoxLayout(pageSet);
    setLayout->setObjectName(QStringLiteral("verticalLayout_7"));
    setLayout->setContentsMargins(2, 0, 2, 0);
    m_GroupFilter = new QGroupBox(pageSet);
    m_GroupFilter->setObjectName(QStringLiteral("groupBoxFilter"));
    auto* groupLayout = new QVBoxLayout(m_GroupFilter);
    groupLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    // Starts from the style's own margins so that only the bottom one changes.
    QMargins margins = groupLayout->contentsMargins();
    margins.setBottom(6);
    groupLayout->setContentsMargins(margins);
    m_EditFilter = new QLineEdit(m_GroupFilter);
    m_EditFilter->setObjectName(QStringLiteral("editBoxFilter"));
    groupLayout->addWidget(m_EditFilter);
    auto* options = new QFrame(m_GroupFilter);
    options->setObjectName(QStringLiteral("frameOptions"));
    options->setFrameShape(QFrame::NoFrame);
    options->setFrameShadow(QFrame::Sunken);
    auto* optionsLayout = new QVBoxLayout(options);
    optionsLayout->setObjectName(QStringLiteral("verticalLayout"));
    optionsLayout->setSpacing(2);
    optionsLayout->setContentsMargins(0, 4, 0, 4);
    m_CheckLoad = new QCheckBox(options);
    m_CheckLoad->setObjectName(QStringLiteral("checkBoxLoad"));
    m_CheckLoad->setChecked(true);
    optionsLayout->addWidget(m_CheckLoad);
    m_CheckCoverage = new QCheckBox(options);
    m_CheckCoverage->setObjectName(QStringLiteral("checkBoxCoverage"));
    m_CheckCoverage->setChecked(true);
    optionsLayout->addWidget(m_CheckCoverage);
    groupLayout->addWidget(options);
    setLayout->addWidget(m_GroupFilter);
    // Takes up all spare height, which keeps the group box at the top of the page.
    setLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    m_Stack->addWidget(pageSet);

    m_Buttons = new QDialogButtonBox(this);
    m_Buttons->setObjectName(QStringLiteral("buttonBox"));
    m_Buttons->setOrientation(Qt::Horizontal);
    m_Buttons->setStandardButtons(QDialogButtonBox::Close);
    m_Buttons->setCenterButtons(false);
    top->addWidget(m_Buttons);

    RetranslateUi();
    m_Stack->setCurrentIndex(0);
    // Connected to the box rather than to single buttons, so the connections survive when
    // ApplyMode replaces the button set. Close has the reject role and therefore ends in reject(),
    // like Cancel.
    connect(m_Buttons, &QDialogButtonBox::accepted, this, &CCodeProfileFilterDialog::accept);
    connect(m_Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);
}

// Sets the default texts, those of a plain exclude dialog. ApplyMode overwrites several of them,
// so it has to run again after any later call of this method.
void CCodeProfileFilterDialog::RetranslateUi()
{
    setWindowTitle(_Tr("Exclude"));
    m_LabelHistory->setText(_Tr("Command History"));
    m_LabelCov->setText(_Tr("Excluded From Code Coverage"));
    m_LabelLoad->setText(_Tr("Excluded From Load"));
    m_GroupFilter->setTitle(_Tr("Exclude functions matching:"));
    m_CheckLoad->setText(_Tr("Exclude from Load"));
    m_CheckCoverage->setText(_Tr("Exclude from Code Coverage"));
}

// Gives the view a model of its own and reduces it to a plain one-column tree without a header.
void CCodeProfileFilterDialog::SetupTreeView(QTreeView* view)
{
    if (!view)
        return;
    auto* model = new CCodeProfileDataModel(nullptr);
    // A view does not own its model, so the dialog does; the delegate below is likewise not owned
    // through setItemDelegate and gets the view as parent.
    model->setParent(this);
    (view == m_CovTree ? m_CovModel : m_LoadModel) = model;
    view->header()->setVisible(false);
    view->setItemDelegate(new QItemDelegate(view));
    view->setModel(model);
    view->setSortingEnabled(false);
    view->setFrameShape(QFrame::StyledPanel);
    view->setFrameShadow(QFrame::Sunken);
    // Leaves column 0, the name, as the visible one of the first six. This has to follow setModel,
    // because the header has no sections to hide before that.
    for (int c = 1; c <= 5; ++c)
        view->setColumnHidden(c, true);
    view->header()->setStretchLastSection(true);
}

// Adapts the dialog to m_Mode. A value other than the three handled here changes nothing and
// leaves the state built by SetupUi.
void CCodeProfileFilterDialog::ApplyMode()
{
    struct MODE_TEXTS
    {
        const char* Title;
        const char* Icon;
        const char* Group;
        const char* Load;
        const char* Coverage;
    };
    // Indexed directly by m_Mode, so the row order must match the values of the include and
    // exclude constants. The texts stay untranslated here and go through _Tr on each call, which
    // picks up the current language.
    static const MODE_TEXTS modes[2] = {
        {"Include Items", "funnel--plus.png", "Include items matching:", "Include in Load", "Include in Code Coverage"},
        {"Exclude Items", "funnel--minus.png", "Exclude items matching:", "Exclude from Load",
         "Exclude from Code Coverage"},
    };
    if (m_Mode == CP_FILTER_DIALOG_INCLUDE || m_Mode == CP_FILTER_DIALOG_EXCLUDE) {
        const MODE_TEXTS& m = modes[m_Mode];
        setWindowTitle(_Tr(m.Title));
        setWindowIcon(GUI_GetIcon(QString::fromLatin1(m.Icon)));
        m_Stack->setCurrentIndex(1);
        m_GroupFilter->setTitle(_Tr(m.Group));
        m_CheckLoad->setText(_Tr(m.Load));
        m_CheckCoverage->setText(_Tr(m.Coverage));
        m_Buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        m_Buttons->setCenterButtons(true);
    } else if (m_Mode == CP_FILTER_DIALOG_SHOW) {
        setWindowTitle(_Tr("Code Profile Filters"));
        setWindowIcon(GUI_GetIcon(QStringLiteral("funnel--eye.png")));
        m_Stack->setCurrentIndex(0);
        m_Buttons->setStandardButtons(QDialogButtonBox::Close);
        m_Buttons->setCenterButtons(false);
    }
}

// Reads the widgets as they are now, whatever the mode. The filter text is passed on untrimmed and
// may be empty, so callers should look at bAccepted first; it is true only when the stored result
// is 1, the value accept() sets.
CP_FILTER_DIALOG_RESULT CCodeProfileFilterDialog::GetFilterResult()
{
    CP_FILTER_DIALOG_RESULT r;
    r.sFilter = m_EditFilter->text();
    r.bCoverage = m_CheckCoverage->isChecked();
    r.bLoad = m_CheckLoad->isChecked();
    r.bInclude = m_Mode == CP_FILTER_DIALOG_INCLUDE;
    r.bAccepted = GetResult() == 1;
    return r;
}

void CCodeProfileFilterDialog::SetFilterText(const QString& text) { m_EditFilter->setText(text); }

void CCodeProfileFilterDialog::SetCommandHistory(const QStringList& lines)
{
    // An empty list gives one explanatory line instead of a blank box.
    if (lines.isEmpty()) {
        m_History->clear();
        m_History->appendPlainText(QStringLiteral("No filter commands executed"));
        return;
    }
    m_History->appendPlainText(lines.join(QLatin1Char('\n')));
}

// Wraps the message in a root item, because the view shows the root's children and not the root
// itself.
CP_ITEM CCodeProfileFilterDialog::MakeNoFiltersItem()
{
    CP_ITEM item;
    CP_ITEM placeholder;
    placeholder.Name = QStringLiteral("No filters set");
    item.Children.append(placeholder);
    // Comes after the append because the list holds a copy of the placeholder, not the local
    // variable.
    item.RelinkChildren();
    return item;
}

// Tells whether the tree needs room for expand arrows. Only the second level counts: a root with
// child A and a usable grandchild B gives true, while A alone, or A with only unusable children,
// gives false.
bool CCodeProfileFilterDialog::HasNestedItems(const CP_ITEM& item)
{
    for (const CP_ITEM& child : item.Children)
        for (const CP_ITEM& grandChild : child.Children)
            if (grandChild.IsUsable())
                return true;
    return false;
}

// Does nothing for a null view or one without a CCodeProfileDataModel.
void CCodeProfileFilterDialog::SetFilterItems(QTreeView* view, const CP_ITEM& item)
{
    auto* model = view ? qobject_cast<CCodeProfileDataModel*>(view->model()) : nullptr;
    if (!model)
        return;
    if (item.Children.isEmpty()) {
        model->SetRootItem(MakeNoFiltersItem());
        view->setIndentation(0);
        return;
    }
    model->SetRootItem(item);
    // Qt draws the expand arrows inside the indentation, so 0 makes a flat list start at the left
    // edge, and 15 pixels leave space for them when there is something to expand.
    view->setIndentation(HasNestedItems(item) ? 15 : 0);
}

void CCodeProfileFilterDialog::SetCovFilterItems(const CP_ITEM& item) { SetFilterItems(m_CovTree, item); }

void CCodeProfileFilterDialog::SetLoadFilterItems(const CP_ITEM& item) { SetFilterItems(m_LoadTree, item); }

void CCodeProfileFilterDialog::accept()
{
    // Stored before closing, so that code reacting to the close already finds the accepted result.
    SetResult(1);
    close();
}

// Works only as a slot of a menu action: the action's data selects the tree, true for coverage and
// false for load. A direct call has no sender and returns at once.
void CCodeProfileFilterDialog::ExpandAll()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    (action->data().toBool() ? m_CovTree : m_LoadTree)->expandAll();
}

void CCodeProfileFilterDialog::CollapseAll()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    (action->data().toBool() ? m_CovTree : m_LoadTree)->collapseAll();
}

// Both actions carry the same flag, which is how the shared slots learn which tree was clicked.
// Any view other than m_CovTree counts as the load tree.
void CCodeProfileFilterDialog::OnContextMenuRequested(QWidget* view)
{
    auto* menu = new CPopupMenu(QCursor::pos());
    const bool cov = view == m_CovTree;
    QAction* expand = menu->addAction(QStringLiteral("E&xpand All"));
    expand->setData(cov);
    connect(expand, &QAction::triggered, this, &CCodeProfileFilterDialog::ExpandAll);
    QAction* collapse = menu->addAction(QStringLiteral("C&ollapse All"));
    collapse->setData(cov);
    connect(collapse, &QAction::triggered, this, &CCodeProfileFilterDialog::CollapseAll);
    if (!menu->isEmpty()) {
        CPopupMenu::PrepareMenu();
        CPopupMenu::Exec(menu, QCursor::pos());
    }
    delete menu;
}

void CCodeProfileFilterDialog::contextMenuEvent(QContextMenuEvent* event)
{
    for (QTreeView* view : {m_CovTree, m_LoadTree}) {
        // The visibility test rules out both trees while the other page is on top; the position is
        // mapped into each view's own coordinates before the hit test.
        if (view && view->isVisible() && view->rect().contains(view->mapFromGlobal(event->globalPos()))) {
            OnContextMenuRequested(view);
            return;
        }
    }
}

void CCodeProfileFilterDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    if (m_Mode == CP_FILTER_DIALOG_SHOW)
        resize(65 * GUI_GetTextWidth(FONT_APP, QStringLiteral("0")), 40 * GUI_GetFontLineHeight(FONT_APP));
    else
        resize(0, 0);
    // Has to follow the resize, since centering depends on the final size.
    GUI_CenterOnRect(this, GUI_GetMainWindow());
    // Selects any preset filter text so that typing replaces it.
    if (m_Mode == CP_FILTER_DIALOG_INCLUDE || m_Mode == CP_FILTER_DIALOG_EXCLUDE)
        m_EditFilter->selectAll();
    else
        m_Buttons->setFocus();
}
