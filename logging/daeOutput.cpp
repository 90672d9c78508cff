// daeOutput: the status, inform and error streams of the daemon-support
// library. While a handler serves a controller request, its status lines
// become the records of a long-status reply, its inform lines go out at
// once as partial replies, and its error lines become the final reply's
// message text.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "Vexa.h"
#include "dae.h"
#include "daeInternal.h"

namespace {

// The buffer sizes follow from these numbers: a long-status reply takes 118 + 80 * 100 = 8118
// bytes, a short one 118 + 2 * 100 = 318. In a record the text fills bytes 4 to 67 with a zero at
// 68, and the label fills bytes 69 to 97 with a zero behind it.
constexpr int kHeader = 118;
constexpr int kRecord = 100;
constexpr int kRecords = 80;
constexpr int kRecText = 4;
constexpr int kRecTextMax = 64;
constexpr int kRecLabel = 69;
constexpr int kRecLabelMax = 29;
constexpr int kShortSize = 318;
constexpr int kInformMessage = 217;
constexpr int kInformMax = 137;
constexpr int kErrorMax = 136;
constexpr int kFormatSize = 4096;
// A controller that never stops saying "more follows" is not followed for ever.
constexpr int kMaxStatusAnswers = 10000;

struct Stream;
using PackFn = void (*)(const char* line, int length, Stream& s);
using FlushFn = void (*)();

// What one stream keeps between calls: the unfinished line, the column that parts label from text,
// and the functions that place a finished line in its reply and send what has gathered. A label
// may fill the line up to `column`, text up to `column + width`.
struct Stream {
  int label_limit;
  int width;
  int column;
  int text_width;
  // When set, a "%" in text is stored as "%%" and uses two bytes of the line.
  bool double_percent;
  PackFn pack;
  FlushFn flush;
  // Empty until dae_output_init__INTERNAL__ sizes it. The status line gets 93 bytes, the widest
  // label (29) plus the text (64).
  std::vector<char> line;
  int length;
};

void packStatus(const char* line, int length, Stream& s);
void packInform(const char* line, int length, Stream& s);
void packError(const char* line, int length, Stream& s);
void flushStatus();
void flushInform();

Stream g_status = {29, 64, 0, 64, true, packStatus, flushStatus, {}, 0};
Stream g_inform = {0, 137, 0, 137, false, packInform, flushInform, {}, 0};
// No flush function: error lines stay in g_errors until dae_output_close__INTERNAL__ hands them to
// the final reply.
Stream g_error = {0, 136, 0, 136, true, packError, nullptr, {}, 0};

// Set once the buffers exist. The writers, open and close test it first, so none of them touches
// an unallocated vector.
bool g_ready = false;
std::vector<char> g_format;
void* g_vexahdr = nullptr;
// Non-null only during a request opened with status; otherwise the status and margin calls return
// -1.
void* g_status_hdr = nullptr;
std::vector<char> g_statrep;
// Index of the record being filled, 0 to 79. Records below it are finished but not yet sent.
int g_cur = 0;
std::vector<char> g_short;
std::vector<char> g_inform_rep;
int g_inform_len = 0;
std::vector<char> g_errors;
int g_errors_len = 0;

// Restores errno when the scope ends, so a handler that writes output finds its own errno
// unchanged.
struct KeepErrno {
  int saved = errno;
  ~KeepErrno() { errno = saved; }
};

char* record(int i) {
  return g_statrep.data() + kHeader + i * kRecord;
}
char* recText(int i) {
  return record(i) + kRecText;
}
char* recLabel(int i) {
  return record(i) + kRecLabel;
}
bool recordHolds(int i) {
  return recText(i)[0] != 0 || recLabel(i)[0] != 0;
}

void sendRecords(int finished) {
  // With no finished record nothing is sent, not even a bare header.
  if (finished > 0) (void)vexasrpy(g_status_hdr, g_statrep.data(), kHeader + kRecord * finished, 2);
}

void newRecord() {
  char* text = recText(g_cur);
  const size_t n = strlen(text);
  // A record without a label that holds only blank lines, or starts and ends with one, gives up
  // its last newline: "\n\n" becomes "\n".
  if (recLabel(g_cur)[0] == 0 && n > 0 && text[0] == '\n' && text[n - 1] == '\n') text[n - 1] = 0;
  ++g_cur;
  // Index 80 lies behind the buffer, so the full block goes out now and filling starts again at
  // record 0.
  if (g_cur == kRecords) {
    sendRecords(kRecords);
    g_cur = 0;
  }
  // packStatus finds the end of a text with strlen and recordHolds looks at first bytes, so a
  // reused record has to be zeroed before it is filled.
  std::memset(record(g_cur), 0, kRecord);
}

// An empty line takes no record of its own but adds a newline to the current text. Another line
// starts a fresh record and is split at the column: with column 10, "Name" padded to 10 bytes and
// followed by "value" gives a 10-byte label and the text "value".
void packStatus(const char* line, int length, Stream& s) {
  if (length == 0) {
    if (static_cast<int>(strlen(recText(g_cur))) >= kRecTextMax) newRecord();
    char* text = recText(g_cur);
    const size_t n = strlen(text);
    if (n < kRecTextMax) text[n] = '\n';
    return;
  }
  if (recordHolds(g_cur)) newRecord();
  const int c = s.column;
  const int label = std::min({length, c, kRecLabelMax});
  std::memcpy(recLabel(g_cur), line, static_cast<size_t>(label));
  if (length > c)
    std::memcpy(recText(g_cur), line + c, static_cast<size_t>(std::min(length - c, kRecTextMax)));
}

void flushStatus() {
  if (recordHolds(g_cur)) newRecord();
  sendRecords(g_cur);
  g_cur = 0;
  std::memset(record(0), 0, kRecord);
}

void sendInform() {
  if (g_inform_len == 0) return;
  // The newline behind the last line becomes the NUL that ends the message.
  g_inform_rep[static_cast<size_t>(kInformMessage + g_inform_len - 1)] = 0;
  (void)vexasrpy(g_vexahdr, g_inform_rep.data(), 218 + g_inform_len, 1);
  std::memset(g_inform_rep.data() + kInformMessage, 0, g_inform_rep.size() - kInformMessage);
  g_inform_len = 0;
}

void packInform(const char* line, int length, Stream&) {
  // Lines share one reply while they fit. After a 100-byte line the length is 101 with its
  // newline; a 40-byte line would make 141, more than 137, so the first is sent before the second
  // is stored.
  if (g_inform_len > 0 && g_inform_len + length > kInformMax) sendInform();
  const int n = std::min(length, kInformMax);
  std::memcpy(g_inform_rep.data() + kInformMessage + g_inform_len, line, static_cast<size_t>(n));
  g_inform_len += n;
  g_inform_rep[static_cast<size_t>(kInformMessage + g_inform_len)] = '\n';
  ++g_inform_len;
}

void flushInform() {
  sendInform();
}

void packError(const char* line, int length, Stream&) {
  // At most 136 bytes of text and a closing newline are kept, which leaves the last of the 138
  // bytes for the NUL. Once the length is 137, later lines are dropped.
  if (g_errors_len > kErrorMax) return;
  const int n = std::min(length, kErrorMax - g_errors_len);
  std::memcpy(g_errors.data() + g_errors_len, line, static_cast<size_t>(n));
  g_errors_len += n;
  g_errors[static_cast<size_t>(g_errors_len)] = '\n';
  ++g_errors_len;
}

void reset(Stream& s) {
  s.column = 0;
  s.length = 0;
}

void packBuffered(Stream& s) {
  if (s.length > 0) s.pack(s.line.data(), s.length, s);
  s.length = 0;
}

// How many bytes of `text` (at most `room`) end on a character boundary;
// -1 for malformed text or a character that no line could hold.
int fitting(const char* text, int n, int room, int width) {
  if (n <= room && MB_CUR_MAX == 1) return n;
  if (MB_CUR_MAX == 1) return room;
  std::mbstate_t st = {};
  int at = 0;
  // Steps over whole characters. With room for 64 bytes, a 3-byte character starting at byte 63
  // does not fit, so 63 is returned and the character opens the next line.
  while (at < n) {
    const size_t len = mbrlen(text + at, static_cast<size_t>(n - at), &st);
    if (len == static_cast<size_t>(-1) || len == static_cast<size_t>(-2)) return -1;
    const int l = len == 0 ? 1 : static_cast<int>(len);
    if (l > width) return -1;
    if (at + l > room) break;
    at += l;
  }
  return at;
}

// Cuts a text into lines and passes each finished one to the stream's pack function; an unfinished
// rest waits in `s.line` for the next call. Returns the text's length, or -1. A failure in the
// middle of the text does not take back lines already packed.
int writeText(Stream& s, bool label, int column, const char* text, bool flush) {
  if (text == nullptr) return -1;
  const int total = static_cast<int>(strlen(text));
  if (label && strchr(text, '%') != nullptr) return -1;
  int limit;
  if (label) {
    // A negative column keeps the current one, and one above the limit is lowered to it.
    int col = column < 0 ? s.column : std::min(column, s.label_limit);
    if (col != s.column) {
      // The waiting line was laid out for the old column, and packStatus splits by `s.column`, so
      // it must be packed before the column changes.
      packBuffered(s);
      s.column = col;
    }
    // Column 0 has no room for a label. An empty text or bare newlines still pass, and the new
    // column stays set.
    if (col == 0 && strspn(text, "\n") != static_cast<size_t>(total)) return -1;
    limit = col;
  } else {
    limit = s.column + s.width;
  }
  const bool doubling = !label && s.double_percent;
  int pos = 0;
  while (pos < total) {
    const char* seg = text + pos;
    int seg_len = static_cast<int>(strcspn(seg, "\n"));
    // The segment is cut right behind its first "%", so the sign to be doubled is the last byte
    // taken.
    if (doubling) {
      const char* pct = static_cast<const char*>(memchr(seg, '%', static_cast<size_t>(seg_len)));
      if (pct != nullptr) seg_len = static_cast<int>(pct - seg) + 1;
    }
    bool at_newline = seg[seg_len] == '\n';
    bool line_ends = at_newline;
    bool skip_newline = at_newline;
    // Blanks fill the gap behind a short label so that the text starts exactly at the column.
    if (!label && seg_len > 0 && s.length < s.column) {
      std::memset(s.line.data() + s.length, ' ', static_cast<size_t>(s.column - s.length));
      s.length = s.column;
    }
    int take = seg_len;
    const int room = std::max(0, limit - s.length);
    // The piece is too long for the line: the part that fits ends the line, and the rest, with its
    // newline, is left for the next round.
    if (seg_len > room) {
      take = fitting(seg, seg_len, room, s.width);
      if (take < 0) return -1;
      line_ends = true;
      skip_newline = false;
    }
    bool doubled = false;
    if (doubling && take > 0 && seg[take - 1] == '%') {
      if (s.length + take >= limit) {
        --take;  // the "%" goes to the next line
        line_ends = true;
        skip_newline = false;
      } else {
        doubled = true;
      }
    }
    if (take == 0 && !line_ends && !at_newline) break;
    // A whole line goes out straight from the caller's text. Empty lines depend on this path,
    // because packBuffered ignores a line of length 0.
    if (s.length == 0 && line_ends && !doubled) {
      s.pack(seg, take, s);
    } else {
      std::memcpy(s.line.data() + s.length, seg, static_cast<size_t>(take));
      s.length += take;
      if (doubled) s.line[static_cast<size_t>(s.length++)] = '%';
    }
    if (line_ends) packBuffered(s);
    if (take == 0 && !skip_newline && s.length == 0 && seg_len > 0 && room == limit) {
      // Not even one character fits an empty line: nothing more can go out.
      return -1;
    }
    pos += take + (skip_newline ? 1 : 0);
  }
  if (flush) {
    packBuffered(s);
    if (s.flush != nullptr) s.flush();
  }
  return total;
}

bool statusOpen() {
  return g_ready && g_status_hdr != nullptr && !g_statrep.empty();
}
bool requestOpen() {
  return g_ready && g_vexahdr != nullptr;
}

// The three streams share this one buffer, so the result holds until the next formatted call.
// Output beyond 4095 bytes is cut without an error.
__attribute__((format(printf, 1, 0))) int formatted(const char* format, va_list args, char*& out) {
  if (g_format.empty() || format == nullptr) return -1;
  const int n = vsnprintf(g_format.data(), kFormatSize, format, args);
  if (n < 0) return -1;
  out = g_format.data();
  return 0;
}

int statusWrite(bool label, int column, const char* text, bool flush) {
  KeepErrno keep;
  if (!statusOpen()) return -1;
  return writeText(g_status, label, column, text, flush);
}
int informWrite(const char* text, bool flush) {
  KeepErrno keep;
  if (!requestOpen()) return -1;
  return writeText(g_inform, false, 0, text, flush);
}
int errorWrite(const char* text) {
  KeepErrno keep;
  if (!requestOpen()) return -1;
  return writeText(g_error, false, 0, text, false);
}

// Asks the controller for the daemon's status, calling `each` with every
// record of every answer.
template <typename F>
void askStatus(F each) {
  int continued = 3;
  for (int answers = 0; answers < kMaxStatusAnswers; ++answers) {
    // The call receives the length by pointer, so it is set back to the full buffer size before
    // each answer.
    short length = kShortSize;
    if (vexastat("", "", getpid(), &length, g_short.data(), &continued) != 0) return;
    const int records = std::min(std::max(0, (length - kHeader) / kRecord), 2);
    for (int i = 0; i < records; ++i) each(g_short.data() + kHeader + i * kRecord);
    if (continued == 0) return;
  }
}

}  // namespace

