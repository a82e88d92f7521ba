#pragma once
// CDisassemblyExportDialog: what to export of the program's disassembly (whole program, one function or an
// address range), in which format and into which file; it checks its inputs every 100 ms and writes the
// export when accepted. GUI thread only.
#include "gui/disasm/disasmcsv.h"
#include "gui/framework/dialog.h"

#include <QDate>

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QTimer;

class CDisassemblyExportDialog : public CDialog
{
    Q_OBJECT
public:
    explicit CDisassemblyExportDialog(QWidget* parent = nullptr);
    ~CDisassemblyExportDialog() override;

    void SetAddrRange(U32 start, U32 end);
    CAddrRange GetAddrRange() const;
    int GetEntity() const;
    void SetEntity(int entity);
    QString GetOutputFilePath() const;
    void SetOutputFilePath(const QString& path);
    QString GetFunctionName() const;
    // Selects the function when the list holds exactly that name.
    void SelectFunction(const QString& name);
    DISASM_EXPORT_SETTINGS GetExportSettings() const;
    // "Tavrin_Disassembly_" + yymmdd + ".csv" (or ".asm"); the date is today's unless set for tests.
    QString GetDefaultFileName() const;
    QString GetDefaultOutputPath() const;
    static void SetDateForTests(const QDate& date);
    // Validates the inputs and enables OK accordingly; the result.
    bool Validate();
    bool IsCsv() const;
    void SetCsv(bool csv);
    // Writes the whole program as assembler source (an empty path: the dialog's output path); false when it
    // could not be built or written, with the text for the user in *error, and then no file is left behind.
    bool ExportAsmFile(QString path, QString* error = nullptr);
    // Why the export of the last accept failed; empty when it succeeded.
    QString GetExportError() const { return m_ExportError; }
    // The version number the assembler source names (major * 10000 + minor * 100 + patch).
    static U32 GetVersionNumber();
    static void SetVersionForTests(U32 version); // 0: the program's own
    // The module's messages of the last assembler export.
    static QStringList GetLastExportMessages();

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void OnExportEntityChanged();
    void OnButtonSelectFileClicked();
    void OnRadioButtonFormatChanged();

    QRadioButton* m_Csv = nullptr;
    QRadioButton* m_Asm = nullptr;
    QGroupBox* m_EntityBox = nullptr;
    QRadioButton* m_Program = nullptr;
    QRadioButton* m_Function = nullptr;
    QRadioButton* m_Range = nullptr;
    QGroupBox* m_SettingBox = nullptr;
    QWidget* m_FunctionRow = nullptr;
    QWidget* m_RangeRow = nullptr;
    QComboBox* m_Functions = nullptr;
    QLineEdit* m_Start = nullptr;
    QLineEdit* m_End = nullptr;
    QLineEdit* m_File = nullptr;
    QDialogButtonBox* m_Buttons = nullptr;
    QTimer* m_ValidateTimer = nullptr;
    QString m_DefaultDir;
    bool m_Accepted = false;
    QString m_ExportError;
};
