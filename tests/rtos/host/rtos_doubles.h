/*
 * Lets scripts run without hardware or windows and keeps what they did for the test to inspect. A
 * test fills a CMemTarget with bytes and hands the same object to both device setters, so both
 * interfaces read through one Read and one set of blocks. The task view and the log lines register
 * themselves when built and withdraw when destroyed, so a test keeps one of each alive at a time.
 * CMemTarget does not do this: the test has to set it and take it back.
 */
#pragma once
// Doubles of the RTOS awareness tests: target memory blocks behind the script API's device and the data
// manager's device, a task view that records what scripts do to it, and the program log's error lines.
#include "device/datamanager.h"
#include "foundation/hostif.h"
#include "rtos/taskview.h"
#include "script/scriptapi.h"

#include <QStringList>

#include <cstring>
#include <map>
#include <vector>

namespace rtostest {

// Target memory as a few blocks; reads outside them fail.
class CMemTarget : public IScriptApiDevice, public CNullDataManagerDevice
{
public:
    // Keyed by start address. A read must lie within one block; two adjacent blocks do not serve a
    // read that crosses from one into the other.
    std::map<U32, std::vector<U8>> Blocks;
    // Counts failed reads too.
    int NumReads = 0;

    // A second Add at the same address replaces the block.
    void Add(U32 addr, const std::vector<U8>& bytes) { Blocks[addr] = bytes; }
    // The closing zero is stored as well, so "abc" takes four bytes.
    void AddText(U32 addr, const char* text) { Add(addr, std::vector<U8>(text, text + std::strlen(text) + 1)); }
    bool Read(U32 addr, U32 count, U8* out)
    {
        ++NumReads;
        // The ends are compared in 64 bits. A read of 4 bytes at 0xFFFFFFFE ends at 0x100000002
        // and fails, while in 32 bits the end would wrap to 2 and seem to fit.
        for (auto& [a, b] : Blocks)
            if (addr >= a && U64(addr) + count <= U64(a) + b.size()) {
                std::memcpy(out, b.data() + (addr - a), count);
                return true;
            }
        return false;
    }

    // IScriptApiDevice
    bool IsThreadRunning() override { return true; }
    bool IsConnected() override { return true; }
    bool IsHalted() override { return true; }
    bool IsHaltReported() override { return true; }
    bool IsResetDone() override { return true; }
    bool IsBMAAvailable() override { return false; }
    bool IsBigEndian() override { return false; }
    I64 WaitForJob(int, bool) override { return 1; }
    bool IsJobQueued(int, int) override { return false; }
    DEVICE_EVENT TakeEvent() override { return DEVICE_EVENT(); }
    void DispatchEvent(const DEVICE_EVENT&) override {}
    // Success is 0 here, whereas ReadMem below returns the number of bytes; both give -1 on
    // failure.
    int ReadMemSync(U32 addr, U32 count, U8* data) override { return Read(addr, count, data) ? 0 : -1; }
    int MapReg(U32) override { return -1; }
    int ReadReg(U32, U64*) override { return -1; }
    bool HasCPRegRead() override { return false; }
    int ReadCPReg(const char*, U64*) override { return -1; }
    // IDataManagerDevice
    int ReadMem(U32 addr, U32 count, U32, I8, U32, const char*, U8* data, U8*) override
    {
        return Read(addr, count, data) ? int(count) : -1;
    }
    using CNullDataManagerDevice::ReadReg;
};

// Records the task view operations as text lines, with one list view "Task List" unless told otherwise.
class CTaskViewDouble : public IRtosTaskView
{
public:
    struct List
    {
        QStringList Columns;
        std::vector<QStringList> Rows;
        bool Shown = true;
    };
    std::map<QString, List> Lists;
    QString Current;
    QString First;
    // Keyed by the row number alone, whichever list is current.
    std::map<int, U32> RegRefs;
    QList<U32> Registers;
    // Tells a hand-over of an empty register list from no hand-over at all.
    int RegisterHandOvers = 0;
    QList<QRegularExpression> Patterns;

    CTaskViewDouble()
    {
        // The list exists before the view is registered, so there is a current list from the first
        // call on.
        CreateListView(QStringLiteral("Task List"), true);
        RTOS_SetTaskView(this);
    }
    ~CTaskViewDouble() override { RTOS_SetTaskView(nullptr); }
    List& Cur() { return Lists[Current]; }

