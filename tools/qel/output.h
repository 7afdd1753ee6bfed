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

// Every write to standard output is checked, so that a full disk or a closed
// pipe ends the command with status 1 instead of passing unnoticed; both
// throw IoError.
void writeOut(const void *bytes, size_t len);
void writeLine(const std::string &line);

using FilePointer = std::unique_ptr<FILE, int (*)(FILE *)>;

// fopen that throws IoError.
FilePointer openFile(const std::string &path, const char *mode);

}  // namespace qel

#endif
