// Mervold: the trace logging daemon.
//
// The main thread runs the input loop over the trace port's listening
// socket, up to 256 client connections (fewer under a low descriptor limit)
// and the hardware-server connection.
// Complete 2768-byte records go to the trace writer (eventq); relays from
// other consoles go to the relay receiver (remote_receiver_eventq). The trace
// writer filters records by "mervold.config" and hands them to TraceMgr; the
// configuration watcher re-reads the configuration, rotates the trace file and
// the debug log and flushes once a minute. Every diagnostic line goes to
// standard output, the debug log.
//
// Signals only write their number into a self-pipe; the input loop (or a
// start-up pause) reads it and does the work of SIGTERM and SIGUSR1.
#ifndef QUORL_MERVOLD_H
#define QUORL_MERVOLD_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HwsStreamFramer.h"
#include "RecordQueue.h"
#include "TraceRec.h"

class TraceMgr;

// Debug level 0, 1 or 2; SIGUSR1 cycles it.
extern std::atomic<int> srvTraceDebug;
extern RecordQueue eventq;
extern RecordQueue remote_send_eventq;
extern RecordQueue remote_receiver_eventq;
// Guards the writer's filter and the trace file's byte limit.
extern std::mutex mutex;

std::string timeStamp();
std::string dateStamp();
// Writes one line (a newline is added) to the debug log; stamped lines start
// with the date and time.
void debugLine(const std::string& text);
void stampedLine(const std::string& text);
void stampedLine(const char* text);
// On: this thread's lines are not flushed one by one. Off: they are flushed
// now, and each again as it is written.
void deferDebugFlush(bool on);

class Mervold {
 public:
  static Mervold* instance();

  // What "mervold.config" sets.
  struct Config {
    int level = 1;
    std::string appl = "DRAVIK";
    int byte_limit = 6000000;
  };
  // Applies one configuration line; lines that set nothing are ignored.
  static void applyConfigLine(const std::string& line, Config& cfg);
  // The debug log's rotation size that MERVOLD_SET_DEBUG_FZ gives (null when
  // unset): a positive decimal number, else the default.
  static int debugFileLimitOf(const char* value);
  // Whether the writer keeps a record under the filter.
  static bool passesFilter(const trace_rec_t& rec, const std::string& appl, int level);
  // The trace file a SET_FILENAME name stands for, or "" when the name is
  // refused (outside the log folder, "..", a folder, a symbolic link, one of
  // the daemon's own files, ...).
  static std::string acceptedTraceFileName(const std::string& name);
  // Whether `path` (with the root) is one of the daemon's own files: the
  // debug log and its ".old", the event log's ".old", the event-log records
  // (in the log folder), its configuration (in the data folder).
  static bool isDaemonFile(const std::string& path);
  // How many trace file names (the event log's included) one run writes.
  static constexpr size_t MAX_TRACE_FILE_NAMES = 16;
  // At most this many client connections at once.
  static constexpr size_t MAX_CLIENTS = 256;
  // Descriptors kept back from the clients under the process's descriptor
  // limit: the standard streams, the signal pipe, the listening socket, the
  // hardware-server connection and the one the relay sender makes anew, the
  // trace file and the next one, the new debug log, the configuration, the
  // master-console file and masterTRELL.txt, the relayed file and the sent
  // one, the event-log records, and room to spare. A connection beyond the
  // rest is closed at once.
  static constexpr int RESERVED_DESCRIPTORS = 24;
  // The client connections served at once under a descriptor limit of
  // `limit` (RLIM_INFINITY for none).
  static size_t clientLimitFor(unsigned long long limit);
  // The descriptors below `limit` that the process holds beyond the
  // daemon's own (the standard streams, the instance lock, the signal
  // pipe): taken by something else before the daemon ran, they are not
  // free for the clients, and the reserve is kept from what is left.
  static size_t heldDescriptors(unsigned long long limit);
  // The local file a relayed path stands for, or "" when refused (not a
  // plain name of the data folder, or one of the daemon's own files).
  static std::string acceptedRelayPath(const std::string& path);
  // The hardware-server request that relays `payload` (one record in relay
  // form) to the trace-log listener of the console at `target` (network
  // order).
  static std::vector<uint8_t> relayRequest(const std::vector<uint8_t>& payload, uint32_t target);

  int DaemonInit();
  int DaemonMain();
  [[noreturn]] void DaemonExit(int signal, int ret);
  [[noreturn]] void trace_exit(int xc);

