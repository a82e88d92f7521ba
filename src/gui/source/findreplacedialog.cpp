/*
 * Searches documents for a text, one match at a time or all at once. The option fields hold the
 * state and the widgets mirror it: user input reaches the fields through the handlers of
 * ConnectSignals, while code sets a field and then calls UpdateControls. Find goes round the
 * documents of GetSearchList and hands its match on as MatchFound; FindAll walks that list once
 * and fills the results window. Settings are loaded on construction and saved on destruction. The
 * dialog's place is kept as an anchor and offset to its parent, and applied again when it is shown
 * or the parent moves.
 */
#include "gui/source/findreplacedialog.h"

#include "foundation/appsettings.h"
#include "gui/framework/fonts.h"
#include "gui/framework/icons.h"
#include "gui/framework/statusbar.h"
#include "gui/framework/widgetutil.h"
#include "gui/source/findanchor.h"
#include "gui/source/findresultswindow.h"
#include "gui/source/sourcewindow.h"
#include "gui/source/srcdocument.h"
#include "script/actionregistry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QDateTime>
#include <QDockWidget>
#include <QFrame>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A QPointer becomes null when the main window deletes the dialog as its child, so Instance then
// builds a new one, and Exists can tell without creating any.
QPointer<CFindReplaceDialog> g_Dialog;

// The settings path shared by LoadSettings and SaveSettings; with different paths the saved values
// would not be found again.
const QStringList& _Groups()
{
    static const QStringList groups{QStringLiteral("AppData"), QStringLiteral("FindReplaceDialog")};
    return groups;
}

QFrame* _Line(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Entry i of the result is the text of lines[i], so the y of a hit found in these strings can be
// used as an index into the FIND_LINE list.
QStringList _Lines(const QList<FIND_LINE>& lines)
{
    QStringList out;
    out.reserve(lines.size());
    for (const FIND_LINE& l : lines)
        out << l.Text;
    return out;
}

} // namespace

// The order matters: BuildForm creates the widgets that the later steps use, and UpdateControls
// and UpdateOptionGroups come after LoadSettings because they show the loaded fields.
CFindReplaceDialog::CFindReplaceDialog(QWidget* parent)
    : CDialog(parent)
{
    BuildForm();
    GUI_SetFontRecursive(this, GUI_GetFont(FONT_APP));
    GUI_InitDialog(this);
    setWindowTitle(QStringLiteral("Find In Files"));
    setFocusProxy(m_FindWhat);
    ACTION_LinkWidgetActions(this);
    // The four buttons get the width of the widest: size hints of 70, 75, 80 and 65 would give
    // each a minimum of 80.
    int width = 0;
    for (QPushButton* b : {m_ButtonAll, m_ButtonNext, m_ButtonPrev, m_ButtonClose})
        width = std::max(width, b->sizeHint().width());
    for (QPushButton* b : {m_ButtonAll, m_ButtonNext, m_ButtonPrev, m_ButtonClose})
        b->setMinimumWidth(width);
    // Qt's completer for an editable combo box ignores case by default; here typing foo must not
    // be completed to an earlier Foo.
    if (m_FindWhat->completer())
        m_FindWhat->completer()->setCaseSensitivity(Qt::CaseSensitive);
    ConnectSignals();
    LoadSettings();
    // -1 stands for no document yet: the first pass of SearchDocuments then has nothing to search,
    // and NextDocument moves on to index 0.
    m_DocIndex = -1;
    m_Pos = QPoint(0, 0);
    UpdateControls();
    UpdateOptionGroups();
}

// The child widgets are still alive in the destructor's body, so SaveSettings can read the history
// out of the combo box.
CFindReplaceDialog::~CFindReplaceDialog() { SaveSettings(); }

CFindReplaceDialog* CFindReplaceDialog::Instance()
{
    if (!g_Dialog)
        g_Dialog = new CFindReplaceDialog(GUI_GetMainWindow());
    return g_Dialog;
}

bool CFindReplaceDialog::Exists() { return !g_Dialog.isNull(); }

