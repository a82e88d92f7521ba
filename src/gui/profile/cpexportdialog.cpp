/*
 * Lets the user choose the scope, format and target file of a code profile report and starts the
 * export. A tree model with check boxes holds the selection, stored by item hash apart from the
 * items themselves. The constructor builds the widgets first, then the model, the timer and the
 * signal connections, because the slots use all of these without checking. While the dialog is
 * visible, a timer keeps testing path and selection and enables the OK button to match. Accepting
 * reads the path, remembers its directory, closes the dialog and only then runs the export, so the
 * object has to outlive its own closing.
 */
#include "gui/profile/cpexportdialog.h"

#include "foundation/appsettings.h"
#include "foundation/fileutil.h"
#include "foundation/numfmt.h"
#include "gui/framework/filefinder.h"
#include "gui/framework/fonts.h"
#include "gui/framework/popupmenu.h"
#include "gui/framework/widgetutil.h"

#include <QAction>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDialogButtonBox>
#include <QDir>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemDelegate>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The settings group that loading and saving the default directory share; if it changes, a
// directory stored earlier is no longer found.
QStringList _Groups() { return {QStringLiteral("AppData"), QStringLiteral("CodeProfileExportDialog")}; }

// Texts are looked up under this fixed context, which lacks the leading C of the class name, so
// translations have to be filed under exactly this string.
QString _Tr(const char* text) { return QCoreApplication::translate("CodeProfileExportDialog", text); }

} // namespace

// ---------------------------------------------------------------- the model with check boxes

CCodeProfileExportDataModel::CCodeProfileExportDataModel(QObject* parent)
    : CCodeProfileDataModel(nullptr)
{
    // The base constructor is given null, so this call is what ties the model to its parent, which
    // then deletes it.
    setParent(parent);
}

CCodeProfileExportDataModel::~CCodeProfileExportDataModel() = default;

// States are those of Qt: 0 unchecked, 1 partial, 2 checked. A stored state other than 0 wins;
// otherwise an item with children gets its state from what is stored for its direct children.
// Children with 2, 2 and 0 give 1, with 2 and 2 give 2, and with only zeros give 0.
int CCodeProfileExportDataModel::GetCheckState(const CP_ITEM& item) const
{
    const int own = m_CheckStates.value(item.GetHash(), 0);
    if (own != 0 || item.Children.isEmpty())
        return own;
    // Starting with all as true cannot report an empty list as checked, since an item without
    // children has returned above.
    bool all = true, any = false;
    for (const CP_ITEM& child : item.Children) {
        const int s = m_CheckStates.value(child.GetHash(), 0);
        all = all && s == 2;
        any = any || s != 0;
    }
    return all ? 2 : any ? 1 : 0;
}

// Sets a whole subtree by recursion. An invalid index stands for the root: nothing is stored for
// it, but its rows and everything below them get the state, which is how SelectAll() works.
void CCodeProfileExportDataModel::SetCheckState(const QModelIndex& index, int state)
{
    if (index.isValid())
        m_CheckStates.insert(GetItem(index)->GetHash(), state);
    const int rows = rowCount(index);
    // The parameter hides the method of the same name, hence this->index().
    for (int r = 0; r < rows; ++r)
        SetCheckState(this->index(r, 0, index), state);
}

// Counts stored entries at all levels, not just functions: one module with three childless
// functions, all selected, gives 4. A partial state that GetCheckState() merely derives from the
// children is not stored and not counted. ValidateInput() only needs to know whether the result is
// above 0.
int CCodeProfileExportDataModel::GetCheckedCount() const
{
    int n = 0;
    for (int s : m_CheckStates)
        n += s == 1 || s == 2;
    return n;
}

QVariant CCodeProfileExportDataModel::data(const QModelIndex& index, int role) const
{
    if (role == Qt::CheckStateRole)
        return QVariant(uint(GetCheckState(*GetItem(index))));
    return CCodeProfileDataModel::data(index, role);
}