  int startAllThreads();
  void stopAllThreads();
  void putOnQueue(trace_rec_t* job);
  bool isConnectionAllowed(int sockfd);
  int ConnectToHardwareServer();

  void trace_writer_thr();
  void config_check_thr();
  void remote_receiver_thr();

  // Reads the master-console file: sets master and backup (0 for "none", an
  // address that does not parse, or a file that cannot be read) and
  // rewrites masterTRELL.txt. 1 when it says "VerifyMode=Yes", else 0. A
  // file that cannot be opened for want of a descriptor or of memory keeps
  // the master and backup the daemon had (0 then). With `read_mtime`, a file
  // opened and read without error sets it to the modification time of what
  // was read; any other outcome leaves it.
  int readMasterConfigFile(struct timespec* read_mtime = nullptr);
  // Writes masterTRELL.txt: the line cut to 15 bytes or padded with NULs.
  // Throws the integer -12 when the file cannot be written.
  void setSnapMasterTRELL(const std::string& line);
  // Swaps the first two lines of the master-console file unless the backup
  // line begins with "none". 0, or -1 when the file cannot be read or
  // replaced.
  int switch_master_backup();
  // The master/backup watcher: re-reads the master-console file when it
  // changes and, in verify mode, sends it to the master console.
  void mb_config_check_thr();

  // The relay sender: sends each error-log and file job of
  // remote_send_eventq to the master console, or to the backup.
  void remote_send_handler_thr();
  // Sends one local file in chunks to the master (and a differing backup).
  // primaryData holds the remote path in its first 252 bytes.
  void sendFileToTrell(const char* local_path, unsigned char* primaryData, trace_rec_t* job);
  // The local file a file job's path stands for, or "" when refused: it
  // must lie in the log or data folder, or be the master-console file.
  static std::string acceptedSendPath(const std::string& path);
  // One relayed record (an error-log entry or a file chunk).
  void handleRelayed(const trace_rec_t& rec);

  void redirectStdout();
  int checkDebugLog();
  void printMesg(const trace_rec_t& rec);

  // The relay sender reads the two addresses while the watcher may set
  // them: each is one atomic 32-bit value.
  unsigned getMasterTRELL() const { return master.load(); }
  void setMasterTRELL(unsigned v) { master.store(v); }
  unsigned getBackupTRELL() const { return backup.load(); }
  void setBackupTRELL(unsigned v) { backup.store(v); }
  int getFilteredLevel();
  void setFilteredLevel(int v);
  std::string getFilteredAppl();
  void setFilteredAppl(const std::string& v);
  std::string getTraceFileName();
  void setTraceFileName(const std::string& v);
  int getDebugFileSize() const { return debugFileByte_limit; }
  void setDebugFileSize(int v) { debugFileByte_limit = v; }

  // Called by the signal handlers.
  static void signalArrived(int sig);
  // Makes the self-pipe the signal handlers write (again, after the
  // controller mode's start-up closed it); false when it could not.
  static bool openSignalPipe();

 private:
  // Tests only: drives the relay sender over a connection of the test's own.
  friend class MervoldTestPeer;
  Mervold();

  struct Client {
    int fd = -1;
    size_t have = 0;
    uint8_t buf[tracerec::TRACE_REC_SIZE];
  };

  // Waits `seconds` (scaled), serving signals that arrive meanwhile.
  void pause(double seconds);
  // Serves the signals noted in the self-pipe.
  void serveSignals();
  void handleSigTerm(int sig);
  // Stops the writer's and the relay receiver's queues and waits, within
  // one bound, until the writer has written every record queued and the
  // receiver has handled every relay queued.
  void drainWorkers();
  void handleSigUsr1(int sig);
  // The controller's stop signals, noted by the controller mode's handlers.
  void handleVexaStop(int sig);
  void handleVexaCancel(int sig);
  void acceptClient();
  // Reads what a client has; false when the connection was closed.
  bool serveClient(Client& c);
  void closeClient(Client& c);
  // Reads what the hardware server has; exits when the connection is lost.
  void serveHardwareServer();
  void dispatchHwsMessage(const std::string& packet);
  void route(const trace_rec_t& rec, bool from_hws);
  // The writer's work on one record; the manager, the file name and the
  // name's generation are the writer's own copies.
  void writeOne(const trace_rec_t& rec, TraceMgr*& mgr, std::string& file,
                uint64_t& file_generation, bool& have_file);
  // The writer: a SET_FILENAME record, in its place among the records.
  void changeTraceFileName(const trace_rec_t& rec);
  void relayEntry(const tracerec::ErrlogView& v);
  void relayChunk(const tracerec::ErrlogView& v);
  void dropUnfinishedFile(const std::string& why);
  // At start: removes the parts of relayed files that an earlier run, ended
  // in mid-file, left under their temporary names in the data folder.
  static void removeLeftRelayParts();
  // At the end: removes the part of the relayed file in progress; the
  // receiver starts no other one afterwards. Without `wait`, only when the
  // receiver is not at a record: false when it is (its part is left for the
  // next start to remove).
  bool dropRelayPartAtEnd(bool wait = true);
  // The receiver, under relay_part_mutex_: drops the relayed file in
  // progress once it has had no chunk for the idle limit. The milliseconds
  // until it has, or -1 with no file in progress.
  int64_t dropIdleRelay();

