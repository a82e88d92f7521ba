#pragma once
// CInstTraceExportDialog: "Export Instruction Trace Data", the number of rows and the output file of the
// instruction trace's CSV export. The OK button follows whether the file can be written; the directory of
// an accepted file is remembered. GUI thread only.
#include "gui/framework/dialog.h"

#include "foundation/types.h"

#include <QString>

class CTimer;
class QLineEdit;
class QDialogButtonBox;

class CInstTraceExportDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CInstTraceExportDialog(QWidget* parent = nullptr);
    ~CInstTraceExportDialog() override;

    void SetRowCountText(const QString& text);
    // The row count field, at most the store's limit; 0 when it does not parse.
    U64 GetMaxRowCount() const;
    QString GetFilePath() const;
    void SetFilePath(const QString& path);
    // The default file in the remembered directory (the home directory without one).
    QString GetDefaultFilePath() const;
    bool IsOkEnabled() const;

public slots:
    void OnButtonSelectFileClicked();
    void OnValidateTimerTimeout();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void Validate();

    QString m_DefaultDirectory;
    QLineEdit* m_RowCount = nullptr;
    QLineEdit* m_File = nullptr;
    QDialogButtonBox* m_Buttons = nullptr;
    CTimer* m_ValidateTimer = nullptr;
};
