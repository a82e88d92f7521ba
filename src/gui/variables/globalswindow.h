#pragma once
// The "Global Data" window: every global variable of the program once. It also tells which globals a
// function's source text names (the local data window's auto mode).
#include "gui/variables/symbolswindow.h"

#include <QList>

using ELF_SYM_LIST = QList<ELF_SYM_HANDLE>;

class CGlobalsWindow : public CSymbolsWindow
{
    Q_OBJECT
public:
    explicit CGlobalsWindow(QWidget* parent);

    // The handles the window lists: one per address, one per name for constants without address.
    static QList<ELF_SYM_HANDLE> SelectGlobals(const QList<ELF_SYM_HANDLE>& handles);

    // Builds the list anew (after a program was opened), only while the window is open.
    void Reload() override;

    // Other windows reach these by signature: their order is the interface.
public slots:
    void Init() { Reload(); }
    // Not while a key repeats: holding a step key down does not read every global after each step.
    bool IsAcceptingUpdates() override;
    // The globals declared in the function's file whose names its source text names as whole words.
    static ELF_SYM_LIST GetGlobalVars(ELF_SYM_HANDLE func);
    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No global data"); }
    void OnContextMenuRequested(QPoint pos) override;
};
