#pragma once
// The "Global Data" window: every global variable of the program once. It also tells which globals a
// function's source text names (the local data window's auto mode).
#include "gui/variables/symbolswindow.h"

#include <QList>

class CGlobalsWindow : public CSymbolsWindow
{
    Q_OBJECT
public:
    explicit CGlobalsWindow(QWidget* parent);

    // The globals declared in the function's file whose names its source text names as whole words.
    static QList<ELF_SYM_HANDLE> GetGlobalVars(ELF_SYM_HANDLE func);
    // The handles the window lists: one per address, one per name for constants without address.
    static QList<ELF_SYM_HANDLE> SelectGlobals(const QList<ELF_SYM_HANDLE>& handles);

    QString GetEmptyWindowText(DEBUG_STATES) override { return QStringLiteral("No global data"); }
    // Builds the list anew (after a program was opened).
    void Reload() override;
    // Not while a key repeats: holding a step key down does not read every global after each step.
    bool IsAcceptingUpdates() override;

public slots:
    void Init() { Reload(); }
    void OnOpened() override;
    void OnContextMenuRequested(QPoint pos) override;
};