// For the check role the value passed in is ignored and the present state decides: 2 becomes 0,
// while 0 and 1 become 2. A module with one of two functions checked shows 1, so the first click
// checks both and the next one clears both.
bool CCodeProfileExportDataModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::CheckStateRole)
        return CCodeProfileDataModel::setData(index, value, role);
    if (flags(index) & Qt::ItemIsUserCheckable) {
        SetCheckState(index, GetCheckState(*GetItem(index)) == 2 ? 0 : 2);
        // One click can alter the rows below and the derived state of the parent, so the signal
        // names no single cell.
        emit dataChanged(QModelIndex(), QModelIndex());
    }
    return true;
}

Qt::ItemFlags CCodeProfileExportDataModel::flags(const QModelIndex& index) const
{
    // Starts from CTableModel's flags, bypassing CCodeProfileDataModel; flags added in that class
    // would not show up here.
    Qt::ItemFlags f = CTableModel::flags(index);
    if (index.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

// ---------------------------------------------------------------- the dialog

CCodeProfileExportDialog::CCodeProfileExportDialog(QWidget* parent, Qt::WindowFlags flags)
    : CDialog(parent, flags)
{
    // The order matters: SetupTreeView() needs the tree widget, and the slots need the model.
    // Radio buttons are preset during SetupUi(), before ConnectSignals(), so presetting them
    // cannot run a slot that uses a model not yet created.
    SetupUi();
    GUI_InitDialog(this);
    SetupTreeView();
    // Has no parent, so the destructor has to delete it.
    m_ValidateTimer = new CTimer();
    m_ValidateTimer->setInterval(500);
    // Fires once per start; ValidateInput() starts it again as long as the dialog is visible.
    m_ValidateTimer->setSingleShot(true);
    connect(m_ValidateTimer, &QTimer::timeout, this, &CCodeProfileExportDialog::ValidateInput);
    ConnectSignals();
    LoadDefaultDir();
    ShowTree(!m_RadioApplication->isChecked());
    m_Model->Refresh();
    m_Tree->sortByColumn(0, m_Tree->header()->sortIndicatorOrder());
    // Called by hand because the preset buttons have sent no signal; it brings the CSV group in
    // line with the chosen format.
    OnOutputFormatChanged();
    // The width is that of 50 zeros in the application font. Height 0 is raised by Qt to the
    // smallest the layout permits.
    resize(50 * GUI_GetTextWidth(FONT_APP, QStringLiteral("0")), 0);
}

CCodeProfileExportDialog::~CCodeProfileExportDialog()
{
    if (GetResult() == 1)
        SaveDefaultDir();
    delete m_ValidateTimer;
}

// Radio buttons exclude each other among siblings, so the group box given as parent decides which
// ones belong together. Scope, format and CSV kind are therefore three independent choices.
void CCodeProfileExportDialog::SetupUi()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("CodeProfileExportDialog"));
    resize(292, 520);
    setWindowIcon(QIcon(QStringLiteral(":/Resources/Icons/document--pencil.png")));
    auto* top = new QVBoxLayout(this);
    top->setObjectName(QStringLiteral("verticalLayout_5"));
    top->setSpacing(2);
    top->setContentsMargins(8, 8, 8, 10);

    m_GroupScope = new QGroupBox(this);
    m_GroupScope->setObjectName(QStringLiteral("groupBoxScope"));
    auto* scope = new QVBoxLayout(m_GroupScope);
    scope->setObjectName(QStringLiteral("verticalLayout"));
    scope->setSpacing(9);
    {
        // Only three margins are fixed; the right one stays as the style provides it.
        QMargins m = scope->contentsMargins();
        scope->setContentsMargins(15, 9, m.right(), 7);
    }
    m_RadioApplication = new QRadioButton(m_GroupScope);
    m_RadioApplication->setObjectName(QStringLiteral("radioButtonApplication"));
    m_RadioApplication->setChecked(true);
    m_RadioFiles = new QRadioButton(m_GroupScope);
    m_RadioFiles->setObjectName(QStringLiteral("radioButtonSelectedFiles"));
    m_RadioFuncs = new QRadioButton(m_GroupScope);
    m_RadioFuncs->setObjectName(QStringLiteral("radioButtonSelectedFuncs"));
    scope->addWidget(m_RadioApplication);
    scope->addWidget(m_RadioFiles);
    scope->addWidget(m_RadioFuncs);
    top->addWidget(m_GroupScope);
    top->addItem(new QSpacerItem(20, 6, QSizePolicy::Fixed, QSizePolicy::Fixed));

    m_FrameTree = new QFrame(this);
    m_FrameTree->setObjectName(QStringLiteral("frameTreeView"));
    auto* treeLayout = new QHBoxLayout(m_FrameTree);
    treeLayout->setObjectName(QStringLiteral("horizontalLayout"));
    treeLayout->setContentsMargins(0, 0, 0, 0);
    m_Tree = new QTreeView(m_FrameTree);
    m_Tree->setObjectName(QStringLiteral("treeView"));
    m_Tree->setUniformRowHeights(true);
    m_Tree->header()->setVisible(false);
    treeLayout->addWidget(m_Tree);
    top->addWidget(m_FrameTree);
    top->addItem(new QSpacerItem(20, 3, QSizePolicy::Fixed, QSizePolicy::Fixed));

    auto* frameFormat = new QFrame(this);
    frameFormat->setObjectName(QStringLiteral("frameFormat"));
    frameFormat->setFrameShape(QFrame::NoFrame);
    frameFormat->setFrameShadow(QFrame::Plain);
    auto* formatRow = new QHBoxLayout(frameFormat);
    formatRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    formatRow->setSpacing(6);
    formatRow->setContentsMargins(0, 0, 0, 0);
    m_GroupFormat = new QGroupBox(frameFormat);
    m_GroupFormat->setObjectName(QStringLiteral("groupBoxOutputFormat"));
    auto* grid = new QGridLayout(m_GroupFormat);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->setVerticalSpacing(10);
    {
        QMargins m = grid->contentsMargins();
        grid->setContentsMargins(15, 7, m.right(), 7);
    }
    m_RadioText = new QRadioButton(m_GroupFormat);
    m_RadioText->setObjectName(QStringLiteral("radioButtonFormatText"));
    m_RadioText->setChecked(true);
    m_RadioCSV = new QRadioButton(m_GroupFormat);
    m_RadioCSV->setObjectName(QStringLiteral("radioButtonFormatCSV"));
    grid->addWidget(m_RadioText, 0, 0);
    grid->addWidget(m_RadioCSV, 1, 0);
    // Takes up the spare height below the two format buttons, keeping them at the top beside the
    // taller CSV group.
    grid->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), 2, 0);
    formatRow->addWidget(m_GroupFormat);
    m_GroupCSV = new QGroupBox(frameFormat);
    m_GroupCSV->setObjectName(QStringLiteral("groupBoxCSVOptions"));
    // Matches the preset text format; OnOutputFormatChanged() switches it from then on.
    m_GroupCSV->setEnabled(false);
    auto* csv = new QVBoxLayout(m_GroupCSV);
    csv->setObjectName(QStringLiteral("verticalLayout_4"));
    csv->setSpacing(10);
    {
        QMargins m = csv->contentsMargins();
        csv->setContentsMargins(15, 7, m.right(), 7);
    }
    m_RadioCSVFuncs = new QRadioButton(m_GroupCSV);
    m_RadioCSVFuncs->setObjectName(QStringLiteral("radioButtonCSVFuncs"));
    m_RadioCSVFuncs->setChecked(true);
    m_RadioCSVLines = new QRadioButton(m_GroupCSV);
    m_RadioCSVLines->setObjectName(QStringLiteral("radioButtonCSVLines"));
    m_RadioCSVInsts = new QRadioButton(m_GroupCSV);
    m_RadioCSVInsts->setObjectName(QStringLiteral("radioButtonCSVInsts"));
    csv->addWidget(m_RadioCSVFuncs);
    csv->addWidget(m_RadioCSVLines);
    csv->addWidget(m_RadioCSVInsts, 1);
    formatRow->addWidget(m_GroupCSV);
    top->addWidget(frameFormat);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Plain);
    auto* frameRow = new QHBoxLayout(frame);
    frameRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    frameRow->setSpacing(5);
    frameRow->setContentsMargins(0, 0, 0, 0);
    top->addWidget(frame);

    m_GroupOptions = new QGroupBox(this);
    m_GroupOptions->setObjectName(QStringLiteral("groupBoxOptions"));
    auto* options = new QHBoxLayout(m_GroupOptions);
    options->setObjectName(QStringLiteral("horizontalLayout_4"));
    {
        QMargins m = options->contentsMargins();
        m.setLeft(15);
        options->setContentsMargins(m);
    }
    m_CheckFilePaths = new QCheckBox(m_GroupOptions);
    m_CheckFilePaths->setObjectName(QStringLiteral("checkBoxExportFilePaths"));
    options->addWidget(m_CheckFilePaths);
    top->addWidget(m_GroupOptions);

    m_GroupFile = new QGroupBox(this);
    m_GroupFile->setObjectName(QStringLiteral("groupBoxFile"));
    auto* fileLayout = new QVBoxLayout(m_GroupFile);
    fileLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    {
        QMargins m = fileLayout->contentsMargins();
        m.setTop(10);
        fileLayout->setContentsMargins(m);
    }
    // This frame draws the border and the line edit has none, so that edit and button look like
    // one field.
    auto* frameFile = new QFrame(m_GroupFile);
    frameFile->setObjectName(QStringLiteral("frameFile"));
    frameFile->setFrameShape(QFrame::StyledPanel);
    frameFile->setFrameShadow(QFrame::Sunken);
    frameFile->setAutoFillBackground(true);
    auto* fileRow = new QHBoxLayout(frameFile);
    fileRow->setObjectName(QStringLiteral("horizontalLayout_6"));
    fileRow->setSpacing(0);
    fileRow->setContentsMargins(0, 0, 0, 0);
    m_EditFile = new QLineEdit(frameFile);
    m_EditFile->setObjectName(QStringLiteral("editBoxFile"));
    m_EditFile->setFrame(false);
    m_EditFile->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_ButtonFile = new QToolButton(frameFile);
    m_ButtonFile->setObjectName(QStringLiteral("buttonSelectFile"));
    m_ButtonFile->setIcon(QIcon(QStringLiteral(":/Resources/Icons/folder-horizontal-open.png")));
    m_ButtonFile->setToolButtonStyle(Qt::ToolButtonTextOnly);
    fileRow->addWidget(m_EditFile);
    fileRow->addWidget(m_ButtonFile);
    fileLayout->addWidget(frameFile);
    top->addWidget(m_GroupFile);
    top->addItem(new QSpacerItem(20, 6, QSizePolicy::Fixed, QSizePolicy::Fixed));

    m_Buttons = new QDialogButtonBox(this);
    m_Buttons->setObjectName(QStringLiteral("buttonBox"));
    m_Buttons->setOrientation(Qt::Horizontal);
    m_Buttons->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    top->addWidget(m_Buttons);

    // Has to come after the last widget is created, since it uses the widget pointers unchecked.
    RetranslateUi();
    connect(m_Buttons, &QDialogButtonBox::accepted, this, &CCodeProfileExportDialog::accept);
    connect(m_Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    QMetaObject::connectSlotsByName(this);
}

