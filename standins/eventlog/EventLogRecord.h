// EventLogRecord: how the event-log stand-in writes an entry.
//
// The real library creates serviceable-event entries in the console's error
// log. The stand-in appends one line per constructed entry object to
// settings::path(EVENT_LOG_RECORDS_FILE), so tests can read what was logged:
//
//   <class> <name>=<value> <name>=<value> ...
//
// Numbers are written in decimal, except errorId, logOption, refcodeExt and
// SRC in hexadecimal with "0x". Text and binary arguments are written between
// double quotes with every byte outside 0x20..0x7E, and '"' and '\', as \xNN,
// so a record is always one line whatever its arguments hold. Fixed-width
// arguments (the 12-byte event name, the primary data) are written with their
// exact width or length, never beyond it.
//
// To add a class: give it constructors with its argument list, build an
// EventLogRecord in each, add() every argument in order and call append().
#ifndef QUORL_EVENT_LOG_RECORD_H
#define QUORL_EVENT_LOG_RECORD_H

#include <cstddef>
#include <cstdint>
#include <string>

class EventLogRecord {
 public:
  explicit EventLogRecord(const std::string& class_name);

  EventLogRecord& num(const char* name, int64_t value);
  EventLogRecord& hex(const char* name, uint64_t value);
  // `size` bytes of `data`, escaped.
  EventLogRecord& bytes(const char* name, const void* data, size_t size);
  // A NUL-terminated text (a null pointer writes "").
  EventLogRecord& text(const char* name, const char* value);

  // Appends the line to the records file; false when it could not be written.
  bool append() const;
  const std::string& line() const { return line_; }

  // The quoted, escaped form of `size` bytes.
  static std::string escape(const void* data, size_t size);

 private:
  std::string line_;
};

#endif
