// QuorltopodEventLoc: what an event's entry needs beyond its table row: the
// event's location code, its FRU callout groups and the switch log
// snapshot. See Quorltopod.h.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "Clock.h"
#include "FacingAddress.h"
#include "MutexLock.h"
#include "Quorltopod.h"
#include "QuorltopodTimes.h"
#include "QuorltopodTrace.h"
#include "Settings.h"

namespace {
// The decimal number after the first two characters; `value` stays when
// there is none.
void readNumberAfterTwo(const std::string& text, int& value) {
  // Three characters are the least that can hold a digit after a two-character prefix such as "-C"
  // or "-T".
  if (text.size() < 3) return;
  size_t i = 2, end = 2;
  while (end < text.size() && end - i < 9 && text[end] >= '0' && text[end] <= '9') ++end;
  // At most nine digits are taken, so std::stoi cannot overflow an int. "-C12" gives 12; "-Cx" has
  // no digit at index 2 and leaves value alone.
  if (end > i) value = std::stoi(text.substr(i, end - i));
}
}  // namespace

// Completes a location from the payload's code and what is known of the device. A code with text
// before its first dash is returned unchanged; a partial one is joined to the device's code or
// read for a slot or port number. An unknown device with no complete code gives an empty string,
// on which logOnePass ends both passes.
std::string Quorltopod::buildLocCode(const std::string& box_loccode, int dev_id, int slot_id,
                                     int port_id, const std::string& node_guid) {
  std::string card_prefix = "-C";
  // The device's code is copied under the lock: the device-event handlers
  // call in without it.
  bool dev_known = false;
  std::string dev_code;
  {
    quorl::MutexLock lock(&devs_map_mutex);
    auto it = dev_list.find(dev_id);
    if (it != dev_list.end()) {
      dev_known = true;
      dev_code = it->second.getLocationCode();
    }
  }
  if (!box_loccode.empty()) {
    const std::string::size_type d = box_loccode.find('-');
    if (d != std::string::npos && d > 0) {
      TOPO_TRACE(in_nm_appl_name, "event already have good box-loc-code=%s", box_loccode.c_str());
      return box_loccode;
    }
    // A leading dash marks a partial code. For a known device, "-C3-T2" is appended whole to the
    // device's code. "-T5" only sets port_id to 5, since the search for "-T" starts at index 1 and
    // misses it. "-C12" sets slot_id to 12 and keeps "-C" as the prefix.
    if (d == 0) {
      const std::string::size_type t = box_loccode.find("-T", 1);
      if (t != std::string::npos && dev_known) {
        TOPO_TRACE(in_nm_appl_name, "found dev-id=%d. box-loc-code=%s rest=%s", dev_id,
                   dev_code.c_str(), box_loccode.c_str());
        return dev_code + box_loccode;
      }
      if (box_loccode.compare(0, 2, "-T") == 0) {
        readNumberAfterTwo(box_loccode, port_id);
      } else if (t == std::string::npos && box_loccode.size() >= 2) {
        // A lone "-" names no slot: the device's own code follows.
        readNumberAfterTwo(box_loccode, slot_id);
        card_prefix = box_loccode.substr(0, 2);
      }
    }
  }
  std::string loc_code;
  if (dev_known) {
    loc_code = dev_code;
    TOPO_TRACE(in_nm_appl_name, "found dev-id=%d box-loc-code=%s.", dev_id, dev_code.c_str());
    // With no device code the lookup is skipped and box stays at end(), so neither the node nor
    // the slot branch runs.
    auto box = dev_code.empty() ? topo_devices.end() : topo_devices.find(dev_code);
    if (!dev_code.empty() && box == topo_devices.end()) {
      TOPO_TRACE(in_nm_appl_name, "couldn't find TopoDevice for loc-code=%s", dev_code.c_str());
    } else if (box != topo_devices.end() && !node_guid.empty()) {
      TOPO_TRACE(in_nm_appl_name, "find slot for node-guid=%s", node_guid.c_str());
      const NodeTopo* found = nullptr;
      // The GUID is compared with each node's own field, not with the map key, so this is a linear
      // scan that stops at the first match. Without a match the device's bare code stays; the slot
      // number is not tried instead.
      for (const auto& n : box->second.box_nodes) {
        if (n.second.node_guid == node_guid) {
          found = &n.second;
          break;
        }
      }
      if (found == nullptr) {
        TOPO_TRACE(in_nm_appl_name, "couldn't find NodeTopo for node-guid=%s in loc-code=%s",
                   node_guid.c_str(), dev_code.c_str());
      } else {
        loc_code = found->location_code;
        // A negative port_id means no port was given; port 0 still gets its "-T0".
        if (port_id >= 0) loc_code += "-T" + std::to_string(port_id);
      }
    } else if (box != topo_devices.end() && slot_id >= 0) {
      // A device code X with slot 3 and port 2 becomes X-P1-C3-T2; if the code already has a "-P"
      // part, only "-C3-T2" is added.
      if (dev_code.find("-P") == std::string::npos) {
        loc_code = dev_code + "-P1" + card_prefix + std::to_string(slot_id);
        TOPO_TRACE(in_nm_appl_name, "-P1 not found, insert : card loc_code=%s", loc_code.c_str());
      } else {
        TOPO_TRACE(in_nm_appl_name, "-P1 is already found in box-loc-code=%s ", dev_code.c_str());
        loc_code = dev_code + card_prefix + std::to_string(slot_id);
        TOPO_TRACE(in_nm_appl_name, "Found -P1 : card loc_code=%s", loc_code.c_str());
      }
      if (port_id >= 0) loc_code += "-T" + std::to_string(port_id);
    }
  }
  const std::string::size_type e = loc_code.find("-E", 1);
  const std::string::size_type a = loc_code.find("-A", 1);
  if (findCardPos(loc_code) != std::string::npos || e != std::string::npos ||
      a != std::string::npos) {
    if (loc_code.find("-P") != std::string::npos) {
      TOPO_TRACE(in_nm_appl_name, "-P1 is already found in box-loc-code=%s ", loc_code.c_str());
    } else {
      // "-E" takes precedence over "-A" as the place to split: X-E2-T1 is cut at index 1 and
      // becomes X-P1-E2-T1.
      const std::string::size_type cut = e != std::string::npos ? e : a;
      const std::string suffix = loc_code.substr(cut);
      loc_code = loc_code.substr(0, cut) + "-P1" + suffix;
      TOPO_TRACE(in_nm_appl_name,
                 "insert -P1 : box-loc-code=%s node_port_suffix=%s, final loc_code=%s",
                 loc_code.substr(0, cut).c_str(), suffix.c_str(), loc_code.c_str());
    }
  }
  TOPO_TRACE(in_nm_appl_name, "exit with loc-code=%s", loc_code.c_str());
  return loc_code;
}