// Sets texts only, so it can be repeated without altering the user's choices.
void CCodeProfileExportDialog::RetranslateUi()
{
    setWindowTitle(_Tr("Create Code Profile Report"));
    m_GroupScope->setTitle(_Tr("Report Scope"));
    m_RadioApplication->setText(_Tr("Whole Application"));
    m_RadioFiles->setText(_Tr("Selected Modules"));
    m_RadioFuncs->setText(_Tr("Selected Functions"));
    m_GroupFormat->setTitle(_Tr("Output Format"));
    m_RadioText->setText(_Tr("Report"));
    m_RadioCSV->setText(_Tr("CSV"));
    m_GroupCSV->setTitle(_Tr("CSV Format"));
    m_RadioCSVFuncs->setText(_Tr("Functions"));
    m_RadioCSVLines->setText(_Tr("Source Lines"));
    m_RadioCSVInsts->setText(_Tr("Instructions"));
    m_GroupOptions->setTitle(_Tr("Other Options"));
    m_CheckFilePaths->setText(_Tr("Export File Paths"));
    m_GroupFile->setTitle(_Tr("Output File"));
    m_ButtonFile->setText(_Tr("..."));
}

void CCodeProfileExportDialog::SetupTreeView()
{
    m_Model = new CCodeProfileExportDataModel(this);
    // Set ahead of the first Rebuild(), so that the tree is grouped by file from the start.
    m_Model->SetOption(CP_MODEL_GROUP_BY_FILE, true);
    m_Model->Rebuild(true, false);
    // A view does not take ownership of its delegate; the tree as parent is what frees it.
    m_Tree->setItemDelegate(new QItemDelegate(m_Tree));
    m_Tree->setModel(m_Model);
    m_Tree->header()->setVisible(false);
    // With automatic sorting off, the order changes only through the explicit sortByColumn()
    // calls, which then sort the model directly.
    m_Tree->setSortingEnabled(false);
    m_Tree->setAutoScroll(true);
    m_Tree->setFrameShape(QFrame::StyledPanel);
    m_Tree->setFrameShadow(QFrame::Sunken);
    m_Tree->setIndentation(12);
    // Leaves just column 0, the one with the check boxes; as the last visible section it is
    // stretched over the full width.
    for (int c = 1; c <= 5; ++c)
        m_Tree->setColumnHidden(c, true);
    m_Tree->header()->setStretchLastSection(true);
}

