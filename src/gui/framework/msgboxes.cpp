// The recurring questions and notices, each with its fixed words, so every window asks alike.
#include "gui/framework/guihostif.h"
#include "gui/framework/messagebox.h"

#include "foundation/sysvars.h"

#include <QPushButton>

namespace {

using Buttons = QDialogButtonBox::StandardButtons;
// The button sets are shared by the boxes below, so a change here alters every box that passes the
// set. A caller that compares the result with Yes, No or Cancel depends on which buttons its box
// offers.
const Buttons YES_NO = QDialogButtonBox::Yes | QDialogButtonBox::No;
const Buttons YES_NO_CANCEL = QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel;
// RestoreDefaults is the third button beside Yes and No; this set is passed only to
// MSGBOX_AskWithDoNotShowAgain.
const Buttons YES_NO_ALWAYS = QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::RestoreDefaults;
const Buttons OK = QDialogButtonBox::Ok;

// Asked anew at each call, so a box carries the title as it stands when the box is raised, not one
// fixed at program start.
QString _AppTitle() { return GUIHOST_GetAppTitle(false, true); }

} // namespace

int MSGBOX_AskResetCodeProfile()
{
    return MSGBOX_Show("Reset Code Profile", "Reset Execution Counters and Profiling Data?", -2, QString(), YES_NO);
}

int MSGBOX_AskChangeSamplingFreq()
{
    return MSGBOX_Show("Change Sampling Frequency", "Sampling data will be cleared. Continue?", -2, QString(), YES_NO);
}

int MSGBOX_AskClearDataGraph() { return MSGBOX_Show("Data Graph", "Clear sampling data?", -2, QString(), YES_NO); }

int MSGBOX_AskClearPowerGraph() { return MSGBOX_Show("Power Graph", "Clear sampling data?", -2, QString(), YES_NO); }

int MSGBOX_ShowInstCacheNotInitialized()
{
    return MSGBOX_Show("Instruction Cache not Initialized",
                       "The Vantle firmware reports that its instruction cache is not initialized.\n"
                       "This is probably due to the fact that no program file was specified.\n\n"
                       "An uninitialized cache will lead to inaccuarate instruction trace data.\n\n"
                       "Please use command \"Debug.ReadIntoInstCache\" to initialize the cache manually.",
                       -2, QString(), OK);
}

int MSGBOX_ShowSettingLocked(const QString& name)
{
    // The setting's name becomes the box title; the sentence itself stays the same for every
    // setting.
    return MSGBOX_Show(name, "This setting cannot be edited while debugging", 0, QString(), OK);
}

int MSGBOX_AskReloadProgram()
{
    // The line break is markup here, unlike the newlines in the other texts: passing Qt::PlainText
    // would show the tag literally.
    return MSGBOX_Show("Reload Program File",
                       "The program file has been modified by another application.<br>Do you want to reload it?", -2,
                       QString(), YES_NO);
}

int MSGBOX_AskStopDebugging()
{
    return MSGBOX_Show("Stop Debugging", "Close this Session?", 0, "control-power-red.png", YES_NO);
}

// It comes at a halt, often while the user steps with a key held: the keys typed on from before it came up go to
// the main window once it has been answered (as for every box).
int MSGBOX_ShowSourceChanged()
{
    return MSGBOX_Show(_AppTitle(),
                       "This source file has changed. It no longer matches the version of\n"
                       " the file used to build the application beeing debugged.",
                       0, QString(), OK);
}

int MSGBOX_AskDownloadProgram()
{
    return MSGBOX_Show(_AppTitle(), "Program file opened. Download to target?", 0, QString(), YES_NO);
}

int MSGBOX_AskStartWithModifiedSources()
{
    return MSGBOX_AskWithDoNotShowAgain(_AppTitle(),
                                        "Source files have been modified and might not match the files used to "
                                        "build the application.\nStart debugging?",
                                        QString(), YES_NO_ALWAYS);
}

// Raised by the first key typed into a document during a session: the keys typed on are not its answers, they
// go to the document once it has been answered.
int MSGBOX_WarnEditDocument()
{
    return MSGBOX_AskWithDoNotShowAgain(
        _AppTitle(),
        "You are about to edit this document. Note that edited documents might not match\n"
        "the debug information until the application is recompiled and programmed.\nContinue editing?",
        "document--pencil.png", YES_NO_ALWAYS, false);
}

int MSGBOX_AskAbortOnConnectionLost()
{
    return MSGBOX_Show("Target Connection Lost", "Failed to read target status. Abort Debug Session?", 0,
                       "control-power-red.png", YES_NO);
}

