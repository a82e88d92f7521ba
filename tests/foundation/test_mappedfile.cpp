// A mapped file reads as the file, and a file cut short while mapped reads as zeros past its new end
// instead of ending the process.
#include "foundation/mappedfile.h"

#include <gtest/gtest.h>

#include <QTemporaryFile>

#include <unistd.h>

#include <vector>

namespace {

std::vector<unsigned char> Pattern(size_t bytes)
{
    std::vector<unsigned char> data(bytes);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    return data;
}

TEST(MappedFile, ReadsTheFileAndZerosOnceItIsCutShort)
{
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    const size_t bytes = 5 * 4096 + 123;
    const std::vector<unsigned char> data = Pattern(bytes);
    ASSERT_EQ(file.write(reinterpret_cast<const char*>(data.data()), qint64(bytes)), qint64(bytes));
    ASSERT_TRUE(file.flush());

    CMappedFile map;
    ASSERT_TRUE(MappedFile_Map(file.handle(), bytes, &map));
    ASSERT_NE(map.Data, nullptr);
    EXPECT_EQ(std::vector<unsigned char>(map.Data, map.Data + bytes), data);
    EXPECT_FALSE(MappedFile_LostBytes(map));

    // Written bytes stay in this process: the file keeps its own.
    map.Data[10] = 0;
    unsigned char onDisk = 0;
    ASSERT_EQ(pread(file.handle(), &onDisk, 1, 10), 1);
    EXPECT_EQ(onDisk, data[10]);

    // A build tool rewrites the file in place: the pages past the new end read as zeros.
    ASSERT_EQ(ftruncate(file.handle(), 4096), 0);
    EXPECT_EQ(map.Data[2 * 4096 + 5], 0);
    EXPECT_EQ(map.Data[bytes - 1], 0);
    EXPECT_TRUE(MappedFile_LostBytes(map));

    MappedFile_Unmap(&map);
    EXPECT_EQ(map.Data, nullptr);
}

TEST(MappedFile, RefusesWhatCannotBeMapped)
{
    CMappedFile map;
    EXPECT_FALSE(MappedFile_Map(-1, 4096, &map));
    EXPECT_FALSE(MappedFile_Map(0, 0, &map));
    EXPECT_EQ(map.Data, nullptr);
    MappedFile_Unmap(&map); // an empty map is ignored
}

} // namespace
