// FruInfo: see FruInfo.h.
#include "FruInfo.h"

#include "TopoLine.h"

using namespace topo_line;

// Starts a unit with unknown type and statuses and renders it as one labelled line. The labels and
// their order are fixed, with text passed through orDash().
FruInfo::FruInfo()
    : fru_type(UNKNOWN_TYPE),
      ccin(0),
      post_status(ENV_POST_STATUS_UNKNOWN),
      last_post_status(ENV_POST_STATUS_UNKNOWN) {}

FruInfo::~FruInfo() = default;

std::string FruInfo::show() const {
  std::string line = "FruLocationCode: " + orDash(loc_code);
  line += " FruNumber: " + orDash(fru_num);
  line += " FruCCIN: " + upperHex(ccin);
  line += " FruSerialNum: " + orDash(fru_sn);
  // Written as the enumeration's number, so renumbering its values changes the database text.
  line += " FruPostStatus: " + std::to_string(static_cast<int32_t>(post_status));
  line += " FruNodeGuid1: " + orDash(fru_node_guid);
  line += " FruNodeGuid2: " + orDash(fru_node_guid2);
  line += " ServerMTMS: " + orDash(server_mtms);
  line += "\n";
  return line;
}