  // Writes one relay message whole to the hardware server; false when it
  // was not, and the connection is then marked lost. With `latest_ms` (a
  // monotonic time) nothing is written once a registered connection is had
  // only after it: false, with `too_late` set and the connection kept.
  bool sendRelay(const std::vector<uint8_t>& payload, uint32_t target, int64_t latest_ms = -1,
                 bool* too_late = nullptr);
  // The minor of the hardware server's answer to the last relay, or -1 when
  // none came in time. With `late_tag`, a relay whose wait ran out gets a
  // tag (else 0) under which its answer is kept when it comes later.
  int awaitReply(uint64_t* late_tag = nullptr);
  // One file's relay to one console, as far as the sender knows it.
  struct ChunkTrack {
    // When a chunk of the file last went there (monotonic ms), -1 before the first.
    int64_t last_ms = -1;
    // The chunks that went there without their answer in time, by their
    // late tag: unconfirmed until the answer comes.
    std::map<uint64_t, int> unconfirmed;
    // The connection (its generation) those chunks went over.
    uint64_t generation = 0;
  };
  // Sends one file chunk to one console (the master or the backup): a chunk
  // not written goes again, up to three sends, and a refused one once more.
  // False when the file stops for that console. The chunk goes only within
  // RELAY_FILE_RESUME_LIMIT of `track.last_ms`, and sets it when it goes. A
  // chunk that has no answer stays unconfirmed: its answer refusing it
  // later, or the connection lost before it came, stops the file there;
  // before the `last` chunk every earlier one must be confirmed.
  bool sendChunk(const std::vector<uint8_t>& payload, uint32_t target, bool to_master, int chunk,
                 const std::string& local, ChunkTrack& track, bool last = false);
  // Takes the late answers that came for `track`'s unconfirmed chunks, after
  // waiting up to `wait_ms` for all of them; false, with an error line, when
  // one refused its chunk.
  bool settleLateAnswers(ChunkTrack& track, int64_t wait_ms, const std::string& local,
                         const std::string& console);
  // The generation of the registered connection (counts connections).
  uint64_t connectionGeneration();
  // Before a file's first chunk to `target`: waits until the receiver there
  // has dropped what it holds of an earlier relay of `remote` that the sender
  // stopped at that console.
  void awaitStoppedRelay(uint32_t target, const std::string& remote, const std::string& local);
  // A new hardware-server connection is registered: the sender may write.
  void connectionReady();
  // Waits for a registered connection; when the input loop has let a lost
  // one go, the sender makes the new one itself, trying again until it is
  // made. False when there is none to be had (none could be made at start,
  // or the daemon ends).
  bool awaitReconnect();
  // No connection could be made at start: the sender stops waiting for one.
  void hardwareServerUnavailable();
  // The input loop: a relay answer arrived.
  void replyArrived(uint8_t minor);
  // The input loop: the connection ended, or the sender woke the loop; true
  // when the sender had marked it lost: the loop shuts it down and closes it
  // and goes on serving its clients while the sender connects anew.
  bool retireLostConnection();

  static int sigReadFd();
  static Mervold* my_mervold;

  std::atomic<uint32_t> master{0};
  std::string mervoldfilename;
  int filtered_level = 1;
  std::string filtered_appl;
  std::atomic<uint32_t> backup{0};
  // Written by whichever thread connects (the input loop at start-up, the
  // relay sender after a lost connection), read by the input loop.
  std::atomic<int> sk_to_hdwrsvr{-1};
  int debugFileByte_limit = 6000000;

  int listenfd = -1;
  // Descriptors held at the input side's start that are not the daemon's.
  size_t held_at_start_ = 0;
  std::vector<Client> clients_;  // one slot per client the limit allows
  // While accept() finds no descriptor or memory free: the listening socket rests
  // until accept_resume_ms_ (monotonic); the failures of the episode so far.
  int64_t accept_resume_ms_ = 0;
  int accept_failures_ = 0;
  int accept_errno_ = 0;
  HwsStreamFramer hws_in_;
  int usr1_count_ = 0;

