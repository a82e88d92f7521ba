// The device selection dialog over a database of 10,000 records: building and showing the dialog (every
// record read once) and one filter keystroke in the device column. Offscreen.
#include "bench.h"

#include "device/vantleapi.h"
#include "gui/dialogs/devicedatamodel.h"
#include "gui/dialogs/deviceselectiondialog.h"

#include <QApplication>
#include <QSortFilterProxyModel>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int COUNT = 10000;

double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The records hold bare pointers into these strings, so the vector is filled before the readers
// are installed and must not change afterwards.
std::vector<std::string> g_Names;

// A negative index asks for the record count and leaves the record untouched, so a null record is
// fine there; otherwise the record is filled and 0 returned.
int _Info(int index, void* record)
{
    if (index < 0)
        return COUNT;
    auto* info = static_cast<VANTLEARM_DEVICE_INFO*>(record);
    info->sName = g_Names[size_t(index)].c_str();
    info->sManu = index % 2 ? "ST" : "NXP";
    info->Core = index % 3 ? 0x0E0000FFu : 0x030000FFu;
    info->FlashSize = U32(index) * 1024;
    info->RAMSize = 65536;
    return 0;
}

void _CoreName(U32 core, char* buffer, unsigned size)
{
    // The top byte picks the name: 0x030000FF >> 24 is 3, giving Cortex-M3. Either name needs 10
    // bytes with its terminator.
    std::strncpy(buffer, (core >> 24) == 3 ? "Cortex-M3" : "Cortex-M4", size);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads the platform when QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Names repeat after 7000 entries: 0 and 7000 are both DEVICE0RB.
    for (int i = 0; i < COUNT; ++i)
        g_Names.push_back("DEVICE" + std::to_string(i % 7000) + (i % 2 ? "IG" : "RB"));
    CDeviceDataModel::SetReaders(&_Info, &_CoreName);
    std::vector<double> open;
    std::vector<double> keystroke;
    for (int run = 0; run < 5; ++run) {
        auto t0 = Clock::now();
        CDeviceSelectionDialog dialog;
        QList<int> devices;
        for (int i = 0; i < COUNT; ++i)
            devices.append(i);
        dialog.Model()->SetFamilyList({6, 1, 3, 14});
        dialog.Model()->SetDeviceList(devices);
        dialog.SetCurrentDevice(0);
        dialog.show();
        // Handles the queued show and paint events inside the timed span.
        QApplication::processEvents();
        open.push_back(Ms(t0));
        t0 = Clock::now();
        dialog.Proxy()->SetFilter(CDeviceDataModel::COL_DEVICE, QStringLiteral("device12*"));
        QApplication::processEvents();
        keystroke.push_back(Ms(t0));
    }
    bench::ReportSpread("device_dialog_open_10k", open, "ms");
    bench::ReportSpread("device_dialog_filter_keystroke_10k", keystroke, "ms");
    return 0;
}
