// Any bytes given to the memory-map reader must give a tree or none, and the import of them must leave a
// map that lays out and searches without fault.
#include "gui/memory/memmap.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

// Takes one input down two paths: as text to the XML parser, whose top two levels are read before
// the tree is freed, and as a file to the import. The searches then run on whatever map the import
// left, whether it succeeded or not. MEMMAP_Init and MEMMAP_Exit enclose that second part for each
// input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (MEMMAP_XML_ELEM* root = MEMMAP_XmlParse(text.c_str())) {
        volatile size_t sink = 0;
        for (const MEMMAP_XML_ELEM* e = root; e; e = e->Next)
            for (const MEMMAP_XML_ELEM* c = e->Child; c; c = c->Next) {
                const char* v = nullptr;
                if (MEMMAP_GetAttribute(c, "name", &v) == 0)
                    sink = sink + std::string(v).size();
            }
        (void)sink;
        MEMMAP_XmlFreeElement(root);
    }
    // One temporary file serves the whole process and is rewritten for each input. mkstemp is
    // needed only for a unique name, so its descriptor is closed at once.
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/fuzz_memmap_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            return 0;
        close(fd);
        path = tmpl;
    }
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    MEMMAP_Init();
    MEMMAP_SetErrorHook(nullptr);
    MEMMAP_ImportFile(path.c_str());
    for (int type : {REGION_SEGMENT, REGION_ALL})
        for (U64 v : {U64(0), U64(0x20000000), ~U64(0)})
            MEMMAP_FindRegion(type, 0, v);
    for (U32 i = 0; i < MEMMAP_GetRegionCount(REGION_SEGMENT); ++i) {
        U32 out[4];
        MEMMAP_FindRegionsOnRow(REGION_SEGMENT, i, 1, 4, out);
    }
    MEMMAP_Exit();
    return 0;
}