// In signal mode nothing is allocated and g_ready stays false, so the output calls return -1. The
// status buffers are made only if a long-status handler is registered.
int dae_output_init__INTERNAL__() {
  if (dae_prof__INTERNAL__.comm == DAE_COMM_SIG) return 0;
  try {
    g_format.assign(kFormatSize, 0);
    g_inform.line.assign(137, 0);
    g_error.line.assign(136, 0);
    g_inform_rep.assign(474, 0);
    g_errors.assign(138, 0);
    if (dae_prof__INTERNAL__.long_status != nullptr) {
      g_status.line.assign(93, 0);
      g_statrep.assign(kHeader + kRecords * kRecord, 0);
      g_short.assign(kShortSize, 0);
    }
  } catch (const std::bad_alloc&) {
    dae_detail_errno__INTERNAL__("malloc", ENOMEM, "daeOutput.cpp", "1.1", __LINE__);
    return 11;
  }
  g_ready = true;
  return 0;
}

void dae_output_open__INTERNAL__(void* handle, int with_status) {
  if (!g_ready) return;
  reset(g_inform);
  reset(g_error);
  g_inform_len = 0;
  std::fill(g_inform_rep.begin(), g_inform_rep.end(), 0);
  g_errors_len = 0;
  std::fill(g_errors.begin(), g_errors.end(), 0);
  g_vexahdr = handle;
  // Without `with_status` the status handle stays null, so a refresh or trace handler cannot add
  // status records.
  if (with_status && !g_statrep.empty()) {
    reset(g_status);
    g_cur = 0;
    std::memset(record(0), 0, kRecord);
    g_status_hdr = handle;
  }
}

