/*
 * Cuts a file into numbered parts of limited size and puts such parts together again. Splitting
 * streams the source through one buffer and opens a new OutputFile whenever the current part is
 * full; joining finds the parts by prefix, sorts their names and appends them to one target. Both
 * rely on OutputFile for clean-up: each file must be finished and then kept, otherwise its
 * destructor deletes it. The suffixes are made so that sorting by name gives the order of writing.
 */
#include "native/split_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"
#include "util/files.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t BUFFER_SIZE = 1 << 20;

[[noreturn]] void fail(const std::string& path, const std::string& what, int error) {
  throw Error(app_output("SPLIT_FILE_FAILED", path, what + ": " + std::strerror(error)));
}

UniqueFd open_input(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) fail(path, "open", errno);
  return fd;
}

// A file this module writes: created new (an existing name, a planted link included, is refused
// and left as it is), flushed and closed with every result checked, and removed again unless the
// whole operation succeeded.
class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {
    // O_EXCL makes the open fail when the name exists, so the destructor can only ever delete a
    // file that this object created.
    fd_ = UniqueFd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) fail(path_, "create", errno);
    created_ = true;
  }
  ~OutputFile() {
    if (!created_ || kept_) return;
    fd_.reset();
    try {
      remove_path(path_);
    } catch (const std::exception&) {
      // the operation's own error is the one reported
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }

  void write(const char* data, std::size_t size) {
    // write may take fewer bytes than asked, so the loop moves on by what was taken and repeats
    // the call after a signal.
    while (size > 0) {
      const ssize_t n = ::write(fd_.get(), data, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        fail(path_, "write", errno);
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  // Flushes to disk and closes: a full disk or an I/O error may show only here.
  void finish() {
    if (::fsync(fd_.get()) != 0) fail(path_, "fsync", errno);
    if (fd_.reset() != 0) fail(path_, "close", errno);
  }

  // The file stays when this object goes.
  void keep() { kept_ = true; }

 private:
  std::string path_;
  UniqueFd fd_;
  bool created_ = false;
  bool kept_ = false;
};

// Returns 0 only at the end of the file and throws on errors, so callers never see a negative
// count.
ssize_t read_some(int fd, char* data, std::size_t size, const std::string& path) {
  while (true) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) fail(path, "read", errno);
  }
}

}  // namespace

// Gives suffixes that sort as text in the order of index, however many there are. Indexes 0 to 89
// give 00 to 89. Index 90 leaves 0 with one leading nine and width 3, so it gives 9000; index 989
// gives 9899, and 990 gives 990000. No two-digit suffix starts with 9, which is why 89 sorts
// before 9000.
std::string split_part_suffix(std::size_t index) {
  std::string nines;
  std::size_t width = 2;
  std::size_t span = 90;
  while (index >= span) {
    index -= span;
    nines += '9';
    ++width;
    span *= 10;
  }
  std::string digits = std::to_string(index);
  return nines + std::string(width - digits.size(), '0') + digits;
}

std::vector<std::string> split_resource(std::uint64_t max_size, const std::string& source, const std::string& prefix) {
  // A limit of zero would open new parts forever without writing a byte.
  if (max_size == 0) throw Error(app_output("SPLIT_SIZE_INVALID", source, max_size));
  UniqueFd in = open_input(source);
  // Every part is removed again (by its OutputFile) unless all of them were written.
  std::vector<std::unique_ptr<OutputFile>> parts;
  std::vector<char> buffer(BUFFER_SIZE);
  std::uint64_t left_in_part = 0;
  while (true) {
    const ssize_t n = read_some(in.get(), buffer.data(), buffer.size(), source);
    if (n == 0) break;
    std::size_t offset = 0;
    while (offset < static_cast<std::size_t>(n)) {
      // A part is opened only when there is a byte to put in it, so an empty source gives no parts
      // and 6 bytes with a limit of 3 give two, not a third empty one.
      if (left_in_part == 0) {
        // Finishing closes the full part before the next is opened, so many parts do not use up
        // the file descriptors.
        if (!parts.empty()) parts.back()->finish();
        parts.push_back(std::make_unique<OutputFile>(prefix + split_part_suffix(parts.size())));
        left_in_part = max_size;
      }
      // One read may span several parts. With a limit of 1,500,000 and full reads of 1,048,576
      // bytes, the second read puts 451,424 bytes in part 00 and the other 597,152 in part 01.
      const std::size_t chunk =
          static_cast<std::size_t>(std::min<std::uint64_t>(left_in_part, static_cast<std::size_t>(n) - offset));
      parts.back()->write(buffer.data() + offset, chunk);
      offset += chunk;
      left_in_part -= chunk;
    }
  }
  if (!parts.empty()) parts.back()->finish();
  std::vector<std::string> paths;
  // Reached only when the last part is on disk too; an exception before this point destroys parts
  // and deletes every file made so far.
  for (auto& part : parts) {
    part->keep();
    paths.push_back(part->path());
  }
  return paths;
}

void join_split_resource(const std::string& prefix, const std::string& target) {
  const fs::path prefix_path(prefix);
  fs::path folder = prefix_path.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> parts;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string path = (folder / entry.path().filename()).string();
    // The name is compared in the form the caller used: a prefix without a folder is matched
    // against the bare file name, not against "./name".
    const std::string name = prefix_path.parent_path().empty() ? entry.path().filename().string() : path;
    if (name.rfind(prefix, 0) == 0 && entry.is_regular_file() && fs::absolute(path) != fs::absolute(target))
      parts.push_back(name);
  }
  // If the folder cannot be opened, the iterator starts at its end and the loop is skipped; this
  // check tells that from a folder without matches.
  if (error) throw Error(app_output("SPLIT_FILE_FAILED", prefix, error.message()));
  // Directory order is arbitrary; sorting restores the order in which the parts were written.
  std::sort(parts.begin(), parts.end());
  join_files(parts, target);
}

// Appends the parts in the order given. An empty list creates an empty target, and a part that
// cannot be read removes the target again.
void join_files(const std::vector<std::string>& parts, const std::string& target) {
  OutputFile out(target);
  std::vector<char> buffer(BUFFER_SIZE);
  for (const auto& part : parts) {
    UniqueFd in = open_input(part);
    while (const ssize_t n = read_some(in.get(), buffer.data(), buffer.size(), part))
      out.write(buffer.data(), static_cast<std::size_t>(n));
  }
  out.finish();
  out.keep();
}

}  // namespace dorvex
