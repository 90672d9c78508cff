// VpdConstants: the fixed texts of the VPD reports: the maker's frame
// type-models, the server-family and manufacturer keywords, the card codes
// whose FRU descriptions the network report replaces, the file stem of the
// XML files and the placeholder location code.
#ifndef QUORL_VPD_CONSTANTS_H
#define QUORL_VPD_CONSTANTS_H

namespace vpdconst {

// The two frame type-models the cage tables belong to (8 characters each,
// compared with the type-model of the frame's BPA record).
constexpr const char* FRAME_TYPE_A = "7A10-F01";
constexpr const char* FRAME_TYPE_B = "7B20-F02";

// The server-family keyword that ends the "*VK" lines.
constexpr const char* VK_KEYWORD = "QWTF";
// The manufacturer of the switch chassis ("*MN").
constexpr const char* MANUFACTURER = "OSKEL";
// The description of every switch stanza.
constexpr const char* SWITCH_DESCRIPTION = "4 GB Switch";

// Card codes with the descriptions that replace the stored ones.
constexpr const char* CC_DIST_CONV = "KX14";  // switch FRU
constexpr const char* DS_DIST_CONV = "Dist Conv Asm BRAX";
constexpr const char* CC_BULK_CONT = "TZK1";  // BPA FRUs
constexpr const char* DS_BULK_CONT = "Bulk Pwr Cont 0e";
constexpr const char* CC_BULK_DIST = "TZK2";
constexpr const char* DS_BULK_DIST = "Bulk Pwr Dist 1e";
constexpr const char* CC_BULK_REG = "QM02";
constexpr const char* DS_BULK_REG = "Bulk Pwr Reg  2e";

// The far end of a cable whose neighbour has no chassis record.
constexpr const char* PLACEHOLDER_LOC = "U####.###.#######-P1-C#-T#";

// The stem of the XML and temporary file names: the switch product's
// type-model.
constexpr const char* XML_TEMP_FILE = "7390-QN4.txt";
constexpr const char* XML_CLUSTER_FILE = "7390-QN4-bycluster.xml";
constexpr const char* XML_NETWORK_FILE_STEM = "7390-QN4-bynetwork";

}  // namespace vpdconst

#endif
