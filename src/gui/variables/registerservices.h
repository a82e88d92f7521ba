#pragma once
// The registers windows as other layers reach them: the command handlers (IRegisterService), the script
// API's register names, the register names of symbol value texts and the project's register files. Installed
// when the first registers window is built, removed with the last one. GUI thread only.
#include "expr/exprhost.h"
#include "gui/framework/windowservices.h"
#include "script/projecthost.h"
#include "script/scriptapi.h"

class CRegisterServices : public IRegisterService,
                          public IScriptRegisterNames,
                          public IExprRegisterNames,
                          public IProjectShell
{
public:
    static CRegisterServices* Instance();
    void Install();
    void Uninstall();

    // IRegisterService
    int GetRegIndex(const QString& name) override;
    bool GetRegValue(const QString& name, U64* value) override;
    void ShowRegister(int number) override;
    bool ShowRegisterTooltip(const QString& name) override;
    QStringList GetCoreRegNames() override;
    // IScriptRegisterNames
    int GetVantleRegIdx(const QString& name) override { return GetRegIndex(name); }
    bool IsCPReg(const QString& name) override;
    // IExprRegisterNames
    QString GetRegName(int reg) override;
    // IProjectShell
    void ReloadRegisterWindows() override;
    void ClearRegisterWindows() override;
    bool HasCpuSvdFile() override;
    QString GetDefaultCpuSvdFile() override;
    QString GetCpuSvdFileForCore(int coreId) override;
};
