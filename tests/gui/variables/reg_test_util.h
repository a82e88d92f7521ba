#pragma once
// A register model whose target is a table: connected and halted flags, probe register names, the commands
// it performs and the console lines it prints.
#include "gui/variables/registersmodel.h"

#include <QMap>
#include <QStringList>

#include <ostream>

// Readable texts in the test output.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << "[" << list.join(QStringLiteral(", ")).toStdString() << "]";
}

namespace regtest {

QString Fixture(const char* name);

class CTestRegModel : public CRegistersDataModel
{
public:
    CTestRegModel()
        : CRegistersDataModel(nullptr)
    {}
    bool Connected = true;
    bool Halted = true;
    bool BMA = false;
    I64 CommandResult = 0;
    QStringList Commands; // "name arg0 arg1"
    QStringList Errors;
    QMap<QString, int> ProbeRegs;
    QMap<U32, int> LogicalMap;

    // Stores a peripheral register's bytes as a completed read would.
    void SetMem(U32 addr, U64 value, int size);

protected:
    bool IsTargetConnected() const override { return Connected; }
    bool IsTargetHalted() const override { return Halted; }
    bool IsBMAAvailable() const override { return BMA; }
    I64 PerformCommand(const QString& name, const QString& a0, const QString& a1) override
    {
        Commands.append(name + QLatin1Char(' ') + a0 + QLatin1Char(' ') + a1);
        return CommandResult;
    }
    int FindProbeRegIndex(const QString& name) const override { return ProbeRegs.value(name.toUpper(), -1); }
    int MapLogicalReg(U32 number) const override { return LogicalMap.value(number, -1); }
    void PrintError(const QString& text) override { Errors.append(text); }
};

// The item at a path of names below the roots ("Peripherals/UART/UART0/CTRL/MODE"); null when missing.
CRegisterItem* FindItem(const CRegistersDataModel& model, const QString& path);
QModelIndex FindIndex(const CRegistersDataModel& model, const QString& path, int column = 0);

} // namespace regtest