void CCodeProfileExportDialog::ConnectSignals()
{
    // Choosing another button sends toggled twice, for the one going off and the one going on. The
    // slots therefore ignore the signal's argument, read the buttons themselves and must bear
    // being run twice.
    for (QRadioButton* b : {m_RadioApplication, m_RadioFiles, m_RadioFuncs})
        connect(b, &QRadioButton::toggled, this, &CCodeProfileExportDialog::OnExportScopeChanged);
    for (QRadioButton* b : {m_RadioText, m_RadioCSV})
        connect(b, &QRadioButton::toggled, this, &CCodeProfileExportDialog::OnOutputFormatChanged);
    connect(m_ButtonFile, &QToolButton::clicked, this, &CCodeProfileExportDialog::OnButtonSelectFileClicked);
    connect(m_CheckFilePaths, &QCheckBox::stateChanged, this,
            &CCodeProfileExportDialog::OnCheckboxFullFilePathsToggled);
}

// Returns 0 for the whole application, 1 for functions and 2 for modules. This is not the order of
// the buttons on screen, where modules come before functions.
int CCodeProfileExportDialog::GetExportScope() const
{
    if (m_RadioApplication && m_RadioApplication->isChecked())
        return 0;
    if (m_RadioFuncs && m_RadioFuncs->isChecked())
        return 1;
    if (m_RadioFiles && m_RadioFiles->isChecked())
        return 2;
    return 0;
}

