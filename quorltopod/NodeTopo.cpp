// NodeTopo: see NodeTopo.h.
#include "NodeTopo.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "TopoLine.h"

using namespace topo_line;

namespace {

// Holds one node's values and turns them into text. show() and showPHCA() each build a database
// line after calling printDiagnostic(), which stays silent when standard output is /dev/null. The
// GUID getters convert the stored text on each call and leave it unchanged, while show() writes it
// as stored. The constructor takes its initial values from clean().
const char* nodeTypeText(eNodeType t) {
  static const char* const kTexts[] = {"UNKNOWN", "HCA", "SW",  "ROUTER", "ERR",
                                       "PHCA",    "PSW", "LSW", "LHCA"};
  int v = static_cast<int>(t);
  // An enumeration read from raw bytes can hold a number outside 0 to 8; the range test keeps it
  // from indexing past the table.
  return v >= 0 && v <= 8 ? kTexts[v] : "UNKNOWN";
}

// The diagnostic lines go to standard output, which a running daemon has
// sent to /dev/null: there nobody can read them, so they are not formatted.
bool stdoutDiscarded() {
  // Worked out once, at the first call, so a later redirection of standard output is not noticed.
  // If either status call fails the answer is false and the lines are still printed.
  static const bool discarded = [] {
    struct stat out, null_dev;
    return fstat(STDOUT_FILENO, &out) == 0 && stat("/dev/null", &null_dev) == 0 &&
           S_ISCHR(out.st_mode) && out.st_rdev == null_dev.st_rdev;
  }();
  return discarded;
}

// At least one colon is required, so plain hex digits without separators do not count as colon
// form.
bool isColonForm(const std::string& g) {
  if (g.find(':') == std::string::npos) return false;
  for (char c : g) {
    // isxdigit() is undefined for negative values other than EOF, hence the cast for bytes above
    // 0x7F.
    if (c != ':' && !isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Head of 6 characters and a tail of 1 dropped, blanks become ":".
std::string cutPrinted(const std::string& g) {
  // Seven characters are the least that hold head and tail; exactly seven leave an empty text. The
  // test also keeps g.size() - 7 from wrapping around.
  if (g.size() < 7 || isColonForm(g)) return g;
  // For a 15-character text, 8 characters are taken from position 6, so "00 02 55" in the middle
  // becomes "00:02:55".
  std::string out = g.substr(6, g.size() - 7);
  for (char& c : out) {
    if (c == ' ') c = ':';
  }
  return out;
}

}  // namespace

NodeTopo::NodeTopo() {
  clean();
}

NodeTopo::~NodeTopo() = default;

// The constructor depends on this too: a new number or enumeration field has to be set here, or it
// starts with an indeterminate value. Clearing ports destroys the entries, so pointers and
// references to them end here.
void NodeTopo::clean() {
  node_guid.clear();
  node_type = UNKNOWN;
  node_state = NOT_PRESENT;
  node_num_ports = -1;
  system_image_guid.clear();
  location_code.clear();
  p1_replacedby_nodeguid.clear();
  p2_replacedby_nodeguid.clear();
  p1_connection_state = UNDETERMINED_CONNECTION;
  p2_connection_state = UNDETERMINED_CONNECTION;
  server_mtms.clear();
  interface_type = CABLE;
  connectedto_nodeguid.clear();
  lpar_name.clear();
  lpar_id = 0;
  already_logged_miswire = false;
  sm_found_info.clear();
  ports.clear();
}

std::string NodeTopo::getNodeGuid() const {
  // This test comes before the cut, so a text such as "00 02 55" keeps its blanks and loses no
  // characters.
  if (!node_guid.empty() && node_guid[0] == '0') return node_guid;
  return cutPrinted(node_guid);
}

std::string NodeTopo::getSystemImageGuid() const {
  return cutPrinted(system_image_guid);
}

bool NodeTopo::isDirectIo() const {
  return p1_connection_state == CONNECTED_TO_LOOP_STRING ||
         p2_connection_state == CONNECTED_TO_LOOP_STRING;
}

void NodeTopo::printDiagnostic(const char* who) const {
  if (stdoutDiscarded()) return;
  printf(
      "%s: loccode=%s server_mtms=%s guid=%s type=%d state=%d interface_type=%d "
      "p1_connection_state=%d p2_connection_state=%d p1_replacedby_nodeguid=%s "
      "p2_replacedby_nodeguid=%s\n",
      who, location_code.c_str(), server_mtms.c_str(), node_guid.c_str(),
      static_cast<int>(node_type), static_cast<int>(node_state), static_cast<int>(interface_type),
      static_cast<int>(p1_connection_state), static_cast<int>(p2_connection_state),
      p1_replacedby_nodeguid.c_str(), p2_replacedby_nodeguid.c_str());
}

std::string NodeTopo::show() const {
  printDiagnostic("NodeTopo::show");
  // Only a logical HCA has its LPAR name and id written; for the other types both are NA, whatever
  // the fields hold.
  bool lhca = node_type == LHCA;
  std::string line = "NodeGuid: " + orDash(node_guid);
  line += " Type: ";
  line += nodeTypeText(node_type);
  line += " LocationCode: " + orDash(location_code);
  line += " State: " + std::to_string(static_cast<int32_t>(node_state));
  // The replacement GUIDs go through orNa() here but through orDash() in showPHCA(), so the two
  // lines are not interchangeable.
  line += " Port1ReplaceByNodeGuid: " + orNa(p1_replacedby_nodeguid);
  line += " Port2ReplaceByNodeGuid: " + orNa(p2_replacedby_nodeguid);
  line += " LparName: ";
  line += lhca ? orDash(lpar_name) : std::string("NA");
  line += " LparID: ";
  line += lhca ? std::to_string(lpar_id) : std::string("NA");
  line += " ServerMTMS: " + orDash(server_mtms);
  line += "\n";
  if (!stdoutDiscarded()) fputs(line.c_str(), stdout);
  return line;
}

// GUID and type are written as constants without a look at node_guid or node_type, so the caller
// has to choose this method for a physical HCA.
std::string NodeTopo::showPHCA() const {
  printDiagnostic("NodeTopo::showPHCA");
  std::string line = "NodeGuid: NA Type: PHCA LocationCode: " + orDash(location_code);
  line += " State: " + std::to_string(static_cast<int32_t>(node_state));
  line += " InterfaceType: " + std::to_string(static_cast<int32_t>(interface_type));
  line += " Port1ConnectionState: " + std::to_string(static_cast<int32_t>(p1_connection_state));
  line += " Port2ConnectionState: " + std::to_string(static_cast<int32_t>(p2_connection_state));
  line += " Port1ReplaceByNodeGuid: " + orDash(p1_replacedby_nodeguid);
  line += " Port2ReplaceByNodeGuid: " + orDash(p2_replacedby_nodeguid);
  line += " LparName: NA LparID: NA ServerMTMS: " + orDash(server_mtms);
  line += "\n";
  return line;
}

// Unlike printDiagnostic(), this does not ask stdoutDiscarded(), so the text is formatted even
// when nobody can read it.
void NodeTopo::dumpValues() const {
  printf(
      "node_guid=%s, node_type=%d, node_num_ports=%d, system_image_guid=%s, "
      "node_location_code=%s, server_mtms=%s, p1_replacedby_nodeguid=%s, "
      "p2_replacedby_nodeguid=%s, p1_connection_state=%d, p2_connection_state=%d, "
      "interface_type=%d, lpar_name=%s, lpar_id=%u, ports.size=%zu\n",
      node_guid.c_str(), static_cast<int>(node_type), node_num_ports, system_image_guid.c_str(),
      location_code.c_str(), server_mtms.c_str(), p1_replacedby_nodeguid.c_str(),
      p2_replacedby_nodeguid.c_str(), static_cast<int>(p1_connection_state),
      static_cast<int>(p2_connection_state), static_cast<int>(interface_type), lpar_name.c_str(),
      static_cast<unsigned>(lpar_id), ports.size());
}
