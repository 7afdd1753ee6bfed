/* SPDX-License-Identifier: MIT */
/* What the board needs before main: a vector table holding the initial stack
 * pointer, the reset handler, which copies .data from flash, clears .bss,
 * runs the constructors and ends in exit() with main's status, and a fault
 * handler, so that a fault fails the test rather than run whatever the next
 * words point to. Semihosting carries the status to the emulator. */
#include <stdint.h>
#include <stdlib.h>

extern uint32_t __data_start[], __data_end[], __data_load[], __bss_start[], __bss_end[];
extern uint32_t __stack_top[];
extern void initialise_monitor_handles(void);
extern void __libc_init_array(void);
extern int main(void);
extern int _write(int file, const char *data, int len);
extern void _exit(int status);

void resetHandler(void);
void faultHandler(void);

/* Addresses as integers: ISO C has no conversion between object and
 * function pointers. */
__attribute__((section(".vectors"), used)) static const uintptr_t vectors[4] = {
    (uintptr_t)__stack_top, (uintptr_t)resetHandler, (uintptr_t)faultHandler,
    (uintptr_t)faultHandler};

/* newlib's start-up and exit call these; the program has nothing to add. */
void _init(void) {}
void _fini(void) {}

/* NMI and hard fault; every other fault escalates to a hard fault. */
void faultHandler(void) {
  static const char message[] = "FAIL the processor faulted\n";
  _write(1, message, sizeof message - 1);
  _exit(128);
}

void resetHandler(void) {
  const uint32_t *from = __data_load;
  uint32_t *to;
  for (to = __data_start; to < __data_end; ++to) {
    *to = *from++;
  }
  for (to = __bss_start; to < __bss_end; ++to) {
    *to = 0;
  }
  initialise_monitor_handles();
  __libc_init_array();
  exit(main());
}