    void Clear() override
    {
        // Rows go from each list, but columns, visibility and the current list stay.
        for (auto& [n, l] : Lists)
            l.Rows.clear();
        RegRefs.clear();
    }
    int CreateListView(const QString& name, bool defaultColumns) override
    {
        if (First.isEmpty())
            First = name;
        // Creating a list that already exists resets its columns and keeps its rows.
        Lists[name].Columns = defaultColumns ? QStringList{"ID", "Name", "State", "Priority"} : QStringList();
        Current = name;
        return 0;
    }
    int ShowListView(const QString& name, bool shown) override
    {
        Lists[name].Shown = shown;
        return 0;
    }
    // The count comes first because operator[] would add an empty list, visible by default, under
    // an unknown name.
    bool IsListViewVisible(const QString& name) override { return Lists.count(name) && Lists[name].Shown; }
    int SetCurrentListView(const QString& name) override
    {
        if (!Lists.count(name))
            return -1;
        Current = name;
        return 0;
    }
    QString GetFirstListViewName() override { return First; }
    int GetRowCount() override { return int(Cur().Rows.size()); }
    int AddRow() override
    {
        Cur().Rows.emplace_back();
        return 0;
    }
    int SetValue(int row, int column, const QString& text) override
    {
        // The row must have been added before: at() throws for an unknown one.
        QStringList& r = Cur().Rows.at(size_t(row));
        // Missing cells are filled with empty text: column 2 in an empty row gives three cells,
        // the first two empty. The number of columns is not consulted.
        while (r.size() <= column)
            r.append(QString());
        r[column] = text;
        return 0;
    }
    int RemoveAllColumns() override
    {
        Cur().Columns.clear();
        return 0;
    }
    int AddColumn(const QString& title) override
    {
        Cur().Columns.append(title);
        return 0;
    }
    int SetSortByNumber(const QString&, bool) override { return 0; }
    void SetStatePatterns(const QList<QRegularExpression>& patterns) override { Patterns = patterns; }
    void SetTaskRegRef(int row, U32 ref) override { RegRefs[row] = ref; }
    void SetTaskRegisters(const QList<U32>& regs) override
    {
        Registers = regs;
        ++RegisterHandOvers;
    }
    QString GetCellText(int row, int column) override
    {
        if (row < 0 || size_t(row) >= Cur().Rows.size())
            return QString();
        // value() gives an empty text for a cell that was never set.
        return Cur().Rows[size_t(row)].value(column);
    }
    int GetColumnCount() override { return int(Cur().Columns.size()); }
    int GetColumnIndex(const QString& title) override { return int(Cur().Columns.indexOf(title)); }
    int RemoveColumn(int index) override
    {
        if (index < 0 || index >= Cur().Columns.size())
            return -1;
        // Removes the title; the cells of the rows stay where they are.
        Cur().Columns.removeAt(index);
        return 0;
    }
    int RemoveRow(int row) override
    {
        if (row < 0 || size_t(row) >= Cur().Rows.size())
            return -1;
        Cur().Rows.erase(Cur().Rows.begin() + row);
        return 0;
    }
    int SetColumnWidth(int, int) override { return 0; }
    int SetSelectedRow(int) override { return 0; }
    U32 GetNameHash() override { return 0x1234; }
    int ExecCommand(const QString& command, const QVariant& first, const QVariant& second,
                    const QVariant& third) override
    {
        // Passes the command on with this view as its target, so what the dispatcher does to the
        // view is recorded by the overrides above.
        return RTOS_DispatchListCommand(*this, command, first, second, third);
    }
};

// The console lines of the program log (which starts each with a capital letter).
class CLogLines : public IConsoleSink
{
public:
    CLogLines() { HOST_SetConsoleSink(this); }
    ~CLogLines() override { HOST_SetConsoleSink(nullptr); }
    void Post(const QString& text, const QColor&, int) override { Lines.append(text); }
    void Print(const QString& text, const QColor&, int) override { Lines.append(text); }
    // Ignores case, so a test can write the expected part in lower case even where the log has
    // capitalised the start of the line.
    bool Has(const QString& part) const
    {
        for (const QString& l : Lines)
            if (l.contains(part, Qt::CaseInsensitive))
                return true;
        return false;
    }
    QStringList Lines;
};

} // namespace rtostest
