// Kandrel: the VPD report command. It reads its options, picks exactly one
// report by a fixed order of tests, writes it to standard output and ends with
// a status that says whether a report was selected and whether anything was
// found:
//   0 a report found what it printed (or the database check passed, or the
//     XML files were made),
//   1 a report ran and found nothing,
//   2 too few arguments, nothing selected, or the selected report ran no step,
//   3 the database files cannot be opened,
//   4 the XML files could not be made, or the network scan could not start.
//
// The command runs itself: the network scan reads "kandrel -y all", the XML
// files are made from "kandrel -y netvpd -n N". Both start the program
// directly with an argument vector, never through a shell.
#ifndef QUORL_KANDREL_H
#define QUORL_KANDREL_H

#include <iostream>
#include <string>

#include "bpaVPD.h"
#include "chassisVPD.h"
#include "vpdDB.h"

// The option values every report reads; -1 (null for mtmsid) until set.
struct KandrelOptions {
  int type = -1;                 // -y: 0 cec, 1 switch, 2 bpa, 3 netvpd, 4 all, 5 physical
  int frame = -1;                // -f
  int cage = -1;                 // -c
  int fruid = -1;                // -r: 10 dca ... 18 epo_sw
  int partnum = -1;              // -h
  int mtime = -1;                // -t
  int port = -1;                 // -p
  int bpanum = -1;               // -a
  const char* mtmsid = nullptr;  // -m
  int network = -1;              // -n
  int devtype = -1;              // -d
  int chip = -1;                 // -i
  int xml = -1;                  // -x: 50 cluster, 51 network
  int database = -1;             // -v
};

class Kandrel {
 public:
  // Report kinds (-y), FRU kinds (-r) and XML kinds (-x).
  enum { CEC = 0, SWITCH = 1, BPA_KIND = 2, NETVPD = 3, ALL = 4, PHYSICAL = 5 };
  enum { DCA = 10, PLANAR, RISER, ADAPTER, BPC, BPD, BPR, IBF, EPO_SW };
  enum { XML_CLUSTER = 50, XML_NETWORK = 51 };
  // Location code formats: frame.physical-cage or type.model.serial units.
  enum { FORMAT_FRAME_CAGE = 100, FORMAT_MTMS = 101 };
  // The network switch list holds at most this many entries.
  static constexpr int MAX_SWITCHES = 2048;

  explicit Kandrel(std::ostream& out = std::cout);

  // The whole command: options, selection; returns the exit status.
  int run(int argc, char** argv);

  // Reads the options into opt; -k, unknown options and missing values write
  // the usage routine's result ("0") and reading goes on.
  void parseOptions(int argc, char** argv);
  // Selects and runs one report; the exit status is then prc().
  void processFlags();
  // The usage routine: prints nothing and returns 0.
  int usage();
  int prc() const { return prc_; }

  // Location codes.
  static std::string riseritoa(int n);
  int cageTranslation(int frame, int logicalcage, int& physicalcage);
  std::string createLocCode(loc_id_t locid, int port, int format);

  // Network switch scan: frames and cages (MAX_SWITCHES each) of the switch
  // chassis of the network, found by reading the table dump of this program.
  int getSwitchList(int network, int* frames, int* cages);
  // True when `line` (one whole line of that dump, its line end included)
  // is a record line of a switch chassis of `network` in the exact form the
  // dump writes it: "location id: ", the location text (" nwk N type 5
  // frame F cage C chip H version V (B) ") and the line end; then `frame`
  // and `cage` are its own. Any other line, one that only reads like a
  // record included, leaves them as they are.
  static bool chassisRecordOf(const char* line, int network, int& frame, int& cage);

  KandrelOptions opt;

 private:
  [[noreturn]] void finish(int status);

  // Reports.
  void physicalReport();
  void fruPartReport(vpdDB& db);
  void fruReport(vpdDB& db);
  void boxReport(vpdDB& db);
  void cecChangeReport(vpdDB& db);
  void frameSwitchList(vpdDB& db);
  void mtmsLookup(vpdDB& db);
  void networkReports(vpdDB& db);
  void netvpdReport(vpdDB& db);
  void networkMtmsLists(vpdDB& db);
  [[noreturn]] void xmlGeneration();

  // Output routines of the query reports.
  int outputmtms(const mtms& m, const loc_id_t& id);
  int outputpnsn(const mtms& m, const char* pn, const char* sn, const char* cc);
  int outputfru(const fru_stanza& f, const mtms& m);

  // Output routines of the network VPD report.
  int outputnetvpdSW(const chassisVPD& sw, const bpaVPD& bpa);
  int outputnetvpdBPA(const bpaVPD& bpa);
  int outputfruSW(const fru_stanza& fru, const mtms& m);
  void outputfruBPA(const fru_stanza& fru, const mtms& m);
  int outputCBinfo(const mtms& m, const loc_id_t& nbr, int port, int fromriser, int fromjack);

  std::ostream& out_;
  int prc_ = 0;
  int rc_ = -1;
};

#endif
