// Opening the viewer's input files: regular files only.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

namespace ramulo::detail {

/// What names a file itself rather than a path to it: the device (volume)
/// that holds it and its number there. Two paths lead to one file, through
/// "." or "..", links or other spellings, exactly when their ids are equal.
struct FileId {
  uint64_t device = 0;
  uint64_t file = 0;
  auto operator<=>(const FileId&) const = default;
};

/// A regular file open for reading, as a stream buffer (wrap it in an
/// std::istream). Anything else that a path may name, a folder, a FIFO, a
/// device such as /dev/zero, is "cannot be opened": the path is opened
/// without waiting (a FIFO with no writer would block an ordinary open) and
/// the opened descriptor must be a regular file. Bytes are read as they are
/// (binary); the text readers drop the '\r' of Windows line ends themselves.
class InputFile : public std::streambuf {
 public:
  InputFile();
  ~InputFile() override;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  /// Opens path. False, with the file left closed, when path cannot be
  /// opened or is not a regular file.
  bool Open(const std::string& path);
  /// The file's size when it was opened. Reading never goes past it, so a
  /// file that grows meanwhile yields no more than this.
  int64_t Size() const { return size_; }
  /// The open file's id; false when the system gave none.
  bool Id(FileId* id) const {
    *id = id_;
    return hasId_;
  }
  /// Appends the whole file (from the start, at most Size() bytes) to bytes.
  /// False when a read fails or the file turns out shorter. May throw
  /// std::bad_alloc.
  bool ReadAll(std::string* bytes);

 protected:
  int_type underflow() override;
  std::streamsize xsgetn(char* into, std::streamsize n) override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  // Reads up to n bytes at the current file position, stopping at size_.
  int64_t ReadRaw(char* into, int64_t n);
  void Close();

  int fd_ = -1;
  int64_t size_ = 0;
  FileId id_;
  bool hasId_ = false;
  int64_t filePos_ = 0;  // file offset of the end of the buffered bytes
  std::unique_ptr<char[]> buffer_;
};

}  // namespace ramulo::detail