// Builds the tab with the search fields and the two collapsible groups, then the button rows
// beneath it. The other methods use the widget pointers set here without checking them, so this
// must run before them.
void CFindReplaceDialog::BuildForm()
{
    setObjectName(QStringLiteral("FindReplaceDialog"));
    resize(276, 379);
    auto* outer = new QVBoxLayout(this);
    m_Tabs = new QTabWidget(this);
    m_Tabs->setObjectName(QStringLiteral("tabWidget"));
    auto* tab = new QWidget(m_Tabs);
    tab->setObjectName(QStringLiteral("tabFind"));
    auto* v = new QVBoxLayout(tab);
    v->addWidget(_Line(tab));

    auto* look = new QFrame(tab);
    look->setObjectName(QStringLiteral("frameFindLook"));
    auto* lookLayout = new QVBoxLayout(look);
    lookLayout->setContentsMargins(0, 0, 0, 0);
    auto* whatLabel = new QLabel(QStringLiteral("Find what:"), look);
    whatLabel->setObjectName(QStringLiteral("labelFindWhat"));
    m_FindWhat = new QComboBox(look);
    m_FindWhat->setObjectName(QStringLiteral("comboBoxFindWhat"));
    m_FindWhat->setEditable(true);
    // AddHistory puts searched texts into the list, so the combo box must not insert them by
    // itself on Enter.
    m_FindWhat->setInsertPolicy(QComboBox::NoInsert);
    auto* lookLabel = new QLabel(QStringLiteral("Look in:"), look);
    lookLabel->setObjectName(QStringLiteral("labelLookIn"));
    m_LookInBox = new QComboBox(look);
    m_LookInBox->setObjectName(QStringLiteral("comboBoxLookIn"));
    // The order of these entries gives m_LookIn its meaning: the index is the case number in
    // GetSearchList.
    m_LookInBox->addItems(
        {QStringLiteral("Current Document"), QStringLiteral("All Open Documents"), QStringLiteral("Current Project")});
    for (QWidget* w : std::initializer_list<QWidget*>{whatLabel, m_FindWhat, lookLabel, m_LookInBox})
        lookLayout->addWidget(w);
    v->addWidget(look);

    // A collapsible group: its toggle pixmap and title, then the frame it shows or hides.
    auto group = [&](const char* name, const QString& title, const char* buttonName, const char* labelName,
                     QLabel** button, QLabel** label) {
        auto* frame = new QFrame(tab);
        frame->setObjectName(QString::fromLatin1(name));
        auto* h = new QHBoxLayout(frame);
        h->setContentsMargins(0, 0, 0, 0);
        *button = new QLabel(frame);
        (*button)->setObjectName(QString::fromLatin1(buttonName));
        *label = new QLabel(title, frame);
        (*label)->setObjectName(QString::fromLatin1(labelName));
        h->addWidget(*button);
        h->addWidget(*label, 1);
        v->addWidget(frame);
    };
    group("frameFindOptionsButton", QStringLiteral("Find Options"), "buttonFindOptions", "labelFindOptions",
          &m_FindOptionsButton, &m_FindOptionsLabel);
    // The options sit in a frame of their own below the header, so that hiding them leaves the
    // header in place to be clicked again.
    m_FindOptionsFrame = new QFrame(tab);
    m_FindOptionsFrame->setObjectName(QStringLiteral("frameFindOptions"));
    auto* fo = new QVBoxLayout(m_FindOptionsFrame);
    fo->setContentsMargins(10, 0, 0, 0);
    fo->addWidget(_Line(m_FindOptionsFrame));
    auto check = [](QWidget* parent, QVBoxLayout* layout, const char* name, const QString& text) {
        auto* box = new QCheckBox(text, parent);
        box->setObjectName(QString::fromLatin1(name));
        layout->addWidget(box);
        return box;
    };
    m_MatchCaseBox = check(m_FindOptionsFrame, fo, "checkBoxMatchCase", QStringLiteral("Match Case"));
    m_WholeWordBox = check(m_FindOptionsFrame, fo, "checkBoxMatchWholeWord", QStringLiteral("Match Whole Word"));
    m_AsmBox = check(m_FindOptionsFrame, fo, "checkBoxSearchAsmCode", QStringLiteral("Search Inline Asembly Code"));
    m_RegexpBox = check(m_FindOptionsFrame, fo, "checkBoxUseRegexp", QStringLiteral("Use Regular Expressions"));
    v->addWidget(m_FindOptionsFrame);
    group("frameResultOptionsButton", QStringLiteral("Result Options"), "buttonResultOptions", "labelResultOptions",
          &m_ResultOptionsButton, &m_ResultOptionsLabel);
    m_ResultOptionsFrame = new QFrame(tab);
    m_ResultOptionsFrame->setObjectName(QStringLiteral("frameResultOptions"));
    auto* ro = new QVBoxLayout(m_ResultOptionsFrame);
    ro->setContentsMargins(10, 0, 0, 0);
    ro->addWidget(_Line(m_ResultOptionsFrame));
    m_FilePathsBox = check(m_ResultOptionsFrame, ro, "checkBoxShowFilePaths", QStringLiteral("Show Filepaths"));
    // No handler is connected yet, so this does not reach m_ShowFilePaths; UpdateControls later
    // replaces it with the loaded value.
    m_FilePathsBox->setChecked(true);
    v->addWidget(m_ResultOptionsFrame);
    v->addStretch(1);
    m_Tabs->addTab(tab, QStringLiteral("Find"));
    outer->addWidget(m_Tabs, 1);

    outer->addWidget(_Line(this));
    auto* buttons = new QFrame(this);
    buttons->setObjectName(QStringLiteral("frameButtons"));
    auto* grid = new QGridLayout(buttons);
    grid->setContentsMargins(0, 0, 0, 0);
    // The empty first column takes the spare width, which keeps the buttons at the right edge.
    grid->setColumnStretch(0, 1);
    auto button = [buttons](const char* name, const QString& text) {
        auto* b = new QPushButton(text, buttons);
        b->setObjectName(QString::fromLatin1(name));
        // An auto-default button in a dialog can be pressed by Enter; here eventFilter takes Enter
        // in the find box as Find Next.
        b->setAutoDefault(false);
        return b;
    };
    m_ButtonPrev = button("buttonFindPrev", QStringLiteral("Find &Prev"));
    m_ButtonNext = button("buttonFindNext", QStringLiteral("Find &Next"));
    m_ButtonNext->setToolTip(QStringLiteral("Next match (F3)"));
    m_ButtonNext->setShortcut(QKeySequence(Qt::Key_F3));
    m_ButtonAll = button("buttonFindAll", QStringLiteral("Find &All"));
    m_ButtonAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    m_ButtonClose = button("buttonClose", QStringLiteral("&Close"));
    grid->addWidget(m_ButtonPrev, 0, 1);
    grid->addWidget(m_ButtonNext, 0, 2);
    grid->addWidget(m_ButtonAll, 0, 3);
    grid->addWidget(m_ButtonClose, 1, 3);
    outer->addWidget(buttons);
    // Each call continues from the widget where the previous one ended, so the order of the calls
    // is the tab order, from Find Next through to the Look in box.
    setTabOrder(m_ButtonNext, m_ButtonAll);
    setTabOrder(m_ButtonAll, m_ButtonClose);
    setTabOrder(m_ButtonClose, m_Tabs);
    setTabOrder(m_Tabs, m_FindWhat);
    setTabOrder(m_FindWhat, m_LookInBox);
}

