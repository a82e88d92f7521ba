// The memory service: command handlers address memory windows by their index.
#include "gui/memory/memoryservice.h"

#include "gui/memory/memmap.h"
#include "gui/memory/memorywindow.h"

#include "gui/framework/windowservices.h"

#include <algorithm>

namespace {

class CMemoryService : public IMemoryService
{
public:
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

// The memory map's side of Target.LoadMemoryMap, Target.AddMemorySegment and Show.MemoryMap. The memory
// usage window that draws the map is not part of the program yet: what needs it does nothing.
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
        for (int type : {REGION_SEGMENT, REGION_SECTION, REGION_SYMBOL})
            for (U32 i = 0; i < MEMMAP_GetRegionCount(type); ++i) {
                MEMMAP_REGION* r = nullptr;
                if (MEMMAP_GetRegion(type, i, &r) == 0)
                    *high = std::max(*high, r->Start + r->Size);
            }
        return true;
    }
    void ScaleToFit(U64, U64) override {}
    void SelectRegion(U64, int) override {}
    bool ImportSegments(const QString& path) override
    {
        MEMMAP_ClearRegions(REGION_SEGMENT);
        return MEMMAP_ImportFile(path.toLocal8Bit().constData()) >= 0;
    }
    bool AddSegment(U64 addr, U64 size, const QString& name) override
    {
        MEMMAP_REGION r{};
        r.Start = r.DisplayStart = addr;
        r.Size = size;
        r.Type = REGION_SEGMENT;
        if (MEMMAP_AddRegion(&r, name.toUtf8().constData()) != 0)
            return false;
        MEMMAP_Relayout(REGION_SEGMENT);
        return true;
    }
    void Refresh() override {}
};

CMemoryService g_Service;
CMemoryMapService g_MapService;

} // namespace

void MEMWIN_RegisterService()
{
    static const bool s_MapReady = [] { return MEMMAP_Init() == 0; }();
    (void)s_MapReady;
    WINSVC_SetMemory(&g_Service);
    WINSVC_SetMemoryMap(&g_MapService);
}

void MEMWIN_UnregisterService()
{
    if (WINSVC_GetMemory() == &g_Service)
        WINSVC_SetMemory(nullptr);
    if (WINSVC_GetMemoryMap() == &g_MapService)
        WINSVC_SetMemoryMap(nullptr);
}
