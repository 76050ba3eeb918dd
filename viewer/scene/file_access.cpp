/*
 * Serves a regular file as a seekable, read-only stream buffer through thin wrappers over the
 * system's descriptor calls, one set for Windows and one for POSIX. Open records the size, and
 * ReadRaw, through which the file's bytes are read, holds each request to it. Small reads pass
 * through a buffer filled by underflow; large ones and ReadAll go straight to the caller's memory.
 * filePos_ marks the end of the buffered bytes, so seeking and reading must keep it in step with
 * the get area.
 */
#include "scene/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace ramulo::detail {
namespace {

constexpr int64_t kBufferBytes = 1 << 16;

#ifdef _WIN32
int OpenNoWait(const char* path) { return ::_open(path, _O_RDONLY | _O_BINARY); }
bool IsRegular(int fd, int64_t* size) {
  struct _stat64 st;
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG) return false;
  *size = st.st_size;
  return true;
}
// The C runtime's file numbers are 0 on Windows; the volume and file index are not.
bool IdOf(int fd, FileId* id) {
  BY_HANDLE_FILE_INFORMATION info;
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info)) return false;
  id->device = info.dwVolumeSerialNumber;
  id->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}
int CloseFd(int fd) { return ::_close(fd); }
int64_t ReadFd(int fd, char* into, int64_t n) {
  // _read returns an int, so a request is cut to 1 GiB; the loop in ReadRaw asks for the rest.
  return ::_read(fd, into, static_cast<unsigned>(std::min<int64_t>(n, 1 << 30)));
}
int64_t SeekFd(int fd, int64_t at) { return ::_lseeki64(fd, at, SEEK_SET); }
#else
int OpenNoWait(const char* path) { return ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); }
bool IsRegular(int fd, int64_t* size) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}
bool IdOf(int fd, FileId* id) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  id->device = static_cast<uint64_t>(st.st_dev);
  id->file = static_cast<uint64_t>(st.st_ino);
  return true;
}
int CloseFd(int fd) { return ::close(fd); }
int64_t ReadFd(int fd, char* into, int64_t n) {
  ssize_t got;
  // A signal that arrives before any byte is read ends the call with EINTR, which is no error of
  // the file.
  do {
    got = ::read(fd, into, static_cast<std::size_t>(n));
  } while (got < 0 && errno == EINTR);
  return got;
}
int64_t SeekFd(int fd, int64_t at) { return ::lseek(fd, static_cast<off_t>(at), SEEK_SET); }
#endif

}  // namespace

InputFile::InputFile() = default;

InputFile::~InputFile() { Close(); }

void InputFile::Close() {
  if (fd_ >= 0) CloseFd(fd_);
  fd_ = -1;
  size_ = 0;
  id_ = FileId();
  hasId_ = false;
  filePos_ = 0;
  setg(nullptr, nullptr, nullptr);
}

bool InputFile::Open(const std::string& path) {
  Close();
  const int fd = OpenNoWait(path.c_str());
  if (fd < 0) return false;
  int64_t size = 0;
  // Checked on the descriptor, not the path, so what was tested is what is read even if the path
  // is renamed meanwhile.
  if (!IsRegular(fd, &size)) {
    CloseFd(fd);
    return false;
  }
  fd_ = fd;
  size_ = size;
  hasId_ = IdOf(fd, &id_);
  return true;
}

int64_t InputFile::ReadRaw(char* into, int64_t n) {
  // With size_ 100 and filePos_ 90, a request for 65536 bytes becomes 10.
  n = std::min(n, size_ - filePos_);
  int64_t total = 0;
  while (total < n) {
    const int64_t got = ReadFd(fd_, into + total, n - total);
    if (got <= 0) break;  // end of file or a read error: the stream sees its end
    total += got;
  }
  filePos_ += total;
  return total;
}

InputFile::int_type InputFile::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (fd_ < 0) return traits_type::eof();
  // Allocated at the first buffered read, and kept by Close for the next file.
  if (!buffer_) buffer_ = std::make_unique<char[]>(kBufferBytes);
  const int64_t got = ReadRaw(buffer_.get(), kBufferBytes);
  if (got <= 0) return traits_type::eof();
  setg(buffer_.get(), buffer_.get(), buffer_.get() + got);
  return traits_type::to_int_type(*gptr());
}

std::streamsize InputFile::xsgetn(char* into, std::streamsize n) {
  // What is buffered first, then large reads straight into the caller's memory.
  std::streamsize total = std::min<std::streamsize>(n, egptr() - gptr());
  if (total > 0) {
    std::memcpy(into, gptr(), static_cast<std::size_t>(total));
    // gbump takes an int; total is at most kBufferBytes here, so the cast loses nothing.
    gbump(static_cast<int>(total));
  }
  if (total < n && fd_ >= 0) {
    if (n - total >= kBufferBytes) {
      total += ReadRaw(into + total, n - total);
    } else {
      total += std::streambuf::xsgetn(into + total, n - total);
    }
  }
  return total;
}

InputFile::pos_type InputFile::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  // The reader's position lies before filePos_ by the bytes still unread: after a first fill of
  // 65536 with 100 consumed, 65536 - 65436 = 100.
  const int64_t now = filePos_ - (egptr() - gptr());
  const int64_t base = dir == std::ios_base::beg ? 0 : dir == std::ios_base::end ? size_ : now;
  return seekpos(pos_type(off_type(base + off)), which);
}

InputFile::pos_type InputFile::seekpos(pos_type pos, std::ios_base::openmode which) {
  const auto at = static_cast<int64_t>(pos);
  if (fd_ < 0 || (which & std::ios_base::in) == 0 || at < 0 || at > size_) return pos_type(off_type(-1));
  if (SeekFd(fd_, at) != at) return pos_type(off_type(-1));
  filePos_ = at;
  // Drops the buffer even for a target inside it, or for a mere position query, so the next read
  // starts at filePos_.
  setg(nullptr, nullptr, nullptr);
  return pos;
}

bool InputFile::ReadAll(std::string* bytes) {
  if (fd_ < 0 || seekpos(pos_type(0), std::ios_base::in) != pos_type(0)) return false;
  const std::size_t start = bytes->size();
  bytes->resize(start + static_cast<std::size_t>(size_));
  const int64_t got = ReadRaw(bytes->data() + start, size_);
  // Cut to what arrived, so a short read leaves no zero filling behind the appended bytes.
  bytes->resize(start + static_cast<std::size_t>(got));
  return got == size_;
}

}  // namespace ramulo::detail
