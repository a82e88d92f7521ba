/* Section layout shared by every test program. The including script defines the FLASH and RAM regions.
   .data is loaded into FLASH and copied to RAM by Reset_Handler; .bss is zeroed there. The sections without
   contents get their RAM address as load address, so no loader writes anything into FLASH for them. */
ENTRY(Reset_Handler)

__stack_size = DEFINED(__stack_size) ? __stack_size : 0x1000;
__heap_size = DEFINED(__heap_size) ? __heap_size : 0x2000;

SECTIONS
{
  .isr_vector : ALIGN(4)
  {
    KEEP(*(.isr_vector))
  } > FLASH

  .text : ALIGN(4)
  {
    *(.text .text.* .gnu.linkonce.t.*)
    *(.glue_7) *(.glue_7t)
    KEEP(*(.init)) KEEP(*(.fini))
  } > FLASH

  .rodata : ALIGN(4)
  {
    *(.rodata .rodata.* .gnu.linkonce.r.*)
  } > FLASH

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > FLASH

  .init_array : ALIGN(4)
  {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } > FLASH

  .data : ALIGN(4)
  {
    __data_start__ = .;
    /* .ramfunc: code run from RAM, copied with the data (the assembler warns of code flags on a .data name) */
    *(.data .data.* .ramfunc .ramfunc.* .gnu.linkonce.d.*)
    . = ALIGN(4);
    __data_end__ = .;
  } > RAM AT > FLASH
  __data_load__ = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(4)
  {
    __bss_start__ = .;
    *(.bss .bss.* .gnu.linkonce.b.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end__ = .;
  } > RAM AT > RAM

  .heap (NOLOAD) : ALIGN(8)
  {
    __heap_start__ = .;
    end = .;
    . += __heap_size;
    __heap_end__ = .;
  } > RAM AT > RAM

  .stack (NOLOAD) : ALIGN(8)
  {
    __StackLimit = .;
    . += __stack_size;
    . = ALIGN(8);
    __StackTop = .;
  } > RAM AT > RAM

  /* Debug sections keep their default placement (address 0, not loaded). */
  .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}