// Sends what is left in order, status records first, then informs, and detaches the handles. The
// error text points into g_errors and must be used before the next open clears it.
void dae_output_close__INTERNAL__(char** error_text) {
  if (error_text != nullptr) *error_text = nullptr;
  if (!g_ready) return;
  if (statusOpen()) {
    packBuffered(g_status);
    flushStatus();
  }
  if (g_vexahdr != nullptr) {
    packBuffered(g_inform);
    flushInform();
    packBuffered(g_error);
  }
  if (g_errors_len > 0) {
    g_errors[static_cast<size_t>(g_errors_len)] = 0;
    if (error_text != nullptr) *error_text = g_errors.data();
  }
  g_vexahdr = nullptr;
  g_status_hdr = nullptr;
}

void dae_output_reset__INTERNAL__() {
  g_ready = false;
  g_vexahdr = nullptr;
  g_status_hdr = nullptr;
  g_statrep.clear();
  g_short.clear();
}

int dae_status_puts(const char* text) {
  return statusWrite(false, 0, text, false);
}
int dae_status_flush() {
  // An empty text skips the writing loop, leaving just the packing of the waiting line and the
  // flush.
  return statusWrite(false, 0, "", true);
}
int dae_status_vprintf(const char* format, va_list args) {
  KeepErrno keep;
  char* text = nullptr;
  if (!statusOpen() || formatted(format, args, text) != 0) return -1;
  return writeText(g_status, false, 0, text, false);
}
int dae_status_printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = dae_status_vprintf(format, a);
  va_end(a);
  return n;
}
int dae_margin_puts(int column, const char* text) {
  return statusWrite(true, column, text, false);
}
int dae_margin_vprintf(int column, const char* format, va_list args) {
  KeepErrno keep;
  char* text = nullptr;
  if (!statusOpen() || formatted(format, args, text) != 0) return -1;
  return writeText(g_status, true, column, text, false);
}
int dae_margin_printf(int column, const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = dae_margin_vprintf(column, format, a);
  va_end(a);
  return n;
}
int dae_inform_puts(const char* text) {
  return informWrite(text, false);
}
int dae_inform_flush() {
  return informWrite("", true);
}
int dae_inform_vprintf(const char* format, va_list args) {
  KeepErrno keep;
  char* text = nullptr;
  if (!requestOpen() || formatted(format, args, text) != 0) return -1;
  return writeText(g_inform, false, 0, text, false);
}
int dae_inform_printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = dae_inform_vprintf(format, a);
  va_end(a);
  return n;
}
int dae_error_puts(const char* text) {
  return errorWrite(text);
}
int dae_error_vprintf(const char* format, va_list args) {
  KeepErrno keep;
  char* text = nullptr;
  if (!requestOpen() || formatted(format, args, text) != 0) return -1;
  return writeText(g_error, false, 0, text, false);
}
int dae_error_printf(const char* format, ...) {
  va_list a;
  va_start(a, format);
  const int n = dae_error_vprintf(format, a);
  va_end(a);
  return n;
}

