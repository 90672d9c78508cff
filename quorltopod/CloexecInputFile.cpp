// CloexecInputFile: see CloexecInputFile.h.
#include "CloexecInputFile.h"

#include <fcntl.h>
#include <unistd.h>

CloexecInputFile::CloexecInputFile() : std::istream(nullptr) {}

void CloexecInputFile::open(const std::string& path) {
  if (is_open()) return;
  // O_CLOEXEC with the open itself: a program another thread starts at the
  // same moment cannot get the descriptor either.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setstate(std::ios::failbit);
    return;
  }
  // The buffer owns the descriptor from here and closes it with the stream.
  buf_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::in);
  if (!buf_->is_open()) {
    buf_.reset();
    ::close(fd);
    setstate(std::ios::failbit);
    return;
  }
  rdbuf(buf_.get());
}

bool CloexecInputFile::is_open() const {
  return buf_ != nullptr && buf_->is_open();
}
