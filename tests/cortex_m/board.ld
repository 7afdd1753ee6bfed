/* SPDX-License-Identifier: MIT */
/* mps2-an385: code and constants from 0, RAM from 0x20000000. The unwind
 * table's bounds are for the C++ library, which the test's containers link. */
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 4M
         RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 4M }
SECTIONS {
  .text : { KEEP(*(.vectors)) *(.text* .rodata*) } > FLASH
  .ARM.exidx : { __exidx_start = .; *(.ARM.exidx*) __exidx_end = .; } > FLASH
  .data : { __data_start = .; *(.data*) . = ALIGN(4); __data_end = .; } > RAM AT > FLASH
  __data_load = LOADADDR(.data);
  .bss : { __bss_start = .; *(.bss* COMMON) . = ALIGN(4); __bss_end = .; end = .; } > RAM
  __stack_top = ORIGIN(RAM) + LENGTH(RAM);
}
