// Kandrel: the XML files of the network VPD report. The report of each
// network goes into a temporary text file in the working directory, the
// console's converter turns that into the XML file, and the temporary file is
// removed. Every stage is started directly and waited for. A report that ran
// but found nothing (an empty network) leaves the others to the converter;
// the success line is printed only when some report found something and the
// converter succeeded.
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
  bool report;  // a network report of this program, not the converter
};

// Runs one stage with its standard output on `output`; its exit status, or
// -1 when it could not be started or ended by a signal.
int runStage(const Stage& stage) {
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (stage.append ? O_APPEND : O_TRUNC);
  int fd = ::open(stage.output, flags, 0644);
  if (fd < 0) return -1;
  pid_t child = spawn::start(stage.program, stage.argv, fd);
  ::close(fd);
  return child > 0 ? spawn::waitStatus(child) : -1;
}

// The report's own statuses: 0 found, 1 nothing printed, 2 nothing selected.
// The last two mean it ran and its network is empty; anything else (the
// database missing, the scan not started, a signal) is a failed report.
constexpr int REPORT_FOUND = 0;
constexpr int REPORT_NOTHING_PRINTED = 1;
constexpr int REPORT_NOTHING_SELECTED = 2;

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
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", "1"}, temp, false, true});
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", "2"}, temp, true, true});
    stages.push_back({converter, {converter, "-i", temp, "-g", "c"}, nullptr, false, false});
    success = std::string("XML file generated successfully as ") + vpdconst::XML_CLUSTER_FILE;
  } else if (opt.network >= 0 && opt.network <= 2) {
    const std::string n = std::to_string(opt.network);
    xmlFile = std::string(vpdconst::XML_NETWORK_FILE_STEM) + n + ".xml";
    stages.push_back({kandrel, {kandrel, "-y", "netvpd", "-n", n}, temp, false, true});
    stages.push_back(
        {converter, {converter, "-i", temp, "-g", "n", "-n", n}, nullptr, false, false});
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
  bool found = false;
  for (const Stage& s : stages) {
    if (!s.report) {
      // Converting nothing at all is no XML file.
      ok = found && runStage(s) == 0;
      break;
    }
    int status = runStage(s);
    if (status == REPORT_FOUND) {
      found = true;
    } else if (status != REPORT_NOTHING_PRINTED && status != REPORT_NOTHING_SELECTED) {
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