void CFindReplaceDialog::ConnectSignals()
{
    // moveEvent does not store moves made in the first second after ShowFromCommand, so the final
    // place is stored on closing as well.
    connect(m_ButtonClose, &QPushButton::clicked, this, [this] {
        SaveAnchor();
        close();
    });
    connect(m_ButtonNext, &QPushButton::clicked, this, [this] { PerformFind(false); });
    connect(m_ButtonPrev, &QPushButton::clicked, this, [this] { PerformFind(true); });
    connect(m_ButtonAll, &QPushButton::clicked, this, &CFindReplaceDialog::FindAll);
    connect(m_WholeWordBox, &QCheckBox::toggled, this, [this](bool on) { m_WholeWord = on; });
    connect(m_MatchCaseBox, &QCheckBox::toggled, this, [this](bool on) { m_MatchCase = on; });
    connect(m_AsmBox, &QCheckBox::toggled, this, [this](bool on) { m_SearchAsm = on; });
    connect(m_RegexpBox, &QCheckBox::toggled, this, [this](bool on) { m_UseRegexp = on; });
    connect(m_FilePathsBox, &QCheckBox::toggled, this, [this](bool on) { m_ShowFilePaths = on; });
    // Changes that the history code makes to the combo box are not the user's input, so
    // m_InsertingHistory keeps them out of m_FindText.
    auto textChanged = [this] {
        if (!m_InsertingHistory)
            m_FindText = m_FindWhat->currentText();
    };
    connect(m_FindWhat, &QComboBox::currentIndexChanged, this, textChanged);
    connect(m_FindWhat->lineEdit(), &QLineEdit::textChanged, this, textChanged);
    connect(m_LookInBox, &QComboBox::currentIndexChanged, this, [this](int index) { m_LookIn = index; });
    // Find only emits its match; this connection carries it to the source window, and without such
    // a window nothing is selected. Find passes -1 as addr for a match outside an instruction
    // line.
    connect(this, &CFindReplaceDialog::MatchFound, this, [](const QString& path, QPoint pos, int length, qint64 addr) {
        if (CSourceWindow* source = CSourceWindow::Instance())
            source->SelectTextIn(path, pos, length, addr);
    });
    // A QLabel has no clicked signal, so eventFilter watches for mouse presses on the toggles and
    // titles. It also needs the find box for Enter and the parent for its moves.
    for (QObject* o : std::initializer_list<QObject*>{m_FindOptionsButton, m_ResultOptionsButton, m_FindOptionsLabel,
                                                      m_ResultOptionsLabel, m_FindWhat})
        o->installEventFilter(this);
    if (parentWidget())
        parentWidget()->installEventFilter(this);
}

