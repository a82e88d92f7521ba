// The memory service: command handlers address memory windows by their index.
#include "gui/memory/memoryservice.h"

#include "gui/memory/memmap.h"
#include "gui/memory/memorywindow.h"
#include "gui/memory/memusagewindow.h"

#include "foundation/textutil.h"
#include "gui/framework/windowservices.h"

#include <algorithm>

#include <QFile>

namespace {

// Connects command handlers to the open memory windows and to the memory map through two service
// objects that hold no data of their own. The window service turns an index into a live window on
// each call; the map service works on the MEMMAP functions and passes drawing requests to the
// usage window if one exists. Registering installs the objects, unregistering takes them out. The
// map service is shared by two kinds of window, so it stays installed while either kind is left.
class CMemoryService : public IMemoryService
{
public:
    // The index is looked up afresh on each call, because closing a window moves the later ones
    // down by one. An index out of range gives null, and the callers then do nothing.
    static CMemoryWindow* Window(int index)
    {
        const QList<CMemoryWindow*> list = CMemoryWindow::Instances();
        return index >= 0 && index < list.size() ? list[index] : nullptr;
    }
    void GotoAddress(int window, U32 addr) override
    {
        if (CMemoryWindow* w = Window(window)) {
            w->_GoToAddress(addr, true, true);
            w->ClearSelection();
            w->Repaint();
        }
    }
    void ClearSelection(int window) override
    {
        if (CMemoryWindow* w = Window(window)) {
            w->ClearSelection();
            w->Repaint();
        }
    }
    void SetSelection(int window, U32 addr, U32 size) override
    {
        if (CMemoryWindow* w = Window(window))
            w->SetSelection(addr, size);
    }
    void SaveToFile(int window, const QString& path, U32 addr, U32 size, const QString& zone) override
    {
        if (CMemoryWindow* w = Window(window))
            w->SaveToFileAsync(path, addr, size, zone);
    }
};

// The memory map's side of Target.LoadMemoryMap, Target.AddMemorySegment and Show.MemoryMap; the memory
// usage window draws the map when there is one.
class CMemoryMapService : public IMemoryMapService
{
public:
    bool GetBounds(U64* low, U64* high) override
    {
        const MEMMAP_BOUNDS b = MEMMAP_GetBounds();
        if (!b.RegionCount)
            return false;
        *low = b.LowestStart;
        *high = b.HighestStart;
        // The bounds hold the highest start, not the highest end, so the regions are walked to
        // find it. A region at 0x20000000 of size 0x1000 raises high to 0x20001000, one past its
        // last byte.
        for (int type : {REGION_SEGMENT, REGION_SECTION, REGION_SYMBOL})
            for (U32 i = 0; i < MEMMAP_GetRegionCount(type); ++i) {
                MEMMAP_REGION* r = nullptr;
                if (MEMMAP_GetRegion(type, i, &r) == 0)
                    *high = std::max(*high, r->Start + r->Size);
            }
        return true;
    }
    void ScaleToFit(U64 addr, U64 size) override
    {
        if (CMemoryUsageWindow* w = CMemoryUsageWindow::Instance()) {
            w->Update();
            w->ScaleToFit(addr, size);
        }
    }
    void SelectRegion(U64 addr, int type) override
    {
        if (CMemoryUsageWindow* w = CMemoryUsageWindow::Instance())
            w->SelectRegion(type, addr);
    }
    bool ImportSegments(const QString& path) override
    {
        // The old segments go before the file is read, so a failed import does not bring them
        // back.
        MEMMAP_ClearRegions(REGION_SEGMENT);
        return MEMMAP_ImportFile(QFile::encodeName(path).constData()) >= 0;
    }
    bool AddSegment(U64 addr, U64 size, const QString& name) override
    {
        MEMMAP_REGION r{};
        r.Start = r.DisplayStart = addr;
        r.Size = size;
        r.Type = REGION_SEGMENT;
        if (MEMMAP_AddRegion(&r, TextUtil::ToAscii(name)) != 0)
            return false;
        MEMMAP_Relayout(REGION_SEGMENT);
        return true;
    }
    void Refresh() override
    {
        if (CMemoryUsageWindow* w = CMemoryUsageWindow::Instance())
            w->Update();
    }
};

CMemoryService g_Service;
CMemoryMapService g_MapService;

} // namespace

void MEMWIN_RegisterService()
{
    MEMWIN_RegisterMapService();
    WINSVC_SetMemory(&g_Service);
}

void MEMWIN_RegisterMapService()
{
    // Once per process; a map that already holds regions is kept.
    static const bool s_MapReady = [] { return MEMMAP_GetRegionCount(REGION_ALL) || MEMMAP_Init() == 0; }();
    (void)s_MapReady;
    WINSVC_SetMemoryMap(&g_MapService);
}

void MEMWIN_UnregisterService()
{
    // The slot is cleared only if it still holds this object; another service set in the meantime
    // stays.
    if (WINSVC_GetMemory() == &g_Service)
        WINSVC_SetMemory(nullptr);
    // The memory usage window keeps the map's commands while it lives.
    if (WINSVC_GetMemoryMap() == &g_MapService && !CMemoryUsageWindow::Instance())
        WINSVC_SetMemoryMap(nullptr);
}

void MEMWIN_UnregisterMapService()
{
    // The last memory window must have left Instances() before this test lets the map service go.
    if (WINSVC_GetMemoryMap() == &g_MapService && CMemoryWindow::Instances().isEmpty())
        WINSVC_SetMemoryMap(nullptr);
}
