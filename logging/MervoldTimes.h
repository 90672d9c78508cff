// MervoldTimes: every wait of the trace logging daemon, in seconds of the
// system's time. Waits are scaled by QUORL_TIME_SCALE, so black-box tests
// shorten them all at once; the trace file's open pause goes through
// quorl::clock(), so unit tests on a fake clock skip it.
#ifndef QUORL_MERVOLD_TIMES_H
#define QUORL_MERVOLD_TIMES_H

namespace mervold_times {

// Pause between starting the workers and dialling the hardware server.
constexpr double START_PAUSE = 20.0;
// Binds of the trace port, and the pause after each failed one.
constexpr int BIND_TRIES = 11;
constexpr double BIND_RETRY_PAUSE = 30.0;
// Connects to the hardware server, and the pause after each failed one.
constexpr int HWS_CONNECT_TRIES = 120;
constexpr double HWS_CONNECT_PAUSE = 30.0;
// How long the registration's answer may take.
constexpr double HWS_REGISTER_ANSWER_WAIT = 20.0;
// Period of the configuration watcher (config re-read, rotation, flush).
constexpr double CONFIG_CHECK_PERIOD = 60.0;
// Period of the master/backup watcher.
constexpr double MB_CONFIG_CHECK_PERIOD = 60.0;
// How long one relay message may take to be written whole.
constexpr double RELAY_WRITE_WAIT = 20.0;
// Tries and their spacing (milliseconds, real time) of the wait for a relay's answer.
constexpr int RELAY_REPLY_TRIES = 200;
constexpr int RELAY_REPLY_TRY_MS = 5;
// Pause before a file chunk that could not be written is sent again.
constexpr double CHUNK_RESEND_PAUSE = 25.0;
// How long a relayed file in progress may go without a chunk before the
// receiver drops it, so that only a relay that ended (its sender gone, or the
// file stopped) is dropped.
constexpr double RELAY_FILE_IDLE_LIMIT = 180.0;
// How long a chunk written whole may take through the hardware server and the
// receiver's queue before the receiver takes it.
constexpr double RELAY_CHUNK_TRANSIT = 20.0;
// How long after its last chunk at a console the sender still goes on with a
// file there. A reconnect may take up to HWS_CONNECT_TRIES connects
// HWS_CONNECT_PAUSE apart, far beyond the receiver's idle limit: a chunk that
// could go only later would be taken there as the first of a new relay, so
// the file is given up at that console instead.
constexpr double RELAY_FILE_RESUME_LIMIT = 140.0;
// The sender's answer wait, in seconds of real time.
constexpr double RELAY_REPLY_WAIT = RELAY_REPLY_TRIES * RELAY_REPLY_TRY_MS / 1000.0;
static_assert(RELAY_FILE_RESUME_LIMIT + RELAY_WRITE_WAIT + RELAY_CHUNK_TRANSIT <=
                  RELAY_FILE_IDLE_LIMIT,
              "a chunk the sender goes on with must reach the receiver within its idle limit");
// From the last chunk that went (its answer waited for), a chunk goes at its
// third send after two writes that failed, each followed by the resend pause
// and a new connection (made at its first connect) with its registration.
static_assert(RELAY_FILE_RESUME_LIMIT >
                  RELAY_REPLY_WAIT +
                      2 * (RELAY_WRITE_WAIT + CHUNK_RESEND_PAUSE + HWS_REGISTER_ANSWER_WAIT),
              "a chunk that goes at its third send over a connection made at its first "
              "connect must not stop its file");
// How long, before a file's last chunk goes to a console (it makes the
// receiver take the file as whole), the sender waits for the late answers
// to the file's chunks there that had none within the answer wait; and as
// long for the last chunk's own late answer.
constexpr double RELAY_LATE_ANSWER_WAIT = 20.0;
static_assert(RELAY_REPLY_WAIT + RELAY_LATE_ANSWER_WAIT + RELAY_WRITE_WAIT <
                  RELAY_FILE_RESUME_LIMIT,
              "a last chunk that waited for late answers must go at its first send");
// A new relay of a path whose relay the sender stopped at a console goes there
// only once the receiver has surely dropped the stopped part: this long after
// the stopped relay's last chunk there.
constexpr double RELAY_RESTART_WAIT = RELAY_FILE_IDLE_LIMIT + RELAY_CHUNK_TRANSIT;
// How long a new relay of a path waits for the answers to the chunks of its
// stopped relay that had none while their connection stays open: an answer
// comes when the hardware server has handled its chunk, and the restart wait
// counts from the last one. A hardware server that holds them longer is
// taken to have handled them when this wait ends; a receiver that reads the
// chunks' marks still never joins them to another relay.
constexpr double RELAY_STOPPED_ANSWER_WAIT = RELAY_RESTART_WAIT;
// Pause after every read of record bytes from a client. It is 0: a client's
// partial record is kept across passes, so nothing needs the rest to arrive
// meanwhile, and 5 ms after every read held the daemon at about 190 records
// a second, filled the clients' socket buffers and blocked a sender for
// 0.7 s (bench/mervold_bench).
constexpr double READ_PAUSE = 0.0;
// How long a SIGTERM waits for the writer to write the records already
// taken and the relay receiver to handle the relays already taken (both in
// this one bound), before the daemon ends with whatever is left.
constexpr double SIGTERM_DRAIN_WAIT = 20.0;
// How long the listening socket rests after accept() found no descriptor or
// no kernel memory free (EMFILE, ENFILE, ENOBUFS, ENOMEM): the waiting
// connection keeps it readable, so polling it again at once would only spin.
constexpr double ACCEPT_PAUSE = 1.0;
// Pause after every open of the trace file.
constexpr double TRACE_OPEN_PAUSE = 1.0;
// How often a daemon that moved away from its shell parent looks whether it
// has been handed to process 1 or a subreaper.
constexpr double DETACH_CHECK_PERIOD = 1.0;

}  // namespace mervold_times

#endif