// Copies the fields into the widgets. Signals are blocked because the handlers would write the
// values straight back into the fields while the copy is still going on.
void CFindReplaceDialog::UpdateControls()
{
    const QSignalBlocker b1(m_WholeWordBox), b2(m_AsmBox), b3(m_MatchCaseBox), b4(m_RegexpBox), b5(m_FilePathsBox);
    m_WholeWordBox->setChecked(m_WholeWord);
    m_AsmBox->setChecked(m_SearchAsm);
    m_MatchCaseBox->setChecked(m_MatchCase);
    m_RegexpBox->setChecked(m_UseRegexp);
    m_FilePathsBox->setChecked(m_ShowFilePaths);
    {
        const QSignalBlocker b(m_FindWhat->lineEdit());
        m_FindWhat->lineEdit()->setText(m_FindText);
    }
    const QSignalBlocker b6(m_LookInBox);
    // An index outside the list shows as no choice. With signals on, the handler would then
    // replace m_LookIn with -1.
    m_LookInBox->setCurrentIndex(m_LookIn >= 0 && m_LookIn < m_LookInBox->count() ? m_LookIn : -1);
}

// Shows or hides the option frames and redraws their toggles. Options in a hidden group still
// apply, since the searches read the fields and not the visibility.
void CFindReplaceDialog::UpdateOptionGroups()
{
    // Without the toggle pixmaps a sign shows whether the group is open.
    auto toggle = [](QLabel* label, bool open) {
        const QPixmap& pixmap =
            GUI_GetPixmap(open ? QStringLiteral("toggle.png") : QStringLiteral("toggle-expand.png"), true);
        if (pixmap.isNull())
            label->setText(open ? QStringLiteral("-") : QStringLiteral("+"));
        else
            label->setPixmap(pixmap);
    };
    toggle(m_FindOptionsButton, m_FindOptionsVisible);
    toggle(m_ResultOptionsButton, m_ResultOptionsVisible);
    m_FindOptionsFrame->setVisible(m_FindOptionsVisible);
    m_ResultOptionsFrame->setVisible(m_ResultOptionsVisible);
}

// A path listed twice would be searched twice and its matches reported twice, so only its first
// entry stays.
void CFindReplaceDialog::SetProjectFiles(const QStringList& paths)
{
    m_ProjectFiles = paths;
    m_ProjectFiles.removeDuplicates();
}

// The field is set directly because UpdateControls copies only from fields to widgets; setting the
// line edit alone would be undone by its next call.
void CFindReplaceDialog::SetFindText(const QString& text)
{
    m_FindText = text;
    UpdateControls();
}

// The index is stored unchecked: outside 0 to 2, GetSearchList returns an empty list and a search
// finds nothing.
void CFindReplaceDialog::SetLookIn(int index)
{
    m_LookIn = index;
    UpdateControls();
}

