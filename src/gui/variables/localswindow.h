#pragma once
// The "Local Data" window: the locals and parameters of the selected call frame. It rebuilds its list
// when a frame of another function is selected or the stack was unwound anew, and only refreshes the values
// when the frame's function is the one shown. In auto mode the globals the function's text names follow.
#include "gui/variables/symbolswindow.h"

class CLocalsWindow : public CSymbolsWindow
{
    Q_OBJECT
public:
    explicit CLocalsWindow(QWidget* parent);

    // The parameters of frame index of the call stack: their number, 0 for a function known to take none,
    // -1 when they cannot be determined. Values of at most 8 bytes are read when asked.
    static int GetFuncParams(int index, bool readValues, QSymbolList* list);

    bool HasLocalSymbols() override { return true; }
    void Clear() override;
    QString GetEmptyWindowText(DEBUG_STATES state) override;
    // Lists frame index: values only when its function is the one shown, else the list anew.
    void ShowFrame(int index);
    void BuildLocals(int index, bool autoMode);
    void UpdateTitle();
    int GetShownFrame() const { return m_ShownFrame; }
    // While the stack of a new halt is unwound, the rows are still the frame of the halt before.
    bool AreRowsStale() const override;
    void UpdateItems() override;

public slots:
    void OnCallStackUnwinded() override;
    void OnCallFrameEvaluated(int frame) override;
    void OnContextMenuRequested(QPoint pos) override;
    void OnActionAutoModeTriggered();

private:
    // Every row asked for its value at this halt, and noted as asked for it.
    void _AskRows();

    int m_ShownFrame = 0;
    ELF_SYM_HANDLE m_ShownFunc = 0;
    bool m_AutoMode = false;
    bool m_ReadWhenUnwound = false;
};
