/* Semihosting test program: console output, a host file written, measured, read back and appended to,
   the host's clock, a console line read and echoed, and the exit call. Every call is a BKPT 0xAB with
   the operation in R0 and its parameter (block) in R1. The file is "semihost_out.txt" in the host's
   working directory. */
#include <stdint.h>

enum
{
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READ = 0x06,
    SYS_SEEK = 0x0A,
    SYS_FLEN = 0x0C,
    SYS_TIME = 0x11,
    SYS_EXIT = 0x18,
};

volatile int32_t g_flen;
volatile int32_t g_time;
volatile int32_t g_read_left;
char g_line[32];
char g_back[8];

static int32_t semihost(uint32_t op, const void* param)
{
    register uint32_t r0 __asm__("r0") = op;
    register const void* r1 __asm__("r1") = param;
    __asm__ volatile("bkpt 0xAB" : "+r"(r0) : "r"(r1) : "memory");
    return (int32_t)r0;
}

static uint32_t length(const char* s)
{
    uint32_t n = 0;
    while (s[n])
        ++n;
    return n;
}

static void print(const char* s) { semihost(SYS_WRITE0, s); }

static int32_t open_file(const char* name, uint32_t mode)
{
    uint32_t block[3] = {(uint32_t)name, mode, length(name)};
    return semihost(SYS_OPEN, block);
}

static int32_t write_file(int32_t fd, const char* data, uint32_t n)
{
    uint32_t block[3] = {(uint32_t)fd, (uint32_t)data, n};
    return semihost(SYS_WRITE, block);
}

static int32_t read_file(int32_t fd, char* data, uint32_t n)
{
    uint32_t block[3] = {(uint32_t)fd, (uint32_t)data, n};
    return semihost(SYS_READ, block);
}

static void close_file(int32_t fd)
{
    uint32_t block[1] = {(uint32_t)fd};
    semihost(SYS_CLOSE, block);
}

static void print_number(int32_t value)
{
    char text[12];
    int i = 11;
    text[i] = 0;
    uint32_t v = value < 0 ? (uint32_t)-value : (uint32_t)value;
    do {
        text[--i] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0)
        text[--i] = '-';
    print(text + i);
}

int main(void)
{
    static const char name[] = "semihost_out.txt";
    print("Tavrin semihosting\n");

    int32_t tt = open_file(":tt", 4);
    write_file(tt, "console write\n", 14);

    int32_t fd = open_file(name, 4); /* "w" */
    write_file(fd, "hello file\n", 11);
    close_file(fd);

    fd = open_file(name, 0); /* "r" */
    uint32_t handle[1] = {(uint32_t)fd};
    g_flen = semihost(SYS_FLEN, handle);
    uint32_t seek[2] = {(uint32_t)fd, 6};
    semihost(SYS_SEEK, seek);
    int32_t left = read_file(fd, g_back, 5);
    close_file(fd);
    g_back[5 - left] = 0;
    print("flen=");
    print_number(g_flen);
    print(" read=");
    print(g_back);

    fd = open_file(name, 8); /* "a" */
    write_file(fd, "more\n", 5);
    close_file(fd);

    g_time = semihost(SYS_TIME, 0);

    print("type a line:\n");
    int32_t in = open_file(":tt", 0);
    g_read_left = read_file(in, g_line, sizeof g_line - 1);
    if (g_read_left < 0 || g_read_left > (int32_t)sizeof g_line - 1)
        g_read_left = sizeof g_line - 1; /* an interrupted read: nothing came */
    g_line[sizeof g_line - 1 - g_read_left] = 0;
    print("got: ");
    print(g_line);
    print("\n");

    /* On 32-bit ARM the exit reason is passed in R1 itself. */
    semihost(SYS_EXIT, (const void*)0x20026);
    for (;;) {
    }
}