// The wildcard argument sets the same flag as the Use Regular Expressions box.
void CFindReplaceDialog::SetOptions(bool matchCase, bool wholeWord, bool inlineAsm, bool wildcard)
{
    m_MatchCase = matchCase;
    m_WholeWord = wholeWord;
    m_SearchAsm = inlineAsm;
    m_UseRegexp = wildcard;
    UpdateControls();
}

void CFindReplaceDialog::SetShowFilePaths(bool on)
{
    m_ShowFilePaths = on;
    UpdateControls();
}

QStringList CFindReplaceDialog::GetSearchList() const
{
    switch (m_LookIn) {
    case 0: return m_CurrentDocs;
    case 1: return m_OpenDocs;
    case 2: return m_ProjectFiles;
    default: return QStringList();
    }
}

// Reads the combo box and not m_History, so that entries loaded from the settings are stored again
// by SaveSettings.
QStringList CFindReplaceDialog::GetHistory() const
{
    QStringList out;
    for (int i = 0; i < m_FindWhat->count(); ++i)
        out << m_FindWhat->itemText(i);
    return out;
}

// withAsm has an effect only while a source window exists; otherwise the lines are read by path
// alone.
QList<FIND_LINE> CFindReplaceDialog::GetDocLines(const QString& path, bool withAsm)
{
    if (CSourceWindow* source = CSourceWindow::Instance())
        return source->GetDocTextLines(path, withAsm);
    return CSourceWindow::ReadDocTextLines(path);
}

// Steps to the next document and wraps after the last: with 3 documents, index 2 goes to 0, and so
// does -1. The position restarts at the top, or for a backward search at the highest possible line
// number. An empty list gives false and changes nothing.
bool CFindReplaceDialog::NextDocument()
{
    const QStringList list = GetSearchList();
    if (list.isEmpty())
        return false;
    m_DocIndex = (m_DocIndex + 1) % int(list.size());
    m_Pos = m_Backward ? QPoint(-1, 2147483647) : QPoint(0, 0);
    return true;
}

// Searches the current document from *pos, then the ones after it. The extra pass returns to the
// starting document to cover the part beyond the start position: with 3 documents and index 1, the
// passes read 1, 2, 0, 1. With index -1 they read nothing, then 0, 1, 2. pos and hitLines are
// written only on a match; without one the result is 0.
int CFindReplaceDialog::SearchDocuments(QPoint* pos, QList<FIND_LINE>* hitLines)
{
    const QStringList list = GetSearchList();
    const int passes = int(list.size()) + 1;
    m_Pos = *pos;
    for (int pass = 0; pass < passes; ++pass) {
        const QString doc = m_DocIndex >= 0 && m_DocIndex < list.size() ? list[m_DocIndex] : QString();
        const QList<FIND_LINE> lines = doc.isEmpty() ? QList<FIND_LINE>() : GetDocLines(doc, m_SearchAsm);
        const QRegularExpression re = FIND_BuildRegExp(m_FindText, m_WholeWord, m_MatchCase, m_UseRegexp);
        const int length = FIND_InLines(re, _Lines(lines), &m_Pos, m_Backward);
        if (length >= 1) {
            *pos = m_Pos;
            *hitLines = lines;
            return length;
        }
        NextDocument();
    }
    return 0;
}

// Looks for one match starting at *pos and leaves its place there. An empty text repeats the last
// one. A path in the search list selects the document to start with; any other path leaves the
// current one. With no text at all it returns 0 without a message or a history entry.
int CFindReplaceDialog::Find(const QString& text, const QString& path, QPoint* pos)
{
    if (!text.isEmpty())
        m_FindText = text;
    if (m_FindText.isEmpty())
        return 0;
    const QStringList list = GetSearchList();
    if (!path.isEmpty() && list.contains(path))
        m_DocIndex = int(list.indexOf(path));
    QList<FIND_LINE> lines;
    const int length = SearchDocuments(pos, &lines);
    if (length < 1) {
        CStatusBar::Instance()->SetStatusMessage(QStringLiteral("no occurence of \"%0\" found.").arg(m_FindText));
    } else {
        // pos->y() counts the searched lines, which can include instruction lines, while line.Line
        // is the line in the document. The receiver gets the latter, plus the address if the hit
        // lies in an instruction.
        const FIND_LINE& line = lines[pos->y()];
        emit MatchFound(list[m_DocIndex], QPoint(pos->x(), line.Line), length, line.Inst ? qint64(line.Addr) : -1);
    }
    // The text enters the history whether or not it was found.
    AddHistory(true);
    return length;
}

