/* The synthetic benchmark program is never run: a region far larger than real flash holds its code. */
MEMORY
{
  FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 64M
  RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 16M
}

INCLUDE sections.ld
