// The network VPD report on a large database: 200 switch chassis in 100
// frames, every chassis with 15 cabled risers. The report reopens the three
// database files for every location code it builds (twice per riser), so the
// run is set next to a plain program that reads the three files once. Both
// are timed by wall clock and their file opens counted with strace -c, in
// one run of this program.
//
//   kandrel_bench            the comparison
//   kandrel_bench --plain D  (internal) reads D's three files once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs argv[0] in a child process and waits for it. The path must be complete because execv does
// not search PATH. An empty out leaves the child on this program's stdout. The result is the exit
// code, 126 if out cannot be opened, 127 if the exec fails, or -1 if a signal ended the child.
int runProgram(const std::vector<std::string>& argv, const std::string& out,
               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Set after the fork, so the variables reach the child alone and this process keeps its own
    // environment.
    for (const auto& kv : env) ::setenv(kv.first.c_str(), kv.second.c_str(), 1);
    if (!out.empty() && std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The time spans fork, exec and wait, so both sides of the comparison carry the cost of starting a
// process.
double timedMs(const std::vector<std::string>& argv, const std::string& out,
               const std::vector<std::pair<std::string, std::string>>& env, int* status) {
  auto begin = std::chrono::steady_clock::now();
  *status = runProgram(argv, out, env);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
      .count();
}

// The number of open and openat calls strace counted.
long opensUnderStrace(const std::vector<std::string>& argv, const std::string& dir,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  std::string summary = dir + "/strace.summary";
  // The summary goes to its own file with -o, apart from the traced program's output.
  // --seccomp-bpf stops the program just for the traced calls and needs -f.
  std::vector<std::string> traced = {"/usr/bin/strace",   "-f", "--seccomp-bpf", "-c", "-e",
                                     "trace=open,openat", "-o", summary};
  traced.insert(traced.end(), argv.begin(), argv.end());
  // strace passes on the exit code of the program it ran, so a failure of either one gives -1.
  if (runProgram(traced, dir + "/traced.out", env) != 0) return -1;
  std::ifstream in(summary);
  std::string line;
  long opens = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word) w.push_back(word);
    // A row holds % time, seconds, usecs/call, calls, errors and the name, but errors is blank
    // when there were none. The name is therefore taken from the end and the calls from index 3:
    // "50.00 0.000100 2 40 openat" has five words and adds 40, as it would with an error count
    // before the name.
    if (w.size() >= 5 && (w.back() == "openat" || w.back() == "open")) {
      opens += std::atol(w[3].c_str());
    }
  }
  return opens;
}

// Reads fixed-size records. A short tail fails the read and is not counted.
int plainRead(const std::string& dataDir) {
  const std::pair<const char*, size_t> tables[] = {
      {"chassis_vpd.db", 2584}, {"bpa_vpd.db", 1716}, {"sma_vpd.db", 172}};
  size_t records = 0;
  for (const auto& t : tables) {
    std::ifstream in(dataDir + "/" + t.first, std::ios::binary);
    std::vector<char> rec(t.second);
    while (in.read(rec.data(), static_cast<std::streamsize>(rec.size()))) ++records;
  }
  std::printf("%zu records\n", records);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--plain") == 0) return plainRead(argv[2]);

  // mkdtemp writes the final name into this array, so it must be writable and is copied to root
  // afterwards.
  char tmpl[] = "/tmp/quorl-kandrel-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string root = tmpl;
  const std::string data = root + "/opt/qwt/data";
  fs::create_directories(root + "/opt/qwt/bin");
  fs::create_directories(data);
  if (runProgram({"/usr/bin/python3",
                  std::string(QUORL_SOURCE_DIR) + "/tests/tools/kandrel_vpd_fixture.py", data,
                  "--generate", "200", "100"},
                 "") != 0) {
    std::fprintf(stderr, "fixture writer failed\n");
    return 1;
  }
  fs::create_symlink(KANDREL_PROGRAM, root + "/opt/qwt/bin/kandrel");
  const std::vector<std::pair<std::string, std::string>> env = {{"QUORL_ROOT", root}};
  const std::vector<std::string> report = {KANDREL_PROGRAM, "-y", "netvpd", "-n", "1"};
  // The link is resolved here because under strace /proc/self/exe would name strace itself.
  const std::vector<std::string> plain = {fs::read_symlink("/proc/self/exe").string(), "--plain",
                                          data};

  int status = 0;
  // Both wall times are taken before any tracing, which would slow the runs.
  double reportMs = timedMs(report, root + "/report.txt", env, &status);
  if (status != 0) {
    std::fprintf(stderr, "kandrel -y netvpd -n 1 ended with %d\n", status);
    return 1;
  }
  double plainMs = timedMs(plain, root + "/plain.txt", env, &status);
  long reportOpens = opensUnderStrace(report, root, env);
  long plainOpens = opensUnderStrace(plain, root, env);

  // Counts the timed run's output; the traced run writes to traced.out.
  std::ifstream lines(root + "/report.txt");
  long reportLines = 0;
  for (std::string l; std::getline(lines, l);) ++reportLines;

  std::printf("network VPD report, 200 chassis in 100 frames (%ld lines)\n", reportLines);
  std::printf("%-34s %10s %10s\n", "", "wall ms", "opens");
  std::printf("%-34s %10.1f %10ld\n", "kandrel -y netvpd -n 1", reportMs, reportOpens);
  std::printf("%-34s %10.1f %10ld\n", "one pass over the three files", plainMs, plainOpens);
  // A failed trace gives -1 opens, and the ratio is then left out.
  if (plainMs > 0 && plainOpens > 0) {
    std::printf("ratio: %.1fx the wall time, %.1fx the opens\n", reportMs / plainMs,
                static_cast<double>(reportOpens) / static_cast<double>(plainOpens));
  }
  fs::remove_all(root);
  return 0;
}