int dae_status_short() {
  KeepErrno keep;
  if (!statusOpen() || g_short.empty()) return -1;
  // The handler's own last record is closed first, so the controller's records do not overwrite
  // it.
  if (recordHolds(g_cur)) newRecord();
  askStatus([](const char* rec) {
    std::memcpy(record(g_cur), rec, kRecord);
    newRecord();
  });
  return 0;
}

// Returns the first word of the label in the second record of the answers, allocated with calloc
// for the caller to free. A blank label gives an empty string; null means another process, no
// second record or no memory.
char* dae_subsysname() {
  KeepErrno keep;
  if (!dae_process_is_the_daemon()) return nullptr;
  // The buffer may not exist yet, since signal mode or a missing long-status handler leaves it
  // unallocated.
  if (g_short.empty()) {
    try {
      g_short.assign(kShortSize, 0);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  int seen = 0;
  char* name = nullptr;
  askStatus([&](const char* rec) {
    if (++seen != 2 || name != nullptr) return;
    name = static_cast<char*>(calloc(30, 1));
    if (name == nullptr) return;
    char label[kRecLabelMax + 2] = {};
    std::memcpy(label, rec + kRecLabel, kRecLabelMax + 1);
    label[kRecLabelMax + 1] = 0;
    if (sscanf(label, " %29s", name) != 1) name[0] = 0;
  });
  return name;
}
