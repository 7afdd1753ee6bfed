// SPDX-License-Identifier: MIT
// Standard output, which every command checks, and the files the commands
// read and write.
#ifndef QEL_OUTPUT_H
#define QEL_OUTPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

namespace qel {

// "EE 01 ...": upper-case bytes with one space between them.
std::string hexLine(const uint8_t *bytes, size_t len);

// Standard output goes through one large buffer: a decode prints millions of
// lines, and a write per line would cost more than decoding them. Every write
// is checked, so that a full disk ends the command with status 1 instead of
// passing unnoticed (IoError), and a reader that went away ends it quietly
// (ReaderGone).
//
// Room for `len` more bytes at the end of the buffer, writing out what it
// holds first if needed; commit() the bytes used. `len` is at most
// kOutReserveMax.
constexpr size_t kOutReserveMax = 4096;
char *reserveOut(size_t len);
void commitOut(size_t used);
// Appends and writes everything out, for output that must be seen at once.
void writeOut(const void *bytes, size_t len);
void writeLine(const std::string &line);
// Writes out what the buffer holds.
void flushOut();

using FilePointer = std::unique_ptr<FILE, int (*)(FILE *)>;

// fopen that throws IoError; a directory is refused as such.
FilePointer openFile(const std::string &path, const char *mode);

}  // namespace qel

#endif
