/* Program linked against newlib: its printf, malloc and string routines bring their own debug information. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "uart.h"

struct Record {
    int id;
    char label[16];
};

/* volatile makes each pass of main's endless loop a real load and store in memory. */
volatile unsigned g_counter;
struct Record *g_records;
char g_line[64];

/* Sorts by descending id, as a positive result puts b first; ids stay within 0 to 4, so the
   subtraction cannot overflow. */
static int compare_records(const void *a, const void *b)
{
    const struct Record *left = a;
    const struct Record *right = b;
    return right->id - left->id;
}

int main(void)
{
    uart_init();
    printf("Tavrin newlib %d\r\n", 42);

    g_records = malloc(4 * sizeof *g_records);
    if (g_records == NULL) {
        printf("malloc failed\r\n");
        for (;;) {
        }
    }
    for (int i = 0; i < 4; ++i) {
        /* Ids become 0, 2, 4, 1, so sorting gives rec-2, rec-1, rec-3, rec-0. */
        g_records[i].id = i * 7 % 5;
        snprintf(g_records[i].label, sizeof g_records[i].label, "rec-%d", i);
    }
    qsort(g_records, 4, sizeof *g_records, compare_records);
    /* Yields "first=rec-2 len=5"; the cast matches %u. */
    snprintf(g_line, sizeof g_line, "first=%s len=%u", g_records[0].label, (unsigned)strlen(g_records[0].label));
    printf("%s\r\n", g_line);

    for (;;) {
        ++g_counter;
    }
}