  std::thread thr_[6];
  std::thread::id loop_thread_;  // the input loop's
  // An exit asked for on another thread, for the loop to carry out.
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> exit_code_{0};
  std::atomic<bool> stopping_{false};
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  std::mutex name_mutex_;
  std::atomic<uint64_t> name_generation_{0};  // counts setTraceFileName
  std::set<std::string> trace_file_names_;    // the writer's
  // A worker's end, once its queue is stopped and empty: marked by the
  // worker, waited for by a SIGTERM.
  struct WorkerEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    void mark() {
      {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
      }
      cv.notify_all();
    }
    // True when the worker ended by `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) {
      std::unique_lock<std::mutex> lock(mutex);
      return cv.wait_until(lock, deadline, [this] { return ended; });
    }
  };
  WorkerEnd writer_end_;
  WorkerEnd receiver_end_;

  // Only the relay sender writes the hardware-server connection, one message
  // at a time under hws_write_mutex_. Only the input loop shuts it down and
  // closes it: the sender that loses it sets hws_lost_ and wakes the loop,
  // and makes the new one once the loop has let the old one go.
  std::mutex hws_write_mutex_;
  std::atomic<bool> hws_lost_{false};
  // No connection to the hardware server could be made at start (its host
  // unknown, or the socket not set up): relays are dropped instead of
  // waiting. A reconnect never sets it: it tries again until it connects.
  std::atomic<bool> hws_unavailable_{false};
  std::mutex reply_mutex_;
  std::condition_variable reply_cv_;
  std::vector<uint8_t> replies_;
  uint64_t hws_generation_ = 0;  // under reply_mutex_
  bool awaiting_reply_ = false;  // under reply_mutex_
  // Relays whose wait ended without their answer are numbered in the order
  // they went: late_sent_ of them, of which late_taken_ have had their answer
  // or are on a connection gone (under reply_mutex_). The next answer while
  // some are left is relay late_taken_ + 1's.
  uint64_t late_sent_ = 0;
  uint64_t late_taken_ = 0;
  // The numbers whose late answer the file in progress wants, and the late
  // answers that came for them (under reply_mutex_).
  std::set<uint64_t> late_wanted_;
  std::map<uint64_t, uint8_t> late_answers_;
  // The input loop has closed the connection the sender lost (under
  // reply_mutex_).
  bool hws_retired_ = false;
  // A relay the sender stopped at a console after a chunk of it may have
  // reached it.
  struct StoppedRelay {
    // When its last chunk went there (monotonic milliseconds).
    int64_t last_ms = -1;
    // The late tags of its chunks that had no answer when it stopped.
    std::vector<uint64_t> unanswered;
  };
  // The stopped relays by console and relayed path. The relay sender's own.
  std::map<std::pair<uint32_t, std::string>, StoppedRelay> stopped_relays_;
  // For the late tags of those chunks: when the answer came, or the
  // connection they went over ended (monotonic milliseconds); -1 while
  // neither (under reply_mutex_). An answer tells when its chunk reached the
  // receiver, later than it went.
  std::map<uint64_t, int64_t> stopped_answers_;
  // The stopped relay's chunks reached the receiver there at the latest at
  // the time given, or -1 while some may still come (under reply_mutex_).
  int64_t stoppedRelayReached(const StoppedRelay& relay) const;
  // Forgets a stopped relay and its chunks' answers.
  void forgetStoppedRelay(std::map<std::pair<uint32_t, std::string>, StoppedRelay>::iterator it);

  // File in progress of the relay receiver. The receiver holds
  // relay_part_mutex_ while it works on a chunk, so that the end of the
  // daemon on another thread removes a part the receiver is not writing.
  std::mutex relay_part_mutex_;
  // The daemon ends: no part is begun (under relay_part_mutex_).
  bool relay_parts_ended_ = false;
  std::string file_path_;    // the relayed name
  std::string file_target_;  // where it lands
  std::string file_temp_;    // where its chunks go meanwhile
  int file_fd_ = -1;
  bool file_dropping_ = false;      // chunks of file_path_ are dropped until its end
  uint16_t file_next_chunk_ = 0;    // the number of its marked chunk due next; 0 unmarked
  int64_t file_last_chunk_ms_ = 0;  // monotonic time of its last chunk
};

#endif
