/* QEMU mps2-an385 (Cortex-M3): code in SSRAM1 at 0, data in SSRAM2/3 at 0x20000000.
   The regions are kept smaller than the board's 4 MiB so addresses stay typical of a small part. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 256K
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}

INCLUDE sections.ld