std::vector<std::string> Quorltopod::interfaceAddresses() {
  std::vector<std::string> out;
  // A failure is only traced. The caller gets whatever the list holds and no error, so an empty
  // list has to be expected.
  if (!quorl::FacingAddress::interfaceTexts(out)) {
    TOPO_TRACE(in_nm_appl_name, "ioctl to get TRELL ip-addr list failed with errno=%d", errno);
  }
  return out;
}

// Looks for the local address that faces the given switch and leaves it in my_sw_trell_addr. The
// interfaces are listed anew on each call, and the result of find is passed on; run_tslog takes
// any nonzero value as failure.
int Quorltopod::fillMyHostAddrBySw(const std::string& any_sw_ip_adr,
                                   std::string& my_sw_trell_addr) {
  TOPO_TRACE(in_nm_appl_name, "switch ethernet: ip=%s, network=%s.", any_sw_ip_adr.c_str(),
             quorl::FacingAddress::network(any_sw_ip_adr).c_str());
  const std::vector<std::string> addrs = interfaceAddresses();
  size_t considered = 0;
  const int result =
      quorl::FacingAddress::find(any_sw_ip_adr, addrs, my_sw_trell_addr, &considered);
  // Only the addresses find reports as considered are traced, numbered from 1.
  for (size_t i = 0; i < considered; ++i) {
    TOPO_TRACE(in_nm_appl_name, "current ethernet: i=%zu, ip=%s, network=%s.", i + 1,
               addrs[i].c_str(), quorl::FacingAddress::network(addrs[i]).c_str());
  }
  TOPO_TRACE(in_nm_appl_name, "Using TRELL ethernet ip-addr=%s.", my_sw_trell_addr.c_str());
  return result;
}

