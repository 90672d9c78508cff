// The five argument readers of the test shell's commands. Each takes its
// value from what is left of the command's line; only when the line has run
// out does it print the command's prompt (with its suffix) and read the
// following lines. A malformed entry is rejected: the rest of its line is
// dropped and the prompt is printed again.
//
// A reader that meets the end of its input before a valid entry returns no
// value (std::nullopt) at once; it never waits for input that cannot come.
// Only the entry itself is consumed: the white space after it stays.
// Numbers are unsigned 64-bit; hexadecimal entries may carry a "0x" prefix.
#ifndef DRAVIK_ARGUMENT_READERS_H
#define DRAVIK_ARGUMENT_READERS_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "InputSource.h"

std::optional<std::string> getStringInput(InputSource& in_stream, const std::string& prompt);
std::optional<bool> getBoolInput(InputSource& in_stream, const std::string& prompt);
std::optional<uint64_t> getHexInput(InputSource& in_stream, const std::string& prompt);
std::optional<uint64_t> getDecInput(InputSource& in_stream, const std::string& prompt);
// Hexadecimal numbers up to the end of the line, the low 8 bits of each
// stored in `buffer` (capacity bytes); the number stored (at least 1). A
// line with more values than the buffer holds is rejected like a malformed
// one.
std::optional<int> getHexByteArrayInput(InputSource& in_stream, const std::string& prompt,
                                        uint8_t* buffer, size_t capacity);

// The socket stress command: 35 connections of their own to the hardware
// server on this host ("localhost", the port of the settings), one request
// each by pass number modulo 4 (local BPA query, local CSP query, broken
// begin marker, BPA no-operation to vport 0), then all closed. Nothing is
// read back. Only ever aimed at the own host.
void socketAttack();

#endif
