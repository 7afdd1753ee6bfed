/* SPDX-License-Identifier: MIT */
/* Loads the built shared library by file name, as a host does, resolves each
 * exported name, calls through the pointers, and reads the file's dynamic
 * symbol table to check that nothing else is exported. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exported_names.h"
#include "norvak_qel_common.h"

static int isExportedName(const char *name) {
  size_t i;
  for (i = 0; i < NORVAK_QEL_EXPORTED_COUNT; ++i) {
    if (strcmp(name, kExportedNames[i]) == 0) {
      return 1;
    }
  }
  return 0;
}

static unsigned char *readFile(const char *path, long *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *bytes = NULL;
  if (file == NULL) {
    return NULL;
  }
  if (fseek(file, 0, SEEK_END) == 0 && (*size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)*size);
    if (bytes != NULL && fread(bytes, 1, (size_t)*size, file) != (size_t)*size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  return bytes;
}

/* Counts the defined, visible symbols of the dynamic symbol table and reports
 * every one that is not an exported name. */
static int countExports(const char *path, size_t *exported) {
  long size = 0;
  unsigned char *bytes = readFile(path, &size);
  const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)bytes;
  const ElfW(Shdr) * sections;
  int strays = 0;
  int i;
  *exported = 0;
  if (bytes == NULL || size < (long)sizeof *header ||
      memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    printf("FAIL %s is not a readable ELF file\n", path);
    free(bytes);
    return -1;
  }
  sections = (const ElfW(Shdr) *)(bytes + header->e_shoff);
  for (i = 0; i < header->e_shnum; ++i) {
    const ElfW(Sym) * symbols;
    const char *names;
    size_t count;
    size_t s;
    if (sections[i].sh_type != SHT_DYNSYM) {
      continue;
    }
    symbols = (const ElfW(Sym) *)(bytes + sections[i].sh_offset);
    names = (const char *)(bytes + sections[sections[i].sh_link].sh_offset);
    count = sections[i].sh_size / sizeof *symbols;
    for (s = 1; s < count; ++s) {
      const char *name = names + symbols[s].st_name;
      const int binding = ELF64_ST_BIND(symbols[s].st_info);
      if (symbols[s].st_shndx == SHN_UNDEF || binding == STB_LOCAL ||
          ELF64_ST_VISIBILITY(symbols[s].st_other) != STV_DEFAULT) {
        continue;
      }
      if (isExportedName(name)) {
        ++*exported;
      } else {
        printf("FAIL stray export %s\n", name);
        ++strays;
      }
    }
  }
  free(bytes);
  return strays;
}

int main(int argc, char **argv) {
  void *library;
  size_t i;
  size_t exported = 0;
  int failures = 0;
  uint8_t (*add8)(const uint8_t *, uint16_t) = NULL;
  int (*setAngle)(uint8_t *, int16_t, int16_t) = NULL;
  void *symbol;
  static const uint8_t bytes[3] = {1, 2, 3};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];

  /* An instrumented build (coverage, sanitizers) exports its runtime's
   * symbols too; it is checked for the 19 names only. */
  if (argc != 2 && !(argc == 3 && strcmp(argv[2], "--instrumented") == 0)) {
    fprintf(stderr, "usage: %s LIBRARY [--instrumented]\n", argv[0]);
    return 2;
  }
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("FAIL dlopen: %s\n", dlerror());
    return 1;
  }
  for (i = 0; i < NORVAK_QEL_EXPORTED_COUNT; ++i) {
    if (dlsym(library, kExportedNames[i]) == NULL) {
      printf("FAIL %s is not exported\n", kExportedNames[i]);
      ++failures;
    }
  }
  /* POSIX guarantees that a data pointer from dlsym converts to a function
   * pointer; copying the bits keeps ISO C quiet about it. */
  symbol = dlsym(library, "norvak_ADD8");
  memcpy(&add8, &symbol, sizeof add8);
  symbol = dlsym(library, "norvak_qelSetAngle");
  memcpy(&setAngle, &symbol, sizeof setAngle);
  if (add8 == NULL || add8(bytes, 3) != 6) {
    printf("FAIL norvak_ADD8 through dlsym\n");
    ++failures;
  }
  if (setAngle == NULL || setAngle(frame, 9000, -18000) != 1 || frame[15] != 0x55) {
    printf("FAIL norvak_qelSetAngle through dlsym\n");
    ++failures;
  }
  if (dlsym(library, "norvak_getCmdCode") != NULL || dlsym(library, "norvak_qelSendPre") != NULL) {
    printf("FAIL a file-local function is exported\n");
    ++failures;
  }
  dlclose(library);

  if (argc == 3) {
    exported = NORVAK_QEL_EXPORTED_COUNT;
  } else if (countExports(argv[1], &exported) != 0) {
    ++failures;
  }
  if (exported != NORVAK_QEL_EXPORTED_COUNT) {
    printf("FAIL %zu of %zu names exported\n", exported, (size_t)NORVAK_QEL_EXPORTED_COUNT);
    ++failures;
  }
  if (failures == 0) {
    printf("%s exports %s the %zu functions\n", argv[1], argc == 3 ? "at least" : "exactly",
           exported);
  }
  return failures == 0 ? 0 : 1;
}
