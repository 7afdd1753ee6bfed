/* SPDX-License-Identifier: MIT */
/* Loads a built shared library by file name, as a host does, resolves each
 * name of its export list, calls through the pointers, and reads the file's
 * dynamic symbol table: nothing else is exported, and no allocator is
 * imported, since the libraries take no memory of their own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "exported_names.h"
#include "golden_frames.h"
#include "norvak_qel_common.h"
#include "norvak_qel_stream.h"

static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAIL %s\n", what);
    ++failures;
  }
}

/* POSIX guarantees that a data pointer from dlsym converts to a function
 * pointer; copying the bits keeps ISO C quiet about it. */
#define RESOLVE(library, name, pointer)           \
  do {                                            \
    void *symbol_ = dlsym((library), (name));     \
    memcpy(&(pointer), &symbol_, sizeof pointer); \
  } while (0)

static void exerciseCommon(void *library) {
  uint8_t (*add8)(const uint8_t *, uint16_t) = NULL;
  int (*setAngle)(uint8_t *, int16_t, int16_t) = NULL;
  static const uint8_t bytes[3] = {1, 2, 3};
  uint8_t frame[NORVAK_QEL_FRAME_SIZE];
  RESOLVE(library, "norvak_ADD8", add8);
  RESOLVE(library, "norvak_qelSetAngle", setAngle);
  check(add8 != NULL && add8(bytes, 3) == 6, "norvak_ADD8 through dlsym");
  check(setAngle != NULL && setAngle(frame, 9000, -18000) == 1 &&
            memcmp(frame, golden_set_angle_9000_m18000, sizeof frame) == 0,
        "norvak_qelSetAngle through dlsym");
  check(dlsym(library, "norvak_getCmdCode") == NULL && dlsym(library, "norvak_qelSendPre") == NULL,
        "no file-local function is exported");
}

/* A byte of noise, then a state frame fed in two chunks. */
static void exerciseStream(void *library) {
  size_t (*size)(void) = NULL;
  int (*init)(norvak_qel_stream *, unsigned) = NULL;
  size_t (*feed)(norvak_qel_stream *, const uint8_t *, size_t, norvak_qel_frame *) = NULL;
  norvak_qel_stream s;
  norvak_qel_frame f;
  uint8_t link[1 + NORVAK_QEL_RECORD_SIZE];
  size_t taken = 0;
  RESOLVE(library, "norvak_qelStreamSize", size);
  RESOLVE(library, "norvak_qelStreamInit", init);
  RESOLVE(library, "norvak_qelStreamFeed", feed);
  if (size == NULL || init == NULL || feed == NULL) {
    check(0, "the stream functions through dlsym");
    return;
  }
  check(size() <= sizeof s, "norvak_qelStreamSize fits the header's type");
  check(init(&s, NORVAK_QEL_STREAM_STATE) == 1, "norvak_qelStreamInit");
  link[0] = 0x5A;
  memcpy(link + 1, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE);
  taken = feed(&s, link, 10, &f);
  check(taken == 10 && f.length == 0, "no frame in the first chunk");
  taken = feed(&s, link + 10, sizeof link - 10, &f);
  check(taken == sizeof link - 10 && f.length == NORVAK_QEL_RECORD_SIZE && f.offset == 1 &&
            f.kind == NORVAK_QEL_KIND_STATE &&
            memcmp(f.data, golden_state_zero_data, NORVAK_QEL_RECORD_SIZE) == 0,
        "the state frame at offset 1");
}

typedef struct {
  const char *name;
  const char *const *exports;
  size_t count;
  void (*exercise)(void *library);
} Library;

static const Library kLibraries[] = {
    {"common", kExportedNames, NORVAK_QEL_EXPORTED_COUNT, exerciseCommon},
    {"stream", kStreamExportedNames, NORVAK_QEL_STREAM_EXPORTED_COUNT, exerciseStream},
};

