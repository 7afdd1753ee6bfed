/* SPDX-License-Identifier: MIT */
// A copy of a chunk whose last byte is the last readable byte before a page
// that may not be read at all, so that a decoder reading one byte past a
// chunk's end faults at once, in any build and without a sanitizer. It needs
// nothing but the system's page protection. Where there is none (a bare-metal board), placed() is
// false and the caller skips.
#ifndef NORVAK_QEL_GUARDED_CHUNK_H
#define NORVAK_QEL_GUARDED_CHUNK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#define NORVAK_QEL_GUARD_PAGES 1
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#define NORVAK_QEL_GUARD_PAGES 1
#include <sys/mman.h>
#include <unistd.h>
#endif

class GuardedChunk {
 public:
  GuardedChunk(const uint8_t *bytes, size_t len) : len_(len) {
#if defined(NORVAK_QEL_GUARD_PAGES)
    const size_t page = pageSize();
    const size_t readable = (len + page - 1) / page * page;
    mapped_ = readable + page;
    base_ = static_cast<uint8_t *>(reserve(mapped_));
    if (base_ == nullptr) {
      return;
    }
    if (!forbid(base_ + readable, page)) {
      release();
      return;
    }
    guard_ = base_ + readable;
    if (len != 0) {
      memcpy(guard_ - len, bytes, len);
    }
#else
    (void)bytes;
#endif
  }
  ~GuardedChunk() { release(); }
  GuardedChunk(const GuardedChunk &) = delete;
  GuardedChunk &operator=(const GuardedChunk &) = delete;

  // Whether the chunk lies right before a page that faults when read.
  bool placed() const { return guard_ != nullptr; }
  const uint8_t *data() const { return guard_ - len_; }
  size_t size() const { return len_; }
  // The first byte that may not be read: the chunk's end, and a pointer that
  // an empty chunk may be given as.
  const uint8_t *end() const { return guard_; }

 private:
#if defined(_WIN32)
  static size_t pageSize() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
  }
  static void *reserve(size_t bytes) {
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  }
  static bool forbid(uint8_t *at, size_t bytes) {
    DWORD was = 0;
    return VirtualProtect(at, bytes, PAGE_NOACCESS, &was) != 0;
  }
  void unmap() { VirtualFree(base_, 0, MEM_RELEASE); }
#elif defined(NORVAK_QEL_GUARD_PAGES)
  static size_t pageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  static void *reserve(size_t bytes) {
    void *at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return at == MAP_FAILED ? nullptr : at;
  }
  static bool forbid(uint8_t *at, size_t bytes) { return mprotect(at, bytes, PROT_NONE) == 0; }
  void unmap() { munmap(base_, mapped_); }
#else
  void unmap() {}
#endif
  void release() {
    if (base_ != nullptr) {
      unmap();
    }
    base_ = nullptr;
    guard_ = nullptr;
  }

  size_t len_;
  size_t mapped_ = 0;
  uint8_t *base_ = nullptr;
  uint8_t *guard_ = nullptr;
};

#endif
