// The test shell's command interpreter: one command line per call, read
// from the shared input, matched against the command table, its arguments
// asked for, checked and narrowed, and the client object's operation called.
#ifndef DRAVIK_COMMAND_INTERPRETER_H
#define DRAVIK_COMMAND_INTERPRETER_H

#include <cstdint>

#include "InputSource.h"

class DravikTest;

// The values that device commands and registrations read when they send.
struct ShellSettings {
  uint32_t vport = 8;
  uint32_t ip_address = 0x01010101;
  uint64_t start_time = 0x0000000100000001ULL;
  uint32_t reg_mask = 0x1F;
};

// The process's settings (tests put the defaults back between cases).
ShellSettings& shellSettings();

// What the caller does after one command line.
enum class CommandOutcome { CONTINUE, END_PROGRAM };

// Reads and runs one command line. `messages_outstanding` grows by every
// request written whole on the command connection. "quit" and "exit" give
// END_PROGRAM; everything else prints ">" afterwards.
CommandOutcome parseIstream(InputSource& in_stream, int& messages_outstanding, DravikTest& test);

// Names the input that is the operator's terminal, so that password entries
// on it are read without echo (nullptr: none).
void setTerminalInput(InputSource* terminal);

#endif