static int isExportedName(const Library *library, const char *name) {
  size_t i;
  for (i = 0; i < library->count; ++i) {
    if (strcmp(name, library->exports[i]) == 0) {
      return 1;
    }
  }
  return 0;
}

/* The C allocator and C++'s operator new and delete (_Znw, _Zna, _Zdl, _Zda
 * in every mangling). */
static int isAllocator(const char *name) {
  static const char *const functions[] = {
      "malloc",         "calloc",   "realloc", "reallocarray", "free",   "aligned_alloc",
      "posix_memalign", "memalign", "valloc",  "pvalloc",      "strdup", "strndup"};
  static const char *const operators[] = {"_Znw", "_Zna", "_Zdl", "_Zda"};
  size_t i;
  for (i = 0; i < sizeof functions / sizeof functions[0]; ++i) {
    if (strcmp(name, functions[i]) == 0) {
      return 1;
    }
  }
  for (i = 0; i < sizeof operators / sizeof operators[0]; ++i) {
    if (strncmp(name, operators[i], strlen(operators[i])) == 0) {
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

/* Counts the defined, visible symbols of the dynamic symbol table, reports
 * every one that is not an exported name and every allocator the library
 * needs from elsewhere. */
static void checkSymbols(const char *path, const Library *library, size_t *exported) {
  long size = 0;
  unsigned char *bytes = readFile(path, &size);
  const ElfW(Ehdr) *header = (const ElfW(Ehdr) *)bytes;
  const ElfW(Shdr) * sections;
  int i;
  *exported = 0;
  if (bytes == NULL || size < (long)sizeof *header ||
      memcmp(header->e_ident, ELFMAG, SELFMAG) != 0) {
    check(0, "the library is a readable ELF file");
    free(bytes);
    return;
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
      if (symbols[s].st_shndx == SHN_UNDEF) {
        if (isAllocator(name)) {
          printf("FAIL imports the allocator %s\n", name);
          ++failures;
        }
        continue;
      }
      if (ELF64_ST_BIND(symbols[s].st_info) == STB_LOCAL ||
          ELF64_ST_VISIBILITY(symbols[s].st_other) != STV_DEFAULT) {
        continue;
      }
      if (isExportedName(library, name)) {
        ++*exported;
      } else {
        printf("FAIL stray export %s\n", name);
        ++failures;
      }
    }
  }
  free(bytes);
}

int main(int argc, char **argv) {
  const Library *library = NULL;
  void *handle;
  size_t i;
  size_t exported = 0;

  /* An instrumented build (coverage, sanitizers) exports its runtime's
   * symbols and imports its allocator; it is checked for the listed names
   * only. */
  if (argc == 3 || (argc == 4 && strcmp(argv[3], "--instrumented") == 0)) {
    for (i = 0; i < sizeof kLibraries / sizeof kLibraries[0]; ++i) {
      if (strcmp(argv[2], kLibraries[i].name) == 0) {
        library = &kLibraries[i];
      }
    }
  }
  if (library == NULL) {
    fprintf(stderr, "usage: %s LIBRARY common|stream [--instrumented]\n", argv[0]);
    return 2;
  }
  handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (handle == NULL) {
    printf("FAIL dlopen: %s\n", dlerror());
    return 1;
  }
  for (i = 0; i < library->count; ++i) {
    if (dlsym(handle, library->exports[i]) == NULL) {
      printf("FAIL %s is not exported\n", library->exports[i]);
      ++failures;
    }
  }
  library->exercise(handle);
  dlclose(handle);

  if (argc == 4) {
    exported = library->count;
  } else {
    checkSymbols(argv[1], library, &exported);
  }
  if (exported != library->count) {
    printf("FAIL %zu of %zu names exported\n", exported, library->count);
    ++failures;
  }
  if (failures == 0) {
    printf("%s exports %s the %zu functions%s\n", argv[1], argc == 4 ? "at least" : "exactly",
           exported, argc == 4 ? "" : " and imports no allocator");
  }
  return failures == 0 ? 0 : 1;
}