QString CCodeProfileExportDialog::GetFilePath() const
{
    return m_EditFile ? CFileFinder::ExpandPath(m_EditFile->text()) : QString();
}

// The home directory is filled in on reading only and never written to m_DefaultDir, so it is not
// saved as if the user had chosen it.
QString CCodeProfileExportDialog::GetDefaultDir() const
{
    return m_DefaultDir.isEmpty() ? QDir::homePath() : m_DefaultDir;
}

// The name holds the date but no time, so further exports on the same day are offered the same
// name.
QString CCodeProfileExportDialog::GetDefaultFileName() const
{
    const bool report = m_RadioText && m_RadioText->isChecked();
    return QStringLiteral("Tavrin_CP_") + TextUtil::FormatDateShort(GetToday()) +
           (report ? QStringLiteral(".txt") : QStringLiteral(".csv"));
}

QString CCodeProfileExportDialog::GetDefaultPath() const
{
    const QString path = GetDefaultDir() + QLatin1Char('/') + GetDefaultFileName();
    // Never truncates or removes a file that is there.
    if (FileUtil::CanCreateFile(path))
        return path;
    // If the file cannot be created in the default directory, the bare name is proposed without
    // any directory.
    return GetDefaultFileName();
}

void CCodeProfileExportDialog::LoadDefaultDir()
{
    m_DefaultDir = AppSettings::GetValue(_Groups(), QStringLiteral("DefaultDirectory"), QString()).toString();
}

