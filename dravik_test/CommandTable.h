// The test shell's command language: the table of every name the shell
// knows (full names, abbreviations, help topics, quit and exit), the rule
// that decides whether a typed line selects a name, and the help texts.
#ifndef DRAVIK_COMMAND_TABLE_H
#define DRAVIK_COMMAND_TABLE_H

#include <iosfwd>
#include <string>
#include <vector>

#include "InputSource.h"

// Every name, sorted in byte order; filled by buildCommandList.
extern std::vector<std::string> command_list;

// Fills command_list (once; a second call leaves it as it is).
void buildCommandList();

// True only when `check_string` is the longest entry of the table that
// `command_string` begins with. Then what follows it on the line is given
// back to the input, so that the command's readers take it first.
bool commandCheck(InputSource& in_stream, const std::string& command_string,
                  const std::string& check_string);

void displayHelp(std::ostream& out);
void displayQueryHelp(std::ostream& out);
void displayBpaHelp(std::ostream& out);
void displayCecHelp(std::ostream& out);
void displayFspCommandHelp(std::ostream& out);
void displayFspConnectionHelp(std::ostream& out);
void displayRegistersHelp(std::ostream& out);
void displayVSerialConnectionsHelp(std::ostream& out);
void displayMiscHelp(std::ostream& out);
void displayAllHelp(std::ostream& out);
void displayTips(std::ostream& out);

#endif