// Puts the current text at the top of the find box, unless m_History already has it; a repeated
// text is not moved up. With guard set, textChanged ignores signals raised by the insertion.
void CFindReplaceDialog::AddHistory(bool guard)
{
    if (m_History.contains(m_FindText))
        return;
    m_InsertingHistory = guard;
    m_History.append(m_FindText);
    m_FindWhat->insertItem(0, m_FindText);
    m_InsertingHistory = false;
}

// Performs the registered action instead of calling Find itself, for the buttons and for Enter
// alike. A negative id means there is no such action, and nothing happens.
void CFindReplaceDialog::PerformFind(bool backward)
{
    const char* name = backward ? "actionSrcFindPrev" : "actionSrcFindNext";
    const int action = SOURCE_ActionId(name);
    if (action >= 0)
        ACTION_Perform(action);
}

// Searching the project for foo with only Match Case on gives: Find all 'foo', Match Case, Current
// Project. The result is limited to Latin-1; m_FindText itself is not changed.
QString CFindReplaceDialog::BuildFindAllHeader() const
{
    QString header = QStringLiteral("Find all '") + m_FindText + QLatin1Char('\'');
    if (m_MatchCase)
        header += QStringLiteral(", Match Case");
    if (m_WholeWord)
        header += QStringLiteral(", Whole Word");
    if (m_SearchAsm)
        header += QStringLiteral(", Include Inline Assembly Code");
    if (m_UseRegexp)
        header += QStringLiteral(", Use Regexp");
    if (m_ShowFilePaths)
        header += QStringLiteral(", Show filepaths");
    header += QStringLiteral(", ") + m_LookInBox->currentText();
    return QString::fromLatin1(header.toLatin1());
}

// Replaces the contents of the results window with a header, the matches file by file and the
// total, then closes the dialog. An empty text returns before the old results are cleared.
void CFindReplaceDialog::FindAll()
{
    if (m_FindText.isEmpty())
        return;
    CFindResultsWindow* results = CFindResultsWindow::Instance();
    results->SetShowFilePaths(m_ShowFilePaths);
    results->Clear();
    results->AppendText(BuildFindAllHeader());
    if (auto* dock = qobject_cast<QDockWidget*>(results->parentWidget())) {
        dock->show();
        dock->raise();
    }
    results->setFocus();
    // The stepping search is reset too: NextDocument turns -1 into 0, so the document index stands
    // at the first one afterwards.
    m_DocIndex = -1;
    m_Pos = QPoint(0, 0);
    UpdateControls();
    NextDocument();
    // Override cursors form a stack, so this one needs its restoreOverrideCursor below. The loop
    // therefore leaves a file with continue; a return would keep the busy cursor on.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    const QRegularExpression re = FIND_BuildRegExp(m_FindText, m_WholeWord, m_MatchCase, m_UseRegexp);
    int total = 0;
    CSourceWindow* source = CSourceWindow::Instance();
    for (const QString& path : GetSearchList()) {
        const CSourceWindow::DOC* doc = source ? source->GetFile(path) : nullptr;
        if (!doc || !doc->Loaded) {
            // A file the window has not read: searched as one text, straight from the disk.
            QByteArray bytes;
            QString error;
            // BeginFile comes only after a successful read, so a file that cannot be read is
            // skipped without an entry.
            if (!SRCDOC_ReadFile(path, &bytes, &error))
                continue;
            QList<FIND_HIT> hits;
            QList<FIND_SPAN> spans;
            results->BeginFile(path);
            // Plain ASCII sources, most of them, are searched in their bytes like grep does.
            if (!m_UseRegexp && FIND_AllInAsciiBytes(bytes, m_FindText, m_WholeWord, m_MatchCase, &hits, &spans)) {
                // spans[i] marks the text for hits[i] within bytes. The view does not copy, so
                // bytes must stay alive during the call. Lines count from 0 in a hit and from 1 in
                // the results: y 41 is shown as 42.
                for (int i = 0; i < hits.size(); ++i)
                    results->AddMatch(QLatin1StringView(bytes.constData() + spans[i].Start, spans[i].Length),
                                      hits[i].Pos, hits[i].Length, hits[i].Pos.y() + 1);
            } else {
                // Regular expressions, and files the byte search declines, are searched as decoded
                // text. hits is assigned anew, so nothing from a declined attempt remains in it.
                QStringList lineTexts;
                hits = FIND_AllInText(re, SRCDOC_DecodeText(bytes), &lineTexts);
                for (int i = 0; i < hits.size(); ++i)
                    results->AddMatch(lineTexts[i], hits[i].Pos, hits[i].Length, hits[i].Pos.y() + 1);
            }
            total += int(hits.size());
            continue;
        }
        // Each document's own lines give the line numbers, whichever document the source window shows.
        const QList<FIND_LINE> lines = GetDocLines(path, m_SearchAsm);
        results->BeginFile(path);
        for (const FIND_HIT& hit : FIND_AllInLines(re, _Lines(lines))) {
            // The hit's y is an index into lines; the reported number comes from line.Line, which
            // need not equal it once instruction lines are mixed in. -1 marks a line that is no
            // instruction.
            const FIND_LINE& line = lines[hit.Pos.y()];
            results->AddMatch(line.Text, QPoint(hit.Pos.x(), line.Line), hit.Length, line.Line + 1,
                              line.Inst ? qint64(line.Addr) : -1);
            ++total;
        }
    }
    results->ShowMatches();
    results->AppendText(QStringLiteral("Matching Lines: ") + QString::number(total));
    AddHistory(false);
    QApplication::restoreOverrideCursor();
    SaveAnchor();
    close();
}