void CCodeProfileExportDialog::SaveDefaultDir()
{
    AppSettings::SetValue(_Groups(), QStringLiteral("DefaultDirectory"), m_DefaultDir);
}

// Acts only on a real change, so the second call from a pair of toggled signals does not enlarge
// the dialog again.
void CCodeProfileExportDialog::ShowTree(bool show)
{
    // isVisibleTo() ignores that the dialog itself may still be hidden, as it is in the
    // constructor, where isVisible() would be false regardless.
    const bool wasVisible = m_FrameTree->isVisibleTo(this);
    m_FrameTree->setVisible(show);
    if (show && !wasVisible) {
        // Makes room for the tree by about a third: a height of 600 becomes 799, as the fraction
        // is cut off.
        resize(width(), int(height() * 1.3333));
    } else if (!show && wasVisible) {
        // Holds the present width while adjustSize() shrinks the dialog; without it the width
        // could jump. The limit is lifted right after, and the last resize reduces the height to
        // its minimum.
        setMinimumWidth(width());
        adjustSize();
        setMinimumWidth(0);
        resize(width(), 0);
    }
}

// Run at each showing, because the window keeps one dialog and the tree may date from an earlier
// export. Unlike a change of scope, this resets the order to ascending.
void CCodeProfileExportDialog::RefreshTree()
{
    m_Model->Rebuild(true, true);
    m_Tree->sortByColumn(0, Qt::AscendingOrder);
}

void CCodeProfileExportDialog::ExpandAll()
{
    if (m_Tree)
        m_Tree->expandAll();
}

void CCodeProfileExportDialog::CollapseAll()
{
    if (m_Tree)
        m_Tree->collapseAll();
}

void CCodeProfileExportDialog::SelectAll()
{
    if (m_Model)
        m_Model->SetCheckState(QModelIndex(), 2);
}

void CCodeProfileExportDialog::UnselectAll()
{
    if (m_Model)
        m_Model->ClearCheckStates();
}

void CCodeProfileExportDialog::OnExportScopeChanged()
{
    ShowTree(!m_RadioApplication->isChecked());
    m_Model->Refresh();
    m_Tree->sortByColumn(0, m_Tree->header()->sortIndicatorOrder());
}

// Carries a path already entered over to the new format; an empty one stays empty. A second run in
// the same format yields the same path.
void CCodeProfileExportDialog::OnOutputFormatChanged()
{
    const bool report = m_RadioText->isChecked();
    QString path = GetFilePath();
    if (!path.isEmpty()) {
        // Cuts at the last dot and adds the new extension: for /tmp/run.txt the dot is at 8,
        // leaving /tmp/run, which becomes /tmp/run.csv.
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        if (dot >= 0)
            path.truncate(dot);
        path += report ? QStringLiteral(".txt") : QStringLiteral(".csv");
        m_EditFile->setText(path);
    }
    m_GroupCSV->setEnabled(!report);
}

void CCodeProfileExportDialog::OnButtonSelectFileClicked()
{
    const QString filter =
        m_RadioText->isChecked() ? QStringLiteral("Text Files (*.txt)") : QStringLiteral("CSV Files (*.csv)");
    const QString path = GUI_GetSaveFileName(this, GUI_GetMainWindow(), QStringLiteral("Export Code Profile Data"),
                                             GetFilePath(), filter);
    // A null string means no file was chosen, and the field keeps its text.
    if (!path.isNull())
        m_EditFile->setText(path);
}

