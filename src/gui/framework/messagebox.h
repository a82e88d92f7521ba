#pragma once
// Every question and notice of the program: an icon, a message (rich text with links when it looks like
// rich text), standard buttons and an optional "Do not show again" check box. A suppressed message is
// answered without being shown, with the answer the user gave when ticking the box, until the suppression
// expires or the program exits. Results: 1 accepted (Yes, Ok), 0 No, 2 Cancel, Escape or failure.
//
// Settings: "AppData/MessageTimeouts/<djb2 hash of the message>" holds the expiry (4294967295 or 4294967294
// permanent, else milliseconds since 1970 UTC), "AppData/MessageAnswers/<hash>" the answer beside it.
// GUI thread only.
#include "gui/framework/dialog.h"

#include "foundation/types.h"

#include <QDialogButtonBox>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QAction;
class QCheckBox;
class QFrame;
class QLabel;

class CMessageBox : public CDialog
{
    Q_OBJECT
public:
    static constexpr U32 PERIOD_PERMANENT = 0xFFFFFFFF;  // -1
    static constexpr U32 PERIOD_UNTIL_EXIT = 0xFFFFFFFE; // -2
    explicit CMessageBox(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void SetTitle(const QString& title);
    void SetIcon(const QString& name);
    void SetText(const QString& text, Qt::TextFormat format);
    void SetButtons(QDialogButtonBox::StandardButtons buttons);
    void SetDoNotShowAgainPeriod(U32 hours);
    U64 GetStoredExpiry() const;
    // Stores the suppression of this message and the answer beside it (-1: the box's result).
    void StoreExpiry(int answer = -1);
    // The standard button that closed the box or that a suppression answers.
    int Exec();
    // Every box is shown without blocking the other windows, as one the user may not have seen yet when typing on:
    // what they are given and the keys typed ahead to the box wait and go to them afterwards (GUI_ExecHoldingInput).
    // A key given after a pause answers it (Return, Escape, a button's shortcut); with answeredByKeys false only a
    // click or a key once the user moved the focus to a button does (a question raised by typing into a text).
    void SetAnsweredByKeys(bool answeredByKeys);
    int exec() override;
    int GetClicked() const { return m_Clicked; }
    static void ResetDoNotShowAgain();

    QLabel* GetIconLabel() const { return m_LabelIcon; }
    QLabel* GetMessageLabel() const { return m_LabelMessage; }
    QDialogButtonBox* GetButtonBox() const { return m_ButtonBox; }
    QCheckBox* GetDoNotShowAgainBox() const { return m_CheckBox; }

public slots:
    void OnButtonClicked(QAbstractButton* button);

private:
    QString GetKey() const;

    U64 m_Period = 0;
    int m_Clicked = 0;
    bool m_AnsweredByKeys = true;
    QFrame* m_FrameMessage;
    QLabel* m_LabelIcon;
    QLabel* m_LabelMessage;
    QFrame* m_LineTop;
    QFrame* m_FrameButtons;
    QDialogButtonBox* m_ButtonBox;
    QFrame* m_LineBottom;
    QCheckBox* m_CheckBox;
};

// A box with the main window as parent. Texts that carry outside input (file names, reasons) pass
// Qt::PlainText so that they never render as rich text.
CMessageBox* MSGBOX_Create(const QString& title, const QString& text, int period, const QString& icon,
                           QDialogButtonBox::StandardButtons buttons, Qt::TextFormat format = Qt::AutoText);
int MSGBOX_Show(const QString& title, const QString& text, int period, const QString& icon,
                QDialogButtonBox::StandardButtons buttons, bool* suppressed = nullptr,
                Qt::TextFormat format = Qt::AutoText);
// answeredByKeys false: answered by a click, or a key once the user moved the focus to a button
// (CMessageBox::SetAnsweredByKeys).
int MSGBOX_AskWithDoNotShowAgain(const QString& title, const QString& text, const QString& icon,
                                 QDialogButtonBox::StandardButtons buttons, bool answeredByKeys = true);

int MSGBOX_AskClear(const QString& actionText, const QString& postfix);
// The clear question of a window's Clear action with the window's postfix.
int MSGBOX_AskClearActionWithPostfix(QAction* action, const QString& postfix);
// The same with the postfix (GetClearAllPostfix) of the window the action belongs to: the first window among
// the action's parent widget and its ancestors below the top-level window; none without such a window.
int MSGBOX_AskClearAction(QAction* action);

int MSGBOX_AskResetCodeProfile();
int MSGBOX_AskChangeSamplingFreq();
int MSGBOX_AskClearDataGraph();
int MSGBOX_AskClearPowerGraph();
int MSGBOX_ShowInstCacheNotInitialized();
int MSGBOX_ShowSettingLocked(const QString& name);
int MSGBOX_AskReloadProgram();
int MSGBOX_AskStopDebugging();
int MSGBOX_ShowSourceChanged();
int MSGBOX_AskDownloadProgram();
int MSGBOX_AskStartWithModifiedSources();
int MSGBOX_WarnEditDocument();
int MSGBOX_AskAbortOnConnectionLost();
int MSGBOX_AskSaveProject();
int MSGBOX_AskSaveDocument(const QString& fileName);
int MSGBOX_AskSaveAllDocuments(const QStringList& names);
// A document with unsaved edits whose file another program changed: Yes reloads it, dropping the edits.
int MSGBOX_AskReloadDocument(const QString& fileName);
int MSGBOX_ShowProjectSaveError(const QString& reason);
// A file the program writes by itself (user file, settings) could not be written; the text says what is lost.
int MSGBOX_ShowFileNotWritten(const QString& text);
// The same at the program's close, with a choice: 1 Retry, 0 close without the file, 2 Cancel (the program stays).
int MSGBOX_AskCloseWithoutUserFile(const QString& text);
int MSGBOX_ShowUnknownBreakSymbol();
// Help > User Guide without the manual: where it is looked for.
int MSGBOX_ShowNoUserGuide(const QString& path);