// Takes the document lists from the source window if there is one, and sets the scope to the
// project, whatever was chosen or stored before. An empty text keeps the previous one.
void CFindReplaceDialog::ShowFromCommand(const QString& text)
{
    if (auto* source = CSourceWindow::Instance()) {
        SetOpenDocuments(source->GetFilePaths());
        if (const CSourceWindow::DOC* doc = source->GetActiveFile())
            SetCurrentDocument(doc->Path);
    }
    m_LookIn = 2;
    if (!text.isEmpty())
        m_FindText = text;
    UpdateControls();
    // Set before show(), because placing the window can already cause move events that moveEvent
    // checks against this time.
    m_ShowTime = QDateTime::currentMSecsSinceEpoch();
    show();
    raise();
    activateWindow();
}

// The offset is not clamped, so a dialog standing one and a half parent widths away keeps its 1.5.
// Without a parent the fields stay as they are.
void CFindReplaceDialog::SaveAnchor() { FIND_SaveAnchor(this, parentWidget(), &m_Anchor, &m_AnchorOffset, false); }

// Toggles the option groups on a click, keeps the dialog at its anchor when the parent moves and
// turns Enter into Find Next. Only Enter is consumed; the other events go on to the base class.
bool CFindReplaceDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == m_FindOptionsButton || watched == m_FindOptionsLabel) {
            m_FindOptionsVisible = !m_FindOptionsVisible;
            UpdateOptionGroups();
        } else if (watched == m_ResultOptionsButton || watched == m_ResultOptionsLabel) {
            m_ResultOptionsVisible = !m_ResultOptionsVisible;
            UpdateOptionGroups();
        }
    } else if (event->type() == QEvent::Move && watched == parentWidget() && isVisible()) {
        const QPoint pos = FIND_GetAnchoredGlobalPos(this, parentWidget(), m_Anchor, m_AnchorOffset);
        const QRect parentRect(parentWidget()->mapToGlobal(QPoint(0, 0)), parentWidget()->size());
        // A place that would not touch the parent at all is not taken; the dialog then stays where
        // it is.
        if (QRect(pos, frameGeometry().size()).intersects(parentRect))
            move(pos);
    } else if (event->type() == QEvent::KeyPress && watched != parentWidget()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            PerformFind(false);
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

// An offset of (0, 0), the default in LoadSettings, counts as no stored place, and the dialog is
// centred. The find text is selected so that typing replaces it.
void CFindReplaceDialog::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    if (parentWidget()) {
        if (m_AnchorOffset.isNull())
            GUI_CenterOnParent(this);
        else
            move(FIND_GetAnchoredGlobalPos(this, parentWidget(), m_Anchor, m_AnchorOffset));
    }
    m_FindWhat->lineEdit()->selectAll();
    m_FindWhat->setFocus();
    m_FindWhat->setMinimumWidth(40);
}