int MSGBOX_AskSaveProject()
{
    // Cancel gives a third answer, so a caller can tell "do not save" from "do not go on".
    return MSGBOX_Show("Save Project Changes?", "The current project was modified. Save changes?", 0,
                       "document--pencil.png", YES_NO_CANCEL);
}

// File names, reasons and symbol names are outside input: those boxes show plain text only.
int MSGBOX_AskSaveDocument(const QString& fileName)
{
    // The name replaces the placeholder, so "main.c" gives "main.c is modified. Save changes?".
    // The inserted name is not searched again, and plain text keeps a name with angle brackets
    // from being read as markup.
    QString text = QStringLiteral("<filename> is modified. Save changes?");
    text.replace(QStringLiteral("<filename>"), fileName);
    return MSGBOX_Show("Save Document Changes?", text, 0, "document--pencil.png", YES_NO_CANCEL, nullptr,
                       Qt::PlainText);
}

int MSGBOX_AskReloadDocument(const QString& fileName)
{
    const QString text =
        fileName + QStringLiteral(" has been changed by another program.\nReload it and discard your unsaved changes?");
    return MSGBOX_Show("Reload Document?", text, 0, "document--pencil.png", YES_NO, nullptr, Qt::PlainText);
}

int MSGBOX_AskSaveAllDocuments(const QStringList& names)
{
    // One name per line between the two sentences. An empty list still raises the box, with no
    // names in it.
    const QString text = QStringLiteral("The following documents are modified:\n\n") + names.join(QLatin1Char('\n')) +
                         QStringLiteral("\n\nSave all changes before closing?");
    return MSGBOX_Show("Save Document Changes?", text, 0, QString(), YES_NO_CANCEL, nullptr, Qt::PlainText);
}

int MSGBOX_ShowProjectSaveError(const QString& reason)
{
    QString text = QStringLiteral("Project settings could not be saved: <reason>");
    text.replace(QStringLiteral("<reason>"), reason);
    return MSGBOX_Show("Project Warning", text, 0, "document--exclamation.png", OK, nullptr, Qt::PlainText);
}

int MSGBOX_ShowFileNotWritten(const QString& text)
{
    return MSGBOX_Show("File Not Written", text, 0, "document--exclamation.png", OK, nullptr, Qt::PlainText);
}

// Returns its own codes, not button values: 1 to try writing again, 0 to close without saving, 2
// to stay open. Callers must not compare the result with QDialogButtonBox constants.
int MSGBOX_AskCloseWithoutUserFile(const QString& text)
{
    // Created and run in separate steps, because the buttons have to be relabelled and the default
    // chosen before the box is shown.
    CMessageBox* box =
        MSGBOX_Create("File Not Written", text, 0, "document--exclamation.png",
                      QDialogButtonBox::Retry | QDialogButtonBox::Discard | QDialogButtonBox::Cancel, Qt::PlainText);
    QDialogButtonBox* buttons = box->GetButtonBox();
    // Only the label changes: the button is still the standard Discard one, which the test on the
    // result relies on. The ampersand makes W its shortcut key.
    if (QPushButton* discard = buttons->button(QDialogButtonBox::Discard))
        discard->setText(QStringLiteral("Close &Without Saving"));
    // Enter tries the write again instead of dropping the changes. The focus is moved as well,
    // since a focused push button in a dialog can take Enter ahead of the default one.
    if (QPushButton* retry = buttons->button(QDialogButtonBox::Retry)) {
        retry->setDefault(true);
        retry->setFocus();
    }
    // The answer is kept in a local because the box is deleted before it is evaluated; the button
    // pointers must not be used after that either.
    const int clicked = box->Exec();
    delete box;
    if (clicked == QDialogButtonBox::Retry)
        return 1;
    // Escape or the window's close keeps the program, as Cancel does.
    return clicked == QDialogButtonBox::Discard ? 0 : 2;
}

int MSGBOX_ShowUnknownBreakSymbol()
{
    // The symbol is read from the system variable when the box is raised, not passed in, so the
    // variable must still hold the name that failed. With "main" the text starts "Symbol main is
    // unknown."
    QString text = QStringLiteral("Symbol <name> is unknown. Program halts at first instruction.");
    text.replace(QStringLiteral("<name>"), SysVars::GetValueTextByIndex(VAR_BREAK_AT_THIS_SYMBOL));
    return MSGBOX_Show("Break at Symbol", text, -2, QString(), OK, nullptr, Qt::PlainText);
}

int MSGBOX_ShowNoUserGuide(const QString& path)
{
    // The path stands on a line of its own at the end; as plain text it is shown exactly as given,
    // and the newlines remain line breaks.
    return MSGBOX_Show("User Guide", QStringLiteral("No user guide is installed.\n\nIt is looked for at:\n") + path, 0,
                       "address-book-open.png", OK, nullptr, Qt::PlainText);
}