void CCodeProfileExportDialog::OnCheckboxFullFilePathsToggled()
{
    m_Model->SetOption(CP_MODEL_FULL_FILE_PATHS, m_CheckFilePaths->isChecked());
    // The option is followed by a change notice rather than a rebuild. The export does not rely on
    // it: accept() reads the check box again.
    m_Model->NotifyDataChanged(QModelIndex(), QModelIndex());
}

void CCodeProfileExportDialog::OnContextMenuRequested()
{
    auto* menu = new CPopupMenu(QCursor::pos());
    connect(menu->addAction(QStringLiteral("&Select All")), &QAction::triggered, this,
            &CCodeProfileExportDialog::SelectAll);
    connect(menu->addAction(QStringLiteral("&Unselect All")), &QAction::triggered, this,
            &CCodeProfileExportDialog::UnselectAll);
    // Expanding and collapsing are offered only when single functions are being selected.
    if (GetExportScope() == 1) {
        GUI_AddMenuSeparator(menu, QString());
        connect(menu->addAction(QStringLiteral("E&xpand All")), &QAction::triggered, this,
                &CCodeProfileExportDialog::ExpandAll);
        connect(menu->addAction(QStringLiteral("C&ollapse All")), &QAction::triggered, this,
                &CCodeProfileExportDialog::CollapseAll);
    }
    CPopupMenu::PrepareMenu();
    CPopupMenu::Exec(menu, QCursor::pos());
    // The menu is made for one use and given no parent, so it is freed here.
    delete menu;
}

void CCodeProfileExportDialog::contextMenuEvent(QContextMenuEvent* event)
{
    // The event's position is global and has to be mapped into the frame before the test. Clicks
    // outside the visible tree open no menu.
    if (m_FrameTree->isVisible() && m_FrameTree->rect().contains(m_FrameTree->mapFromGlobal(event->globalPos())))
        OnContextMenuRequested();
}

// Polls instead of reacting to edits, since a path can become writable or unwritable without any
// change in the dialog. The whole application needs only a usable path; the other scopes also need
// at least one checked entry.
void CCodeProfileExportDialog::ValidateInput()
{
    const int scope = GetExportScope();
    const bool writable = FileUtil::CanCreateFile(GetFilePath());
    const bool ok = writable && (scope == 0 || m_Model->GetCheckedCount() > 0);
    if (QPushButton* b = m_Buttons->button(QDialogButtonBox::Ok))
        b->setEnabled(ok);
    // Restarted only while visible, so the polling ends by itself. The 500 ms count from the end
    // of this test, which keeps a slow file check from piling up.
    if (isVisible())
        m_ValidateTimer->start();
}

void CCodeProfileExportDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    // A new showing replaces the path left from the last one by a fresh proposal, with today's
    // date and the remembered directory.
    m_EditFile->setText(GetDefaultPath());
    RefreshTree();
    GUI_CenterOnRect(this, GUI_GetMainWindow());
    // The first test runs 500 ms after showing; until then the OK button keeps its earlier state.
    m_ValidateTimer->start();
}

void CCodeProfileExportDialog::hideEvent(QHideEvent* event)
{
    // Cancels a test still waiting, so none runs for a hidden dialog.
    m_ValidateTimer->stop();
    CDialog::hideEvent(event);
}

void CCodeProfileExportDialog::accept()
{
    // Read before closing, so the export uses the path as it stood when the user accepted.
    const QString path = GetFilePath();
    m_DefaultDir = FileUtil::GetDirectory(path);
    SaveDefaultDir();
    // The destructor looks at this result to decide whether to save the directory.
    SetResult(1);
    QDialog::setResult(1);
    close();
    // Gives the closed dialog up to 5 ms to vanish from the screen before the export occupies the
    // GUI thread. User input is held back, so no click can start something else in between.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
    const int options = m_CheckFilePaths->isChecked() ? CP_OPTION_FILE_PATHS : 0;
    // The CSV export gets -1 as its variant here, where the script command passes a format number.
    if (m_RadioText->isChecked())
        ExportText(path, options);
    else
        ExportCSV(path, -1, options);
}
