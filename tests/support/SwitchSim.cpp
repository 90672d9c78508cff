// SwitchSim: launcher and controller of simulated switches for tests.
#include "SwitchSim.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "SanitizerReports.h"
#include "Settings.h"

namespace quorl {
namespace test {

namespace fs = std::filesystem;

namespace {

// Runs one agent process per simulated switch, sends it commands over TCP and reads back the PDU
// log it writes. A generated fabric passes from startGeneratedFabric to startFabric, which makes
// the fixtures and calls startSwitch for each listed switch; launch then starts the process and
// waits until it answers. switches_ holds the records and agents_ the processes, matched by
// address, and a pid of -1 marks a switch as stopped. All agents share the two ports chosen in the
// constructor, so only the address tells them apart.
const char* kAgentBinary = QUORL_BINARY_DIR "/standins/switch_sim/switch_sim";
const char* kGenerator = QUORL_SOURCE_DIR "/standins/switch_sim/gen_switch_mibs.py";
const char* kFabricGenerator = QUORL_SOURCE_DIR "/standins/fabric/gen_fabric.py";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void setError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Runs a program to its end (at most two minutes) with stdout and stderr in
// fresh files; its exit code, or -1.
int runToEnd(const std::vector<std::string>& args,
             const std::vector<std::pair<std::string, std::string>>& env,
             const std::string& outPath, const std::string& errPath) {
  // Emptied first, so the text of an earlier run cannot be taken for this one's.
  std::ofstream(outPath, std::ios::trunc);
  std::ofstream(errPath, std::ios::trunc);
  ChildProcess child;
  if (args.empty() || !child.start(args[0], std::vector<std::string>(args.begin() + 1, args.end()),
                                   env, outPath, errPath)) {
    return -1;
  }
  if (!child.waitExit(120000)) {
    child.kill();
    return -1;
  }
  // A program ended by a signal gives -1 too, so a crash never passes for an exit code of 0.
  return child.termSignal() == 0 ? child.exitCode() : -1;
}

// Empty fields are kept, because pdus() goes by position: "a\t\tb" gives "a", "" and "b", and an
// empty line gives one empty field.
std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Cuts at the first '=', so the value may hold more of them: "x=a=b" gives "a=b". Without one the
// result is empty.
std::string afterEquals(const std::string& field) {
  size_t eq = field.find('=');
  return eq == std::string::npos ? "" : field.substr(eq + 1);
}

// Text that does not start with a number, or one too large for the type, gives 0; trailing text is
// ignored, so "12ms" gives 12.
int64_t toInt(const std::string& s) {
  try {
    return std::stoll(s);
  } catch (...) {
    return 0;
  }
}

}  // namespace

// Keeps a reference to the root, which must therefore outlive this object. setEnv also reloads the
// settings, so this process sees the new port as well as the programs it starts.
SwitchSim::SwitchSim(const TestRoot& root) : root_(root), dir_(root.dir() + "/switch_sim") {
  fs::create_directories(dir_);
  fs::create_directories(dir_ + "/snmpconf");
  port_ = freeUdpPort();
  controlPort_ = freeTcpPort();
  setEnv("QUORL_PORT_SNMP", std::to_string(port_).c_str());
}

SwitchSim::~SwitchSim() {
  stopAll();
  setEnv("QUORL_PORT_SNMP", nullptr);
}

// Only stores the names; the file the agents are pointed at is written by the next startSwitch,
// while toolTrap uses the read community at once.
void SwitchSim::setCommunities(const std::string& read, const std::string& write) {
  read_ = read;
  write_ = write;
}

bool SwitchSim::writeCommunityFile() {
  root_.writeFile(settings::SNMP_COMMUNITY_FILE,
                  "# communities of the simulated switches\nREAD_COMMUNITY " + read_ +
                      "\nWRITE_COMMUNITY " + write_ + "\n");
  return true;
}

bool SwitchSim::startFabric(const std::string& descriptionPath, std::string* error) {
  const std::string out = dir_ + "/fixtures";
  if (runToEnd({"python3", kGenerator, descriptionPath, out}, {}, dir_ + "/gen.out",
               dir_ + "/gen.err") != 0) {
    setError(error, "fixture generator failed: " + readAll(dir_ + "/gen.err"));
    return false;
  }
  std::istringstream list(readAll(out + "/switches.list"));
  std::string line;
  while (std::getline(list, line)) {
    std::istringstream in(line);
    std::string ip, name, file;
    int master = 0;
    // A line without all four fields, a blank one for instance, is skipped.
    if (!(in >> ip >> name >> file >> master)) continue;
    // Switches started before the failing one keep running until stopAll or the destructor.
    if (!startSwitch(ip, out + "/" + file, name, error)) return false;
    // startSwitch appends its record and leaves it there on success, so back() is the switch just
    // started.
    switches_.back().master = master != 0;
  }
  if (switches_.empty()) {
    setError(error, "the description holds no switch");
    return false;
  }
  return true;
}

bool SwitchSim::startSwitch(const std::string& ip, const std::string& fixture,
                            const std::string& name, std::string* error) {
  // The address is the key of agents_, so a second switch on it would replace the first one's
  // process.
  if (find(ip) != nullptr) {
    setError(error, "a switch already runs on " + ip);
    return false;
  }
  // Must come before launch, which hands the agent the path of this file.
  writeCommunityFile();
  Switch sw;
  sw.ip = ip;
  sw.name = name.empty() ? ip : name;
  sw.fixture = fixture;
  sw.log = dir_ + "/" + ip + ".pdu.log";
  switches_.push_back(sw);
  // launch gets the stored record, not the local copy, because it sets the pid there. On failure
  // the record is dropped, so the same address can be tried again.
  if (!launch(switches_.back(), error)) {
    switches_.pop_back();
    return false;
  }
  return true;
}

bool SwitchSim::launch(Switch& sw, std::string* error) {
  // 0 means that setTrapPort was not called.
  const uint16_t trapPort = trapPort_ != 0 ? trapPort_ : settings::trapPort();
  const std::string base = dir_ + "/" + sw.ip;
  const std::vector<std::pair<std::string, std::string>> options = {
      {"--address", sw.ip},
      {"--port", std::to_string(port_)},
      {"--control-port", std::to_string(controlPort_)},
      {"--trap-port", std::to_string(trapPort)},
      {"--fixture", sw.fixture},
      {"--log", sw.log},
      {"--state-dir", base + ".state"},
      {"--communities", root_.path(settings::SNMP_COMMUNITY_FILE)},
      {"--name", sw.name}};
  std::vector<std::string> args;
  for (const auto& [option, value] : options) {
    args.push_back(option);
    args.push_back(value);
  }
  // The sanitizer's leak report at exit would only be noise from the
  // library; the options the test run was given stay.
  auto& child = agents_[sw.ip];
  child = std::make_unique<ChildProcess>();
  // Cleared on each launch, so an error message quotes this run alone. The PDU log is another file
  // and is not touched here.
  std::ofstream(base + ".log", std::ios::trunc);
  if (!child->start(kAgentBinary, args,
                    {{"ASAN_OPTIONS", sanitizerOptionsWith("ASAN_OPTIONS", "detect_leaks=0")}},
                    base + ".log")) {
    setError(error, "fork failed");
    return false;
  }
  sw.pid = child->pid();
  // Counts only the sleeps: 10000 / 20 makes up to 500 tries, and the time spent in the pings
  // comes on top.
  for (int waited = 0; waited < 10000; waited += 20) {
    // Checked before the ping, so an agent that ended at once is reported with its output instead
    // of being waited for.
    if (!child->running()) {
      sw.pid = -1;
      setError(error, "switch_sim " + sw.ip + " ended: " + readAll(base + ".log"));
      return false;
    }
    // Until the agent listens, control returns "", which does not match and leads to another try.
    if (control(sw.ip, "ping").compare(0, 2, "OK") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  setError(error, "switch_sim " + sw.ip + " did not come up");
  // Works because the pid was set above: stop passes over records whose pid is negative.
  stop(sw.ip);
  return false;
}

// False for an unknown address and for a switch that is already stopped. The record stays in
// switches_, so its log can still be read and restart can find it.
bool SwitchSim::stop(const std::string& ip) {
  for (Switch& sw : switches_) {
    if (sw.ip != ip || sw.pid < 0) continue;
    auto it = agents_.find(ip);
    if (it != agents_.end() && it->second) {
      it->second->signal(SIGTERM);
      // The agent has five seconds to end after SIGTERM before it is killed.
      if (!it->second->waitExit(5000)) it->second->kill();
    }
    sw.pid = -1;
    return true;
  }
  return false;
}

bool SwitchSim::restart(const std::string& ip, std::string* error) {
  for (Switch& sw : switches_) {
    if (sw.ip != ip) continue;
    if (sw.pid >= 0) stop(ip);
    // Unlike in startSwitch, a failed launch leaves the record in place with pid -1, so restart
    // can be called again.
    return launch(sw, error);
  }
  setError(error, "no switch on " + ip);
  return false;
}

void SwitchSim::stopAll() {
  for (Switch& sw : switches_) stop(sw.ip);
}

std::string SwitchSim::control(const std::string& ip, const std::string& command) const {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  // Each send or receive waits at most ten seconds, so a hung agent cannot block the test for
  // good.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(controlPort_);
  if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "";
  }
  std::string line = command + "\n";
  // A partly sent command counts as a failure, since the agent would lack the closing newline.
  if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    ::close(fd);
    return "";
  }
  std::string answer;
  // Read byte by byte up to the newline. A closed connection or a time-out also ends the loop, and
  // what came so far is returned.
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') answer += c;
  ::close(fd);
  return answer;
}

std::vector<SwitchSim::Pdu> SwitchSim::pdus(const std::string& ip) const {
  std::vector<Pdu> result;
  const Switch* sw = find(ip);
  if (sw == nullptr) return result;
  // The agent answers a PDU first and logs it after, on the thread that also
  // serves the control channel: once it has answered a ping, the log holds
  // every PDU answered before.
  if (sw->pid != -1) control(ip, "ping");
  std::istringstream in(readAll(sw->log));
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f = splitTabs(line);
    // The first eight fields are the header and the variables start at index 8, so a shorter line,
    // such as one cut off in writing, is passed over.
    if (f.size() < 8) continue;
    Pdu p;
    p.millis = toInt(f[0]);
    p.command = f[1];
    p.community = afterEquals(f[2]);
    p.requestId = toInt(afterEquals(f[3]));
    p.nonRepeaters = toInt(afterEquals(f[4]));
    p.maxRepetitions = toInt(afterEquals(f[5]));
    p.outcome = afterEquals(f[6]);
    for (size_t i = 8; i < f.size(); ++i) {
      Var v;
      // Splits at the first two spaces only, so a value may contain spaces: ".1.3 STRING a b"
      // gives type "STRING" and value "a b". With no space the whole field is the OID.
      size_t a = f[i].find(' ');
      v.oid = f[i].substr(0, a);
      if (a != std::string::npos) {
        size_t b = f[i].find(' ', a + 1);
        v.type = f[i].substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
        if (b != std::string::npos) v.value = f[i].substr(b + 1);
      }
      p.vars.push_back(v);
    }
    result.push_back(p);
  }
  return result;
}

// The pointer leads into switches_, so a later startSwitch may invalidate it.
const SwitchSim::Switch* SwitchSim::find(const std::string& ip) const {
  for (const Switch& sw : switches_) {
    if (sw.ip == ip) return &sw;
  }
  return nullptr;
}

// Only startFabric sets the master flag; switches started singly through startSwitch are not found
// here.
std::string SwitchSim::masterIp() const {
  for (const Switch& sw : switches_) {
    if (sw.master) return sw.ip;
  }
  return "";
}

int SwitchSim::toolTrap(const std::string& fromIp, const std::string& toIp, uint16_t toPort,
                        const std::vector<std::string>& trapArgs, std::string* err) const {
  std::vector<std::string> args = {"snmptrap",
                                   "-v2c",
                                   "-c",
                                   read_,
                                   "--clientaddr=" + fromIp,
                                   toIp + ":" + std::to_string(toPort)};
  args.insert(args.end(), trapArgs.begin(), trapArgs.end());
  std::string out;
  return runTool(args, &out, err);
}

std::string SwitchSim::peer(const std::string& ip) const {
  return ip + ":" + std::to_string(port_);
}

bool SwitchSim::startGeneratedFabric(int switches, int cecs, std::string* error,
                                     const std::vector<std::string>& generator_options) {
  std::string out, err;
  std::vector<std::string> args = {
      "python3", kFabricGenerator,     "--switches", std::to_string(switches),
      "--cecs",  std::to_string(cecs), "-o",         fabricPath()};
  args.insert(args.end(), generator_options.begin(), generator_options.end());
  int rc = runTool(args, &out, &err);
  // rc is -1 when the generator could not be started, ran past two minutes or died from a signal.
  if (rc != 0) {
    if (error != nullptr) *error = "fabric generator exited " + std::to_string(rc) + ": " + err;
    return false;
  }
  return startFabric(fabricPath(), error);
}

int SwitchSim::runTool(const std::vector<std::string>& args, std::string* out,
                       std::string* err) const {
  // Every call reuses these two files, so the output is copied into the caller's strings before
  // returning.
  const std::string outPath = dir_ + "/tool.out";
  const std::string errPath = dir_ + "/tool.err";
  const int rc = runToEnd(args,
                          {{"SNMPCONFPATH", dir_ + "/snmpconf"},
                           {"MIBDIRS", dir_ + "/snmpconf"},
                           {"MIBS", ""},
                           {"SNMP_PERSISTENT_DIR", dir_ + "/tool-state"}},
                          outPath, errPath);
  if (out != nullptr) *out = readAll(outPath);
  if (err != nullptr) *err = readAll(errPath);
  return rc;
}

}  // namespace test
}  // namespace quorl