// Runs the snapshot script for one switch and waits for it, blocking the caller up to the time
// limit. Returns the output path only when the script exits with 0; every failure gives an empty
// string, which leaves the entry's EEDlocation empty.
std::string Quorltopod::run_tslog(const std::string& switch_ip) {
  // The address comes from the event text, which any local client of the
  // central daemon can send: it names a file and goes to a script, so only
  // an IPv4 address, printed again from its parsed form, is used.
  struct in_addr parsed;
  char printed[INET_ADDRSTRLEN] = {0};
  if (inet_pton(AF_INET, switch_ip.c_str(), &parsed) != 1 ||
      inet_ntop(AF_INET, &parsed, printed, sizeof printed) == nullptr) {
    TOPO_TRACE(in_nm_appl_name, "switch_ip=%s is no IPv4 address: no snapshot", switch_ip.c_str());
    return std::string();
  }
  const std::string sw_ip = printed;
  std::string address;
  int rc = fillMyHostAddrBySw(sw_ip, address);
  if (rc != 0) {
    TOPO_TRACE(in_nm_appl_name, "fillMyHostAddrBySw failed with rc =%d for switch_ip=%s ", rc,
               sw_ip.c_str());
    return std::string();
  }
  TOPO_TRACE(in_nm_appl_name, "got TRELL IP address %s in h_addr_list", address.c_str());
  TOPO_TRACE(in_nm_appl_name,
             "found TRELL IP address %s that is in same subnet with SwitchIP address %s",
             address.c_str(), sw_ip.c_str());
  const time_t now = quorl::clock().wallSeconds();
  struct tm local;
  localtime_r(&now, &local);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%m_%d_%Y_%H_%M_%S", &local);
  const std::string tslog_filename =
      std::string(quorl::settings::TRACE_DIR) + "tslog." + sw_ip + "." + stamp + ".tar";
  TOPO_TRACE(in_nm_appl_name, "Running /var/qwt/quorl/tslog.snap with out_filename=%s",
             tslog_filename.c_str());
  const std::string program =
      quorl::settings::path(std::string(quorl::settings::BIN_DIR) + "tslog.snap");
  const std::string out_path = quorl::settings::path(tslog_filename);
  std::vector<std::string> args = {program, "--trell_ip",      address, "--switch_ip",
                                   sw_ip,   "--out_file_name", out_path};
  // The joined text serves the traces only. The script gets its arguments as separate strings
  // through execv, with no shell to split or expand them.
  std::string command;
  for (const std::string& a : args) command += (command.empty() ? "" : " ") + a;
  TOPO_TRACE(in_nm_appl_name, "Running tslog.snap command: %s ", command.c_str());
  // These pointers refer into the strings of args, so args must not change until after the fork.
  // Building the array first also leaves the child nothing to allocate between fork and execv.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes the parent count the run as failed.
    _exit(127);
  }
  // Stays -1 when fork fails, so that case goes straight to the failure trace below.
  int status = -1;
  if (pid > 0) {
    // The steady clock keeps the limit unaffected by changes to the wall time.
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(quorl::settings::scaledMillis(quorltopod_times::TSLOG_LIMIT));
    for (;;) {
      const pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      // An interrupted wait is tried again on the next round; after any other error the exit
      // status cannot be learned.
      if (w < 0 && errno != EINTR) {
        status = -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        TOPO_TRACE(in_nm_appl_name, "tslog.snap still running after %.0f s: killed",
                   quorltopod_times::TSLOG_LIMIT);
        kill(pid, SIGKILL);
        // The blocking wait collects the killed child, so no zombie stays behind.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // Replaces the status just collected, so a timeout always counts as a failure, even if the
        // script finished right before the kill.
        status = -1;
        break;
      }
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<int64_t>(quorltopod_times::TSLOG_POLL * 1000)));
    }
  }
  // The -1 marker has to be ruled out first, because it is not a wait status the macros can
  // decode.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    // The record names the file the script was told to write.
    TOPO_TRACE(in_nm_appl_name, "tslog.snap completed successfully with rc=%d, set EEDlocation=%s",
               status, out_path.c_str());
    return out_path;
  }
  // The rc shown is the raw wait status, not the exit code: on Linux an exit code of 127 appears
  // as 32512.
  TOPO_TRACE(in_nm_appl_name, "tslog.snap cmd=%s failed with rc=%d", command.c_str(), status);
  return std::string();
}
