// Quorlsmd switch-event thread and switch event table: each decoded trap on
// in_sw_queue becomes a DEV_ASYNC for the topology daemon, with the
// serviceable-event id that the table "ElaSwEvents" gives it, and an
// event-log record.
#include <pthread.h>

#include <cstring>

#include "ByteCodec.h"
#include "Clock.h"
#include "Quorlsmd.h"
#include "QuorlsmdTimes.h"
#include "QuorlsmdTrace.h"
#include "Settings.h"
#include "SwQueue.h"

namespace {

// Malformed table rows traced one by one; beyond these only a count.
constexpr int kMaxTracedMalformedRows = 10;
// Caps each echoed row; with ten rows traced at most, one load echoes no more than 640 bytes of
// file text.
constexpr size_t kMaxEchoBytes = 64;

// A settings-file line as it may be traced: control characters blanked, cut.
std::string echoText(const std::string& text) {
  std::string out = text.substr(0, kMaxEchoBytes);
  for (char& c : out) {
    // Without the cast, a signed char such as 0xC3 would compare as negative and be blanked; as
    // unsigned it stays, while a tab (0x09) or 0x7F becomes a blank.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return out;
}

}  // namespace

void* c_process_in_sw_queue_thr(void* obj) {
  return static_cast<Quorlsmd*>(obj)->process_in_sw_queue_thr(obj);
}

// Appends the parsed rows to ela_sw_events in file order, which matters because getEventId takes
// the first match. Only a file that cannot be opened gives -1; malformed rows are skipped and the
// result is still 0, even if no row was loaded. No lock guards the table, so loading must be
// finished before the switch-event thread searches it.
int Quorlsmd::getElaSwEventData() {
  const std::string file = quorl::settings::path(SWEVENTS_CONFIG);
  swevents_config.open(file);
  if (!swevents_config.is_open()) {
    SMD_TRACE(in_sw_appl_name, "can not open config file=%s", file.c_str());
    return -1;
  }
  std::string line;
  int line_no = 0;
  int malformed = 0;
  while (std::getline(swevents_config, line)) {
    ++line_no;
    SwEvent row;
    if (SwEvent::parseLine(line, row)) {
      ela_sw_events.push_back(row);
      continue;
    }
    // Empty, comment and indented lines hold no row by design; any other
    // line that does not parse is a broken row, worth telling the operator
    // about without letting a broken file flood the trace.
    std::string bare = line;
    // getline strips only the newline, so an empty line in a file with CRLF endings arrives as a
    // lone carriage return and would otherwise count as malformed.
    if (!bare.empty() && bare.back() == '\r') bare.pop_back();
    if (bare.empty() || bare[0] == '#' || bare[0] == ' ') continue;
    // The counter rises before the test, so rows 1 to 10 are traced and row 11 is only counted.
    // Twelve bad rows give ten lines plus the closing total of 12.
    if (++malformed <= kMaxTracedMalformedRows) {
      SMD_TRACE(in_sw_appl_name, "malformed row at line %d of %s ignored: %s", line_no,
                file.c_str(), echoText(bare).c_str());
    }
  }
  if (malformed > kMaxTracedMalformedRows) {
    SMD_TRACE(in_sw_appl_name, "%d malformed rows of %s ignored in all.", malformed, file.c_str());
  }
  swevents_config.close();
  return 0;
}

// Linear search in table order, so a specific row must stand before a broader one that matches the
// same trap.
unsigned Quorlsmd::getEventId(const std::string& trap_oid, int event_type, int event_subtype,
                              const std::string& dev_sensor_temp) {
  SMD_TRACE(in_sw_appl_name,
            "look in config-file for: trap_oid=%s, event_type=%d, event_subtype=%d, "
            "dev_sensor_temp=%s",
            trap_oid.c_str(), event_type, event_subtype, dev_sensor_temp.c_str());
  for (const SwEvent& row : ela_sw_events) {
    if (row.matches(trap_oid, event_type, event_subtype, dev_sensor_temp)) {
      SMD_TRACE(in_sw_appl_name, "found event-id=%#x.", row.getEventId());
      return row.getEventId();
    }
  }
  SMD_TRACE(in_sw_appl_name, "did not find event_id in cfg file. event_id=%#x", 0u);
  // Zero stands for no match. The caller does not treat it as an error: the DEV_ASYNC still goes
  // out, carrying event id 0.
  return 0;
}

// The id follows the keyword as four raw bytes, not digits, so the payload can contain zero bytes
// and must be handled by its length, never as a C string. Id 0, for example, ends the payload with
// four zero bytes.
std::string Quorlsmd::devAsyncPayload(const std::string& trap_text, uint32_t event_id) {
  std::string out;
  quorl::ByteWriter w(&out);
  w.str(trap_text);
  w.str(" EVENTID ");
  w.u32(event_id);
  return out;
}

void* Quorlsmd::process_in_sw_queue_thr(void* obj) {
  pthread_detach(pthread_self());
  for (;;) {
    int count = in_sw_queue.waitQueue(nm_trace, in_sw_appl_name);
    if (count < 0) {
      SMD_TRACE(in_sw_appl_name, "waitQueue fatal error. exit.");
      return obj;
    }
    if (count == 0) quorl::clock().sleepSeconds(quorlsmd_times::IDLE_QUEUE_PAUSE);
    int pos = 0;
    // A removal result of 0 lowers count and leaves pos, since the next message moves into that
    // place; a positive result steps pos past the message instead. With count 3 and clean
    // removals, position 0 is read three times.
    while (count > 0 && pos < count) {
      SwMsg sw_msg;
      int rc = in_sw_queue.getQueue(sw_msg, pos, nm_trace, in_sw_appl_name);
      if (rc < 0) {
        SMD_TRACE(in_sw_appl_name, "imsg=%d. Fatal error getQueue rc=%d", pos, rc);
        return obj;
      }
      if (rc > 0) break;
      int dev_id = -1;
      // The map is shared with the dispatch thread, which rebuilds it. The lock covers just the
      // address search and is released before the table lookup, logging and queueing, so those do
      // not hold up a rebuild.
      if (pthread_mutex_lock(&sw_ip_map_mutex) != 0) {
        SMD_TRACE(in_sw_appl_name, "Quorlsmd::process_in_sw_queue_thr: Failed to lock sw_ip_map.");
        return obj;
      }
      SMD_TRACE(in_sw_appl_name, "lock of sw_ip_map OK");
      for (const auto& entry : sw_ip_map) {
        SMD_TRACE(in_sw_appl_name, "dev_id=%d, addr=%s.", entry.first,
                  entry.second.getIpAddress().c_str());
        // Addresses are compared as text, so the map and the received message must write them in
        // the same form.
        if (entry.second.getIpAddress() == sw_msg.getSourceIp()) {
          dev_id = entry.first;
          break;
        }
      }
      if (pthread_mutex_unlock(&sw_ip_map_mutex) != 0) {
        SMD_TRACE(in_sw_appl_name,
                  "Quorlsmd::process_in_sw_queue_thr: failed to unlock sw_ip_map.");
        return obj;
      }
      SMD_TRACE(in_sw_appl_name, "got request destination device-ip=%s, dev_id=%d",
                sw_msg.getSourceIp().c_str(), dev_id);
      // A message from an address outside the map produces no DEV_ASYNC, but it still reaches the
      // removal below and leaves the queue.
      if (dev_id == -1) {
        SMD_TRACE(in_sw_appl_name, "dev_id not found, continue.");
      } else if (sw_msg.getMsgType() == SwMsg::TRAP) {
        unsigned event_id = getEventId(sw_msg.getTrapOid(), sw_msg.getEventType(),
                                       sw_msg.getEventSubType(), sw_msg.getDevSensorTemp());
        std::string payload = devAsyncPayload(sw_msg.getPayload(), event_id);
        NmMsg async_msg(in_sw_appl_name, &nm_trace);
        async_msg.msgDevAsync(dev_id, payload);
        struct timeval now = quorl::clock().wallTime();
        // Both texts are kept in named strings so that their c_str() pointers stay valid for the
        // trace and the event-log call.
        const std::string type_text = notificationTypeString(sw_msg.getNotificationType());
        const std::string name_text = trapNameString(sw_msg.getEventName());
        SMD_TRACE(in_sw_appl_name,
                  "Device-ID=%d: Async received. Event-ID=%#010x, Event-Type=%s, Event-Name=%s",
                  dev_id, event_id, type_text.c_str(), name_text.c_str());
        loc_id_t loc;
        loc.appl_name = in_sw_appl_name.c_str();
        loc.file_name = __FILE__;
        loc.module_version = VERSION;
        loc.line = __LINE__;
        // Size and data pointer are passed together because the payload ends in raw bytes.
        event_log.Trace(1, 1, "", loc, hostname.c_str(), 0, now, 0,
                        static_cast<int>(payload.size()), payload.data(),
                        "Device-ID=%d: Async received. Event-ID=%#010x, Event-Type=%s, "
                        "Event-Name=%s",
                        dev_id, event_id, type_text.c_str(), name_text.c_str());
        // The notice is queued before the trap is removed from in_sw_queue, so a failure here ends
        // the thread with the trap not yet taken off.
        rc = out_nm_queue.addQueue(async_msg, nm_trace, in_sw_appl_name);
        if (rc < 0) {
          SMD_TRACE(in_sw_appl_name, "failed unlock out_nm_queue. rc=%d. exit.", rc);
          return obj;
        }
      } else {
        SMD_TRACE(in_sw_appl_name, "got unsupported msg type=%x.",
                  static_cast<unsigned>(sw_msg.getMsgType()));
      }
      rc = in_sw_queue.rmQueue(sw_msg, nm_trace, in_sw_appl_name);
      if (rc < 0) {
        SMD_TRACE(in_sw_appl_name,
                  "Quorlsmd::process_in_sw_queue_thr: failed unlock in_sw_queue. rc=%d. exit.", rc);
        return obj;
      }
      if (rc == 0) {
        --count;
      } else {
        ++pos;
      }
    }
  }
}
