// Semihosting forwarded by QEMU as GDB File-I/O requests: the request is pending while the CPU waits, its
// answer goes out with the next resume or step, a resume without an answer gives the target -1, and the
// program's end is a halt with the request "exit", not a lost connection.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

#include "probe_test_util.h"

using namespace probetest;

namespace {

std::string Func(const VANTLE_FILEIO_REQUEST& r) { return std::string(r.acFunc); }

std::string ReadText(uint64_t addr, uint64_t n)
{
    std::string text(n, '\0');
    if (n == 0)
        return text;
    EXPECT_EQ(VANTLEARM_ReadMemEx(uint32_t(addr), uint32_t(n), text.data(), 0), int(n));
    return text;
}

class ProbeSemihosting : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(::access("/usr/bin/qemu-system-arm", X_OK), 0) << "qemu-system-arm is needed";
        InstallHandlers();
        ASSERT_TRUE(elf.Load(std::string(TAVRIN_FIRMWARE_DIR) + "/semihost.elf"));
        ASSERT_EQ(VANTLEARM_Open(), nullptr);
        ASSERT_EQ(VANTLEARM_SelectUSB(0), 0);
        char answer[256] = "";
        ASSERT_EQ(VANTLEARM_ExecCommand("device=QEMU-MPS2-AN385", answer, sizeof answer), 0) << answer;
        ASSERT_EQ(VANTLEARM_Connect(), 0) << Messages::Get().AllErrors();
        ASSERT_TRUE(Download(elf));
        ASSERT_EQ(VANTLEARM_Reset(), 0);
    }
    void TearDown() override { VANTLEARM_Close(); }

    // Runs to the next request.
    VANTLE_FILEIO_REQUEST Next(bool step = false)
    {
        if (step)
            EXPECT_EQ(VANTLEARM_Step(), 0) << Messages::Get().AllErrors();
        else
            VANTLEARM_GoEx(0, 1);
        VANTLE_FILEIO_REQUEST req{};
        for (int i = 0; i < 20 && VANTLE_FILEIO_GetRequest(&req) != 1; ++i) {
            EXPECT_EQ(WaitHalted(5000), 1) << Messages::Get().AllErrors();
            if (VANTLE_FILEIO_GetRequest(&req) != 1)
                VANTLEARM_GoEx(0, 1);
        }
        return req;
    }

    ElfImage elf;
};

TEST_F(ProbeSemihosting, RequestsAnsweredByTheDebuggerAndTheProgramsEnd)
{
    VANTLE_FILEIO_REQUEST req{};
    EXPECT_EQ(VANTLE_FILEIO_GetRequest(&req), 0);
    EXPECT_EQ(VANTLE_FILEIO_SetReply(0, 0), -1); // nothing pending

    // SYS_WRITE0 arrives as a write to descriptor 2 with the string's length; memory is readable meanwhile.
    req = Next();
    ASSERT_EQ(Func(req), "write");
    ASSERT_EQ(req.NumParams, 3u);
    EXPECT_EQ(req.aParam[0], 2u);
    EXPECT_EQ(ReadText(req.aParam[1], req.aParam[2]), "Tavrin semihosting\n");
    EXPECT_EQ(VANTLEARM_IsHalted(), 1);
    EXPECT_EQ(VANTLE_FILEIO_SetReply(int64_t(req.aParam[2]), 0), 0);

    // The ":tt" handle is QEMU's own; its writes come to descriptor 1.
    req = Next();
    ASSERT_EQ(Func(req), "write");
    EXPECT_EQ(req.aParam[0], 1u);
    EXPECT_EQ(ReadText(req.aParam[1], req.aParam[2]), "console write\n");
    VANTLE_FILEIO_SetReply(int64_t(req.aParam[2]), 0);

    // A small host: one file, served from memory.
    std::string file, console;
    uint64_t pos = 0;
    bool stepped = false;
    int64_t flenAnswer = -1;
    for (int n = 0; n < 40; ++n) {
        req = Next(stepped);
        stepped = false;
        const std::string f = Func(req);
        if (f == "exit") {
            EXPECT_EQ(req.aParam[0], 0u) << "exit code";
            break;
        }
        if (f == "open") {
            EXPECT_EQ(ReadText(req.aParam[0], req.aParam[1]), std::string("semihost_out.txt") + '\0');
            if (req.aParam[2] & 0x400)
                file.clear();
            pos = (req.aParam[2] & 0x8) ? file.size() : 0;
            VANTLE_FILEIO_SetReply(5, 0);
        } else if (f == "write" && req.aParam[0] == 5) {
            file.insert(pos, ReadText(req.aParam[1], req.aParam[2]));
            pos += req.aParam[2];
            VANTLE_FILEIO_SetReply(int64_t(req.aParam[2]), 0);
        } else if (f == "write") {
            console += ReadText(req.aParam[1], req.aParam[2]);
            VANTLE_FILEIO_SetReply(int64_t(req.aParam[2]), 0);
        } else if (f == "fstat") {
            uint8_t st[64] = {};
            st[35] = uint8_t(file.size()); // big-endian st_size at offset 28
            ASSERT_EQ(VANTLEARM_WriteMemEx(uint32_t(req.aParam[1]), 64, st, 0), 64);
            flenAnswer = int64_t(file.size());
            VANTLE_FILEIO_SetReply(flenAnswer, 0);
            stepped = true; // the answer goes out with a step as well
        } else if (f == "lseek") {
            pos = req.aParam[1];
            VANTLE_FILEIO_SetReply(int64_t(pos), 0);
        } else if (f == "read" && req.aParam[0] == 5) {
            const std::string part = file.substr(pos, req.aParam[2]);
            ASSERT_EQ(VANTLEARM_WriteMemEx(uint32_t(req.aParam[1]), uint32_t(part.size()), part.data(), 0),
                      int(part.size()));
            pos += part.size();
            VANTLE_FILEIO_SetReply(int64_t(part.size()), 0);
        } else if (f == "read") {
            // The console read: resumed without an answer, the target gets -1 (EINTR).
            EXPECT_EQ(req.aParam[0], 0u);
        } else if (f == "close") {
            VANTLE_FILEIO_SetReply(0, 0);
        } else {
            ADD_FAILURE() << "unexpected request " << f;
            VANTLE_FILEIO_SetReply(-1, 22);
        }
    }
    EXPECT_EQ(Func(req), "exit");
    EXPECT_EQ(file, "hello file\nmore\n");
    EXPECT_EQ(flenAnswer, 11);
    EXPECT_EQ(console, "flen=11 read=file\ntype a line:\ngot: \n");
    // After the end: halted for good, memory no longer reachable, and no protocol fault reported as such.
    EXPECT_EQ(VANTLEARM_IsHalted(), 1);
    EXPECT_EQ(VANTLE_FILEIO_SetReply(0, 0), -1);
    VANTLEARM_Close();
    EXPECT_FALSE(VANTLEARM_IsConnected());
}

} // namespace
