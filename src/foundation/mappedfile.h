#pragma once
// A whole file mapped into memory, for a loader that reads most of a large file and keeps reading it
// while it is open. Mapping costs a fraction of reading it into fresh memory, where each 4 KB page costs
// a fault as well as the copy. The mapping is private: bytes written through it stay in this process.
//
// A file cut short while it is mapped (a build tool rewriting it in place) would end the process on the
// next read of a page past the new end; instead such a page then reads as zeros, and the map tells that
// it has lost bytes (the loader's data from then on is as good as a damaged file's).
#include <cstddef>

struct CMappedFile
{
    unsigned char* Data = nullptr;
    size_t Size = 0;
};

// Maps the size bytes of the open file fd; false (map empty) when the system cannot map it, in which case
// the caller reads the file instead.
bool MappedFile_Map(int fd, size_t size, CMappedFile* map);
// Releases a mapping; an empty map is ignored.
void MappedFile_Unmap(CMappedFile* map);
// True when a page of the mapping was read after its file had been cut short.
bool MappedFile_LostBytes(const CMappedFile& map);
