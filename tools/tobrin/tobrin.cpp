// tobrin: the command-line front end of the LED command library. It reads one
// LED command and its parameters, checks that they fit the command, makes
// exactly one library call and ends with the library's result.
//
// Exit codes: the library's result after a call; 2 with too few arguments;
// 255 after -h, an unknown option, a bad value, parameters that do not fit the
// command, no command at all, or a library that could not be started.
#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <new>
#include <string>

#include "LedCmd.h"

namespace {

constexpr int FAILURE = -1;
// The failure code of a library object that cannot be created.
constexpr int NO_LED_OBJECT = 2345;
constexpr int MAX_CAGE = 37;

enum Need { ABSENT, GIVEN };

struct Command {
  const char* name;
  Need state;
  Need ring;
  Need loc;
  const char* mismatch;
};

const char* const kNoParameters = "Ring, State, and/or Location Code do not go with this command";
const char* const kOrNotSpecified =
    "Ring, State, and/or Location Code do not go with this command or not specified";

const Command kCommands[] = {
    {"IsSystemAttentionSupported", ABSENT, ABSENT, ABSENT, kNoParameters},
    {"GetSystemAttentionList", ABSENT, ABSENT, ABSENT, kNoParameters},
    {"SetSystemAttentionState", GIVEN, ABSENT, ABSENT, kOrNotSpecified},
    {"GetSystemAttentionState", ABSENT, ABSENT, ABSENT, kNoParameters},
    {"IsIdentifySupported", ABSENT, ABSENT, ABSENT, kNoParameters},
    {"GetIdentifyList", ABSENT, GIVEN, ABSENT, kOrNotSpecified},
    {"SetIdentifyState", GIVEN, ABSENT, GIVEN, kOrNotSpecified},
    {"GetIdentifyState", ABSENT, ABSENT, GIVEN, kOrNotSpecified},
};

void usage() {
  static const char* const kLines[] = {
      "",
      "tobrin will be used to call the LED commands",
      "",
      "tobrin -C <led command name>",
      "\t-p <port number>\n\t-c <cage number>\n\t-t <marlets or bosquin>\n\toptional flags {\n"
      "\t\t-S <state>\n\t\t-R <ring select>\n\t\t-L <location code> }\n",
      "Possible Values",
      "-C <led command name>",
      "\tIsSystemAttentionSupported\n\tGetSystemAttentionList\n\tSetSystemAttentionState\n"
      "\tGetSystemAttentionState\n\tIsIdentifySupported\n\tGetIdentifyList\n\tSetIdentifyState\n"
      "\tGetIdentifyState\n",
      "-S <state>",
      "\t0==off; 1==on\n",
      "-R <ring select>\n",
      "\t1,2,3, or 4\n",
      "-L <location code>",
      "\tThe U<MTMS> portion of the location code is omitted on inputs and outputs to this "
      "command.",
      "-h   usage info ",
      "",
      "Output format:",
      "output is separated by a colon",
      "<return code>:<return data from DCA>",
      "",
      "Return codes:",
      "\t-1 == failure in command\n",
  };
  for (const char* line : kLines) std::cout << line << "\n";
}

// A refused value or an unfitting command: the message, the usage text, -1.
[[noreturn]] void refuse(const char* message) {
  if (message != nullptr) std::cout << message << "\n";
  usage();
  std::cout.flush();
  std::exit(FAILURE & 0xFF);
}

bool startsWith(const char* value, const char* word) {
  return std::strncmp(value, word, std::strlen(word)) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to 8 hexadecimal digits from the start of the value.
unsigned long hexPort(const char* value) {
  unsigned long v = 0;
  for (int i = 0; i < 8 && hexDigit(value[i]) >= 0; ++i) {
    v = v * 16 + static_cast<unsigned long>(hexDigit(value[i]));
  }
  return v;
}

int decimal(const char* value) {
  long v = std::strtol(value, nullptr, 10);
  if (v > 0x7FFFFFFFL) return 0x7FFFFFFF;
  if (v < -0x7FFFFFFFL) return -0x7FFFFFFF;
  return static_cast<int>(v);
}

// What the command line asks for; each field keeps its initial value unless
// its option is given.
struct Options {
  int command = -1;  // a row of kCommands
  unsigned long port = 0;
  int cage = -1;
  int state = -1;
  int ring = -1;
  bool type = false;  // true: marlets, false: bosquin
  std::string loc_code[LedCmd::LOC_ENTRIES];
  Options() { loc_code[0] = "%"; }
};

// The library object comes first; without it no command can run. Null (the
// failure said on the error output) when it could not be started.
std::unique_ptr<LedCmd> startLibrary() {
  std::unique_ptr<LedCmd> led;
  int failure = NO_LED_OBJECT;
  try {
    led.reset(new LedCmd());
  } catch (const std::bad_alloc&) {
    failure = NO_LED_OBJECT;
  } catch (int code) {
    failure = code;
  } catch (...) {
    failure = NO_LED_OBJECT;
  }
  if (!led) {
    std::fprintf(stderr, "tobrin: the LED command library could not be started: code %d\n",
                 failure);
  }
  return led;
}

// Reads the options in order; the first bad value, -h or unknown option ends
// the run (refuse).
Options readOptions(int argc, char** argv) {
  Options o;
  int c;
  while ((c = getopt(argc, argv, "C:p:c:S:R:L:t:h")) != -1) {
    switch (c) {
      case 'C': {
        int found = -1;
        for (int i = 0; i < static_cast<int>(sizeof kCommands / sizeof kCommands[0]); ++i) {
          if (startsWith(optarg, kCommands[i].name)) {
            found = i;
            break;
          }
        }
        if (found < 0) refuse("Invalid Command, please try again with a supported LED command");
        o.command = found;
        break;
      }
      case 'p':
        o.port = hexPort(optarg);
        std::cout << "PORT WAS = " << o.port << "\n";
        if (o.port == 0) refuse("No port specified, please provide a port next time");
        break;
      case 'c':
        o.cage = decimal(optarg);
        if (o.cage < 0) {
          refuse("Negative cage number, please try again with a supported LED command");
        }
        if (o.cage > MAX_CAGE) refuse("Cage number given excceds the max allowed");
        break;
      case 'S':
        if (startsWith(optarg, "on")) {
          o.state = 1;
        } else if (startsWith(optarg, "off")) {
          o.state = 0;
        } else {
          refuse("state specified but invalid type");
        }
        break;
      case 'R':
        o.ring = decimal(optarg);
        break;
      case 'L': {
        size_t len = std::strlen(optarg);
        for (int i = 0; i < LedCmd::LOC_ENTRIES; ++i) {
          o.loc_code[i] =
              static_cast<size_t>(i) < len ? std::string(1, optarg[i]) : std::string(1, '\0');
        }
        break;
      }
      case 't':
        if (startsWith(optarg, "marlets")) {
          o.type = true;
        } else if (startsWith(optarg, "bosquin")) {
          o.type = false;
        } else {
          refuse("Invalid system type specified");
        }
        break;
      default:  // -h, or an option getopt has already reported
        refuse(nullptr);
    }
  }
  return o;
}

// The command's row: a state or ring counts as given once it is no longer
// -1, a location code once its first entry is no longer "%"; each must be
// given exactly when the row needs it, or the run ends with the row's
// message (refuse).
void checkParameters(const Options& o) {
  const Command& cmd = kCommands[o.command];
  auto fits = [](Need need, bool given) { return (need == GIVEN) == given; };
  if (!fits(cmd.state, o.state != -1) || !fits(cmd.ring, o.ring != -1) ||
      !fits(cmd.loc, o.loc_code[0] != "%")) {
    refuse(cmd.mismatch);
  }
}

// The row's one library call (the library takes the location code as
// writable entries); its result.
int callLibrary(LedCmd& led, Options& o) {
  switch (o.command) {
    case 0:
      return led.IsSystemAttentionSupported(o.port, o.cage, o.type);
    case 1:
      return led.GetSystemAttentionList(o.port, o.cage, o.type);
    case 2:
      return led.SetSystemAttentionState(o.port, o.cage, o.state, o.type);
    case 3:
      return led.GetSystemAttentionState(o.port, o.cage, o.type);
    case 4:
      return led.IsIdentifySupported(o.port, o.cage, o.type);
    case 5:
      return led.GetIdentifyList(o.port, o.cage, o.ring, o.type);
    case 6:
      return led.SetIdentifyState(o.port, o.cage, o.loc_code, o.state, o.type);
    case 7:
      return led.GetIdentifyState(o.port, o.cage, o.loc_code, o.type);
  }
  return FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<LedCmd> led = startLibrary();
  if (!led) return FAILURE & 0xFF;
  if (argc < 3) return 2;
  Options options = readOptions(argc, argv);
  // Without a command nothing can be done: that is a failure, not success.
  if (options.command < 0) refuse(nullptr);
  checkParameters(options);
  const int prc = callLibrary(*led, options);
  std::cout.flush();
  return prc & 0xFF;
}
