// Kandrel: the XML files of the network VPD report. The report of each
// network goes into a temporary text file in the working directory, the
// console's converter turns that into the XML file, and the temporary file is
// removed. Every stage is started directly and waited for; the success line
// is printed only when each stage succeeded.
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Kandrel.h"
#include "Settings.h"
#include "Spawn.h"
#include "VpdConstants.h"

namespace {

struct Stage {
  std::string program;
  std::vector<std::string> argv;
  const char* output;  // file in the working directory
  bool append;
};

// Runs one stage with its standard output on `output`; true when it exited 0.
bool runStage(const Stage& stage) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (stage.append ? O_APPEND : O_TRUNC);
  int fd = ::open(stage.output, flags, 0644);
  if (fd < 0) return false;
  pid_t child = spawn::start(stage.program, stage.argv, fd);
  ::close(fd);
  return child > 0 && spawn::waitSuccess(child);
}

}  // namespace

void Kandrel::xmlGeneration() {
  out_.flush();
  std::cout.flush();
  const std::string kandrel = quorl::settings::path(quorl::settings::KANDREL_PROGRAM);
  const std::string converter = quorl::settings::path(quorl::settings::VPD2XML_SCRIPT);
  const char* temp = vpdconst::XML_TEMP_FILE;

  std::vector<Stage> stages;
  std::string success;
  std::string xmlFile;
  if (opt.xml == XML_CLUSTER) {
    xmlFile = vpdconst::XML_CLUSTER_FILE;
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", "1"}, temp, false});
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", "2"}, temp, true});
    stages.push_back({converter, {converter, "-i", temp, "-g", "c"}, nullptr, false});
    success = std::string("XML file generated successfully as ") + vpdconst::XML_CLUSTER_FILE;
  } else if (opt.network >= 0 && opt.network <= 2) {
    const std::string n = std::to_string(opt.network);
    xmlFile = std::string(vpdconst::XML_NETWORK_FILE_STEM) + n + ".xml";
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", n}, temp, false});
    stages.push_back({converter, {converter, "-i", temp, "-g", "n", "-n", n}, nullptr, false});
    // The "(#)" is printed as it stands.
    success = std::string("XML file generated successfully as ") + vpdconst::XML_NETWORK_FILE_STEM +
              "(#).xml";
  }
  if (stages.empty()) {
    // -x network without a network of 0, 1 or 2: no files to make.
    out_ << "XML generation failed\n";
    finish(4);
  }
  stages.back().output = xmlFile.c_str();

  bool ok = true;
  for (const Stage& s : stages) {
    if (!runStage(s)) {
      ok = false;
      break;
    }
  }
  ::unlink(temp);
  if (!ok) {
    out_ << "XML generation failed\n";
    finish(4);
  }
  out_ << success << "\n";
  finish(0);
}
