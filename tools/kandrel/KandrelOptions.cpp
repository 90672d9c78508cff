// Kandrel: option reading and report selection.
#include <getopt.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Kandrel.h"

namespace {

// Turns the command line into at most one report and an exit status. run has the options parsed
// into opt, then processFlags opens the database and picks the report by which options are set,
// with -1 or a null pointer counting as not given. The reports share rc_, which tells whether one
// ran, and prc_, which run returns. Some paths leave through finish and never come back to run.
struct Word {
  const char* word;
  int value;
};

// The words of -y, -r and -x, tested in this order; a value that begins with
// a word selects it.
const Word kTypeWords[] = {{"cec", Kandrel::CEC},      {"switch", Kandrel::SWITCH},
                           {"bpa", Kandrel::BPA_KIND}, {"netvpd", Kandrel::NETVPD},
                           {"all", Kandrel::ALL},      {"physical", Kandrel::PHYSICAL}};
const Word kFruWords[] = {
    {"dca", Kandrel::DCA},         {"planar", Kandrel::PLANAR}, {"riser", Kandrel::RISER},
    {"adapter", Kandrel::ADAPTER}, {"bpc", Kandrel::BPC},       {"bpd", Kandrel::BPD},
    {"bpr", Kandrel::BPR},         {"ibf", Kandrel::IBF},       {"epo_sw", Kandrel::EPO_SW}};
const Word kXmlWords[] = {{"cluster", Kandrel::XML_CLUSTER}, {"network", Kandrel::XML_NETWORK}};

// The first word that begins the value wins, so "switches" selects SWITCH. Without a match the
// target keeps what it had, perhaps from an earlier use of the same option.
template <size_t N>
void matchWord(const Word (&words)[N], const char* value, int& target) {
  for (const Word& w : words) {
    if (std::strncmp(value, w.word, std::strlen(w.word)) == 0) {
      target = w.value;
      return;
    }
  }
}

// A base-10 value; text that holds no number gives 0, and a number beyond
// the range of int is held at its end.
int decimal(const char* text) {
  // strtol stops at the first character that is no digit, so "12ab" gives 12. A given -1 cannot be
  // told from an option left out.
  long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

Kandrel::Kandrel(std::ostream& out) : out_(out) {}

// std::exit destroys no local objects of its callers, so both streams are flushed here and
// whatever a caller holds must be released before the call.
void Kandrel::finish(int status) {
  out_.flush();
  std::cout.flush();
  std::exit(status);
}

int Kandrel::usage() {
  return 0;
}

int Kandrel::run(int argc, char** argv) {
  // argc counts the program name, so fewer than two arguments end with status 2 before the
  // database is touched.
  if (argc <= 2) {
    prc_ = 2;
    return prc_;
  }
  parseOptions(argc, argv);
  processFlags();
  out_.flush();
  return prc_;
}

void Kandrel::parseOptions(int argc, char** argv) {
  optind = 0;  // a full rescan, also when called more than once
  int c;
  while ((c = getopt(argc, argv, "y:f:c:r:t:h:p:a:m:n:d:i:x:vk")) != -1) {
    switch (c) {
      case 'a':
        opt.bpanum = decimal(optarg);
        break;
      case 'c':
        opt.cage = decimal(optarg);
        break;
      case 'd':
        opt.devtype = decimal(optarg);
        break;
      case 'f':
        opt.frame = decimal(optarg);
        break;
      case 'h':
        opt.partnum = decimal(optarg);
        break;
      case 'i':
        opt.chip = decimal(optarg);
        break;
      case 'n':
        opt.network = decimal(optarg);
        break;
      case 'p':
        opt.port = decimal(optarg);
        break;
      case 't':
        opt.mtime = decimal(optarg);
        break;
      case 'm':
        // Only the pointer is kept; it points into argv, which must stay in place until the report
        // has run.
        opt.mtmsid = optarg;
        break;
      case 'v':
        opt.database = 1;
        break;
      case 'y':
        matchWord(kTypeWords, optarg, opt.type);
        break;
      case 'r':
        matchWord(kFruWords, optarg, opt.fruid);
        break;
      case 'x':
        matchWord(kXmlWords, optarg, opt.xml);
        break;
      default:  // -k, an unknown option or a missing value
        out_ << usage() << "\n";
        break;
    }
  }
}

void Kandrel::processFlags() {
  rc_ = -1;
  if (opt.database == 1) {
    try {
      // Built only to learn whether the constructor throws; -v then ends the program, whatever
      // other options were given.
      vpdDB check(1);
    } catch (int) {
      out_ << "Database files do not exist\n";
      finish(3);
    }
    out_ << "Database files exist\n";
    finish(0);
  }
  vpdDB* opened = nullptr;
  try {
    opened = new vpdDB(1);
  } catch (int) {
    out_ << "Database files do not exist\n";
    finish(3);
  }
  std::unique_ptr<vpdDB> db(opened);

  const bool noXml = opt.xml == -1;
  // The narrower option sets are tested first: -f, -c, -r and -h together would also satisfy the
  // two tests after theirs. A chosen report that does not handle opt.type just returns, and no
  // later branch is tried.
  if (opt.type == PHYSICAL) {
    physicalReport();
  } else if (opt.frame != -1 && opt.cage != -1 && opt.fruid != -1 && opt.partnum != -1 && noXml) {
    fruPartReport(*db);
  } else if (opt.frame != -1 && opt.cage != -1 && opt.fruid != -1 && noXml) {
    fruReport(*db);
  } else if (opt.frame != -1 && opt.cage != -1 && noXml) {
    boxReport(*db);
  } else if (opt.mtime != -1 && noXml) {
    cecChangeReport(*db);
  } else if (opt.frame != -1 && noXml) {
    frameSwitchList(*db);
  } else if (opt.mtmsid != nullptr && noXml) {
    mtmsLookup(*db);
  } else if (opt.network != -1 && noXml) {
    networkReports(*db);
  } else if (opt.type == ALL && noXml) {
    db->showVPD(CHASSIS_TABLE, out_);
    db->showVPD(SMA_TABLE, out_);
    db->showVPD(BPA_TABLE, out_);
    rc_ = 0;
  } else if (opt.xml == XML_CLUSTER || opt.xml == XML_NETWORK) {
    // xmlGeneration ends in finish, which would skip the unique_ptr's destructor, and it starts
    // further runs of this program that open the database themselves.
    db.reset();
    xmlGeneration();
  }
  // This also replaces a 1 set by a report that stopped before any lookup, such as a CEC adapter
  // query with -h 9.
  if (rc_ == -1) prc_ = 2;
}
