/*
 * Keeps replies, queued status answers and handles in one process-wide State, which the C entry
 * points fill or consume and the vexa_standin functions read, script or reset. A status answer
 * must be queued before the vexastat call that needs it. State outlives a single test, so clear()
 * separates one case from the next.
 */
#include "Vexa.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>

namespace {

constexpr int kHeader = 118;
constexpr int kRecord = 100;

struct State {
  std::vector<vexa_standin::Reply> replies;
  std::deque<vexa_standin::StatAnswer> answers;
  // Each handle is its own allocation, so its address stays valid and distinct while the vector
  // grows.
  std::vector<std::unique_ptr<char>> handles;
  int status_calls = 0;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

extern "C" void* vexarrqs(char* request) {
  (void)request;
  state().handles.emplace_back(new char(0));
  return state().handles.back().get();
}

// Copies the bytes, so the caller may reuse its buffer. A null buffer still records the stated
// length, with no bytes.
extern "C" int vexasrpy(void* handle, char* buffer, int length, int continued) {
  vexa_standin::Reply r;
  r.handle = handle;
  r.length = length;
  r.continued = continued;
  if (buffer != nullptr && length > 0)
    r.bytes.assign(reinterpret_cast<uint8_t*>(buffer), reinterpret_cast<uint8_t*>(buffer) + length);
  state().replies.push_back(std::move(r));
  return 0;
}

extern "C" int vexastat(const char*, const char*, int, short* length, char* buffer,
                        int* continued) {
  State& s = state();
  ++s.status_calls;
  // Such a failed call is counted but takes no answer from the queue.
  if (s.answers.empty() || length == nullptr || buffer == nullptr || continued == nullptr)
    return -1;
  vexa_standin::StatAnswer a = s.answers.front();
  s.answers.pop_front();
  // A scripted failure uses up its answer and leaves the outputs untouched.
  if (a.result != 0) return a.result;
  const int room = *length;
  // Only whole records fit: a 350-byte buffer has room for two, and further ones of this answer
  // are dropped.
  const int fit = std::max(0, (room - kHeader) / kRecord);
  const int n = std::min(fit, static_cast<int>(a.records.size()));
  std::memset(buffer, 0, static_cast<size_t>(std::max(room, 0)));
  for (int i = 0; i < n; ++i) {
    const auto& rec = a.records[static_cast<size_t>(i)];
    std::memcpy(buffer + kHeader + i * kRecord, rec.data(),
                std::min(rec.size(), static_cast<size_t>(kRecord)));
  }
  *length = static_cast<short>(kHeader + n * kRecord);
  *continued = a.continued;
  return 0;
}

namespace vexa_standin {

const std::vector<Reply>& replies() {
  return state().replies;
}
int requests() {
  return static_cast<int>(state().handles.size());
}
// Replaces answers still queued instead of adding to them.
void scriptStatus(const std::vector<StatAnswer>& answers) {
  state().answers.assign(answers.begin(), answers.end());
}
int statusCalls() {
  return state().status_calls;
}
// Frees the handles too, so earlier ones must not be used afterwards.
void clear() {
  State& s = state();
  s.replies.clear();
  s.answers.clear();
  s.handles.clear();
  s.status_calls = 0;
}

}  // namespace vexa_standin
