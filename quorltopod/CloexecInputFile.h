// CloexecInputFile: an input file stream whose descriptor is close-on-exec
// from the moment it is opened, for a file the daemon keeps open while it
// starts programs (the snapshot script must not inherit it). std::ifstream
// cannot ask for that; this stream reads, seeks and reports its state as
// one does.
#ifndef QUORLTOPOD_CLOEXEC_INPUT_FILE_H
#define QUORLTOPOD_CLOEXEC_INPUT_FILE_H

#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <string>

class CloexecInputFile : public std::istream {
 public:
  CloexecInputFile();
  CloexecInputFile(const CloexecInputFile&) = delete;
  CloexecInputFile& operator=(const CloexecInputFile&) = delete;
  // Opens `path` for reading; on failure the stream stays closed and its
  // fail bit is set. A stream already open is left as it is.
  void open(const std::string& path);
  bool is_open() const;

 private:
  std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> buf_;
};

#endif
