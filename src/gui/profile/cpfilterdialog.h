/*
 * Declares the dialog through which a filter is entered or past filters are looked at, with its
 * modes and the plain struct that carries the answer back. One class serves all modes: the caller
 * stores a mode, passes in text, history lines or item trees, and reads a CP_FILTER_DIALOG_RESULT
 * afterwards. Coverage and load each have a tree view and a model pointer of their own.
 */
#pragma once
// CCodeProfileFilterDialog: asks for one code profile filter text and the filters it applies to (include and
// exclude modes), or shows the filter commands run so far with the items excluded from coverage and from
// load (show-filters mode). Lives for one exec(). GUI thread only.
#include "device/devicelistener.h"
#include "gui/framework/dialog.h"

#include <QString>
#include <QStringList>

class CCodeProfileDataModel;
struct CP_ITEM;
class QCheckBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QSplitter;
class QStackedWidget;
class QTreeView;

enum CP_FILTER_DIALOG_MODE
{
    CP_FILTER_DIALOG_INCLUDE = 0,
    CP_FILTER_DIALOG_EXCLUDE = 1,
    CP_FILTER_DIALOG_SHOW = 2,
};

// A default-made result reads as not accepted, with empty text and no filter chosen, so callers
// can test bAccepted before the other fields.
struct CP_FILTER_DIALOG_RESULT
{
    QString sFilter;
    bool bCoverage = false;
    bool bLoad = false;
    bool bInclude = false;
    bool bAccepted = false;
};

class CCodeProfileFilterDialog : public CDialog, public CDeviceEventListener
{
    Q_OBJECT
public:
    explicit CCodeProfileFilterDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CCodeProfileFilterDialog() override;

    int GetMode() const { return m_Mode; }
    // Only stores the number: nothing on screen changes here, and the value is not checked against
    // CP_FILTER_DIALOG_MODE.
    void SetMode(int mode) { m_Mode = mode; }
    void ApplyMode();
    CP_FILTER_DIALOG_RESULT GetFilterResult();
    void SetFilterText(const QString& text);
    void SetCommandHistory(const QStringList& lines);
    void SetCovFilterItems(const CP_ITEM& item);
    void SetLoadFilterItems(const CP_ITEM& item);

    static CP_ITEM MakeNoFiltersItem();
    static bool HasNestedItems(const CP_ITEM& item);

public slots:
    void accept() override;
    void ExpandAll();
    void CollapseAll();
    // Accepts whatever was typed, empty text included.
    bool ValidateInput() { return true; }
    void OnContextMenuRequested(QWidget* view);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void SetupUi();
    void RetranslateUi();
    void SetupTreeView(QTreeView* view);
    void SetFilterItems(QTreeView* view, const CP_ITEM& item);

    int m_Mode = CP_FILTER_DIALOG_INCLUDE;
    QStackedWidget* m_Stack = nullptr;
    QSplitter* m_Splitter = nullptr;
    QLabel* m_LabelHistory = nullptr;
    QLabel* m_LabelCov = nullptr;
    QLabel* m_LabelLoad = nullptr;
    QPlainTextEdit* m_History = nullptr;
    QTreeView* m_CovTree = nullptr;
    QTreeView* m_LoadTree = nullptr;
    QGroupBox* m_GroupFilter = nullptr;
    QLineEdit* m_EditFilter = nullptr;
    QCheckBox* m_CheckLoad = nullptr;
    QCheckBox* m_CheckCoverage = nullptr;
    QDialogButtonBox* m_Buttons = nullptr;
    CCodeProfileDataModel* m_CovModel = nullptr;
    CCodeProfileDataModel* m_LoadModel = nullptr;
};
