// dravik_test: the maintenance engineer's test shell for the console's
// hardware server. Commands come from the terminal, a script file ("-f") or
// a command text ("-s"); every message arriving on either connection is
// printed decoded. A scripted run ends once every request it wrote has been
// answered, also when its standard input has ended.
//
// Exit statuses: 0 after "quit" or "exit", a script run whose requests are
// all answered, or the end of standard input of an interactive run; 137
// when no hardware server was reached ("Socket Open failed.", also after a
// whole script ran) or the connection to it was lost; 255 when the "-f"
// script cannot be read (missing, a folder, unreadable) or is past its
// bounds (its size, a line's length), or a line of standard input is longer
// than a script's line may be.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "CommandInterpreter.h"
#include "CommandTable.h"
#include "InputSource.h"
#include "Settings.h"
#include "dravik_test.h"
#include "hs_constants.h"

namespace {

// The address the shell gives itself in its registrations' client object.
constexpr uint32_t CLIENT_ADDRESS = 0xDEADBEEF;
// Status of a run that lost the hardware server, or never reached it.
constexpr int LOST_STATUS = 137;
// Status of a script file that cannot be read or is past its bounds.
constexpr int NO_SCRIPT_STATUS = 255;

bool command_line_invocation = false;
int messages_outstanding = 0;

[[noreturn]] void finish(int status) {
  std::cout.flush();
  std::exit(status);
}

void lostIfUnwritable(const DravikTest& test) {
  if (test.commandConnectionLost()) {
    std::cout << "Server closed our socket" << std::endl;
    finish(LOST_STATUS);
  }
}

void runCommand(InputSource& in, DravikTest& test) {
  if (parseIstream(in, messages_outstanding, test) == CommandOutcome::END_PROGRAM) finish(0);
  lostIfUnwritable(test);
}

// Standard input is read as it comes, so only its line is bounded: a line
// past the bound (an input without newlines, such as /dev/zero) ends the
// shell as a script past its bounds does, instead of being gathered without
// end. The input hands out a line only once it holds it whole, so nothing of
// that line has run: a command line past the bound reads as the end of the
// input, an answer past it abandons the command that asked for it.
void endIfOverlong(const InputSource& in) {
  if (in.overlongLine() == 0) return;
  std::cout << "Could not read standard input: line " << in.overlongLine() << " is longer than "
            << InputSource::MAX_SCRIPT_LINE << " bytes" << std::endl;
  finish(NO_SCRIPT_STATUS);
}

[[noreturn]] void reachedEof() {
  std::cout << "Reached EOF." << std::endl;
  finish(0);
}

void serveOutcome(const DravikTest::PackageResult& r) {
  if (r.kind == DravikTest::PackageResult::CLOSED) {
    std::cout << "Server closed our socket" << std::endl;
    finish(LOST_STATUS);
  }
  if (r.kind == DravikTest::PackageResult::READ_ERROR) {
    std::cout << "Error on the socket - errno: " << r.error << std::endl;
    finish(LOST_STATUS);
  }
}

// Whether a command line waits in the input's buffer. The newline that
// ended the last line stays there for the interpreter and is no command of
// its own: waiting on it would stop the loop until the next line is typed.
bool waitingCommand(InputSource& terminal) {
  if (!terminal.hasBuffered()) return false;
  if (terminal.peek() != '\n') return true;
  terminal.get();
  bool more = terminal.hasBuffered();
  terminal.pushBack("\n");
  return more;
}

enum class ScriptRead { READ, UNUSABLE, TOO_LARGE, LINE_TOO_LONG };

// Reads the whole script file. A folder, or a file whose read fails, is as
// unusable as a missing one: a stream on it would read as an empty script.
// Reading stops at the first byte past a bound (a device without end, such
// as /dev/zero, a file grown too large, a line without its end); `line` is
// then the number of the line that is too long.
ScriptRead readScript(const std::string& name, std::string& text, size_t& line) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ScriptRead::UNUSABLE;
  struct stat st {};
  ScriptRead result =
      ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) ? ScriptRead::READ : ScriptRead::UNUSABLE;
  line = 1;
  size_t line_length = 0;
  char buf[4096];
  while (result == ScriptRead::READ) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = ScriptRead::UNUSABLE;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && result == ScriptRead::READ; ++i) {
      if (buf[i] == '\n') {
        ++line;
        line_length = 0;
      } else if (++line_length > InputSource::MAX_SCRIPT_LINE) {
        result = ScriptRead::LINE_TOO_LONG;
      }
    }
    text.append(buf, static_cast<size_t>(n));
    if (result == ScriptRead::READ && text.size() > InputSource::MAX_SCRIPT_BYTES) {
      result = ScriptRead::TOO_LARGE;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  // The input stream keeps its own buffer, so that the loop can see the
  // command lines a pipe or a paste delivered at once.
  std::ios::sync_with_stdio(false);
  DravikTest test("localhost", quorl::settings::hwsPort(), CLIENT_ADDRESS);
  buildCommandList();

  std::string destination_address = "localhost";
  bool socket_open = false;
  int socket_fd = -1;
  int socket_fd_vp = -1;

  auto connect = [&]() {
    test.setHostName(destination_address);
    socket_fd = test.openSocket();
    socket_fd_vp = test.openSocketForVportList();
    socket_open = true;
  };
  auto runScript = [&](InputSource& script) {
    command_line_invocation = true;
    if (!socket_open) connect();
    do {
      runCommand(script, test);
    } while (script.peek() != InputSource::END);
  };

  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) break;  // an option without its value
    if (arg == "-dest") {
      destination_address = argv[++i];
      std::cout << "Connecting to:" << destination_address << "\n";
    } else if (arg == "-f") {
      std::string name = argv[++i];
      std::string text;
      size_t line = 0;
      switch (readScript(name, text, line)) {
        case ScriptRead::READ:
          break;
        case ScriptRead::UNUSABLE:
          std::cout << "Could not open " << name << std::endl;
          return NO_SCRIPT_STATUS;
        case ScriptRead::TOO_LARGE:
          std::cout << "Could not run " << name << ": larger than " << InputSource::MAX_SCRIPT_BYTES
                    << " bytes" << std::endl;
          return NO_SCRIPT_STATUS;
        case ScriptRead::LINE_TOO_LONG:
          std::cout << "Could not run " << name << ": line " << line << " is longer than "
                    << InputSource::MAX_SCRIPT_LINE << " bytes" << std::endl;
          return NO_SCRIPT_STATUS;
      }
      InputSource script(text, std::cout);
      runScript(script);
      break;
    } else if (arg == "-s") {
      InputSource script(std::string(argv[++i]), std::cout);
      runScript(script);
      break;
    }
  }

  if (!socket_open) connect();
  if (socket_fd < 0 || socket_fd_vp < 0) {
    // Nothing a script "sent" reached a hardware server: no success.
    std::cout << "Socket Open failed." << std::endl;
    return LOST_STATUS;
  }

  InputSource terminal(std::cin, std::cout);
  if (::isatty(0)) setTerminalInput(&terminal);
  // A script run whose standard input ends (cron, "ssh -n", "< /dev/null")
  // stops reading it and still waits for its answers; only an interactive
  // run ends with its input.
  bool stdin_open = true;
  auto inputEnded = [&]() {
    if (!command_line_invocation) reachedEof();
    stdin_open = false;
  };

  for (;;) {
    if (command_line_invocation && messages_outstanding <= 0) finish(0);
    // Command lines already read into the stream's buffer run before the
    // descriptor is waited on: it stays silent while they wait there.
    bool buffered = stdin_open && waitingCommand(terminal);
    struct pollfd fds[3] = {
        {stdin_open ? 0 : -1, POLLIN, 0}, {socket_fd, POLLIN, 0}, {socket_fd_vp, POLLIN, 0}};
    int ready = ::poll(fds, 3, buffered ? 0 : -1);
    if (ready < 0) continue;  // interrupted
    if (buffered || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      // The newline that ended the last line is no command: look past it,
      // since a terminal reports its end only once.
      int next = terminal.peek();
      if (next == '\n') {
        terminal.get();
        next = terminal.peek();
        terminal.pushBack("\n");
      }
      if (next == InputSource::END) {
        endIfOverlong(terminal);
        inputEnded();
      } else {
        runCommand(terminal, test);
        endIfOverlong(terminal);
        if (terminal.ended()) inputEnded();
      }
    }
    if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      DravikTest::PackageResult r = test.packageMessages();
      serveOutcome(r);
      for (int n = 0; n < r.count; ++n) {
        // Events were never asked for, so they leave the count alone.
        if (test.peekResponse().hsGetHeader().major != HS_ASYNC) --messages_outstanding;
        messages_outstanding += test.parseResponse();
        lostIfUnwritable(test);
      }
      std::cout.flush();
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      DravikTest::PackageResult r = test.packageMessagesForVportList();
      serveOutcome(r);
      for (int n = 0; n < r.count; ++n) test.parseResponseForVportList();
      std::cout.flush();
    }
  }
}
