// Seam: the process-wide, replaceable instance behind a seam such as the
// resolver or the interface list: the real implementation unless a test
// installed another. Installing and reading are atomic, so a test may
// install its replacement while the code under test runs threads.
#ifndef QUORL_SEAM_H
#define QUORL_SEAM_H

#include <atomic>

namespace quorl {

template <typename Iface>
class Seam {
 public:
  explicit Seam(Iface& real) : real_(real) {}
  Seam(const Seam&) = delete;
  Seam& operator=(const Seam&) = delete;

  Iface& real() { return real_; }
  Iface& get() {
    Iface* i = installed_.load(std::memory_order_acquire);
    return i != nullptr ? *i : real_;
  }
  // nullptr restores the real one. The caller keeps ownership of
  // `replacement` and keeps it alive while installed.
  void set(Iface* replacement) { installed_.store(replacement, std::memory_order_release); }

 private:
  Iface& real_;
  std::atomic<Iface*> installed_{nullptr};
};

}  // namespace quorl

#endif