// Stores the place once more than 1000 ms have passed since ShowFromCommand: shown at 5000, a move
// at 5400 is ignored and one at 6001 is stored.
void CFindReplaceDialog::moveEvent(QMoveEvent* event)
{
    CDialog::moveEvent(event);
    // Its own placement right after being shown is not the user's choice.
    if (isVisible() && QDateTime::currentMSecsSinceEpoch() - m_ShowTime > 1000)
        SaveAnchor();
}

// Fills the fields and the history list; the other widgets follow when the constructor calls
// UpdateControls and UpdateOptionGroups. A key without a value gives the default passed here, so
// file paths are shown until that is turned off.
void CFindReplaceDialog::LoadSettings()
{
    const QStringList& g = _Groups();
    QStringList history = AppSettings::GetValue(g, QStringLiteral("SearchHistory")).toStringList();
    history.removeDuplicates();
    // The handlers are already connected, and clear and addItems can change the box's text, which
    // textChanged would otherwise take for user input.
    m_InsertingHistory = true;
    m_FindWhat->clear();
    m_FindWhat->addItems(history);
    m_InsertingHistory = false;
    m_FindWhat->setMinimumWidth(50);
    m_FindOptionsVisible = AppSettings::GetValue(g, QStringLiteral("FindOptionsVisible"), false).toBool();
    m_ResultOptionsVisible = AppSettings::GetValue(g, QStringLiteral("ResultOptionsVisible"), false).toBool();
    m_WholeWord = AppSettings::GetValue(g, QStringLiteral("MatchWholeWordChecked"), false).toBool();
    m_SearchAsm = AppSettings::GetValue(g, QStringLiteral("SearchInlineAsmCode"), false).toBool();
    m_MatchCase = AppSettings::GetValue(g, QStringLiteral("MatchCaseChecked"), false).toBool();
    m_UseRegexp = AppSettings::GetValue(g, QStringLiteral("UseRegexpChecked"), false).toBool();
    m_ShowFilePaths = AppSettings::GetValue(g, QStringLiteral("ShowFilePaths"), true).toBool();
    m_FindText = AppSettings::GetValue(g, QStringLiteral("FindWhatText")).toString();
    m_AnchorOffset = AppSettings::GetValue(g, QStringLiteral("AnchorOffset"), QPointF()).toPointF();
    // Values out of range (a hand-edited store) are brought back into it.
    m_Anchor = std::clamp(AppSettings::GetValue(g, QStringLiteral("Anchor"), 0).toInt(), 0, 4);
    m_LookIn = std::clamp(AppSettings::GetValue(g, QStringLiteral("LookInText"), 0).toInt(), 0, 2);
}

// Keys and value types must match those LoadSettings reads. The history is stored in the order of
// the combo box, where AddHistory puts new texts first.
void CFindReplaceDialog::SaveSettings()
{
    const QStringList& g = _Groups();
    AppSettings::SetValue(g, QStringLiteral("FindOptionsVisible"), m_FindOptionsVisible);
    AppSettings::SetValue(g, QStringLiteral("ResultOptionsVisible"), m_ResultOptionsVisible);
    AppSettings::SetValue(g, QStringLiteral("MatchWholeWordChecked"), m_WholeWord);
    AppSettings::SetValue(g, QStringLiteral("SearchInlineAsmCode"), m_SearchAsm);
    AppSettings::SetValue(g, QStringLiteral("MatchCaseChecked"), m_MatchCase);
    AppSettings::SetValue(g, QStringLiteral("UseRegexpChecked"), m_UseRegexp);
    AppSettings::SetValue(g, QStringLiteral("ShowFilePaths"), m_ShowFilePaths);
    AppSettings::SetValue(g, QStringLiteral("FindWhatText"), m_FindText);
    AppSettings::SetValue(g, QStringLiteral("LookInText"), m_LookIn);
    AppSettings::SetValue(g, QStringLiteral("AnchorOffset"), m_AnchorOffset);
    AppSettings::SetValue(g, QStringLiteral("Anchor"), m_Anchor);
    AppSettings::SetValue(g, QStringLiteral("SearchHistory"), GetHistory());
}
