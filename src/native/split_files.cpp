#include "native/split_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/app_output.h"
#include "core/errors.h"
#include "core/unique_fd.h"

namespace dorvex {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t BUFFER_SIZE = 1 << 20;

[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw Error(app_output("SPLIT_FILE_FAILED", path, what + ": " + std::strerror(errno)));
}

UniqueFd open_or_fail(const std::string& path, int flags, mode_t mode = 0600) {
  UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd.valid()) fail(path, "open");
  return fd;
}

void write_all(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path, "write");
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

ssize_t read_some(int fd, char* data, std::size_t size, const std::string& path) {
  while (true) {
    const ssize_t n = ::read(fd, data, size);
    if (n >= 0) return n;
    if (errno != EINTR) fail(path, "read");
  }
}

}  // namespace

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
  if (max_size == 0) throw Error(app_output("SPLIT_SIZE_INVALID", source, max_size));
  UniqueFd in = open_or_fail(source, O_RDONLY);
  std::vector<std::string> parts;
  std::vector<char> buffer(BUFFER_SIZE);
  try {
    UniqueFd out;
    std::uint64_t left_in_part = 0;
    while (true) {
      const ssize_t n = read_some(in.get(), buffer.data(), buffer.size(), source);
      if (n == 0) break;
      std::size_t offset = 0;
      while (offset < static_cast<std::size_t>(n)) {
        if (left_in_part == 0) {
          parts.push_back(prefix + split_part_suffix(parts.size()));
          out = open_or_fail(parts.back(), O_WRONLY | O_CREAT | O_TRUNC);
          left_in_part = max_size;
        }
        const std::size_t chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_in_part, static_cast<std::size_t>(n) - offset));
        write_all(out.get(), buffer.data() + offset, chunk, parts.back());
        offset += chunk;
        left_in_part -= chunk;
      }
    }
  } catch (...) {
    std::error_code ignored;
    for (const auto& part : parts) fs::remove(part, ignored);
    throw;
  }
  return parts;
}

void join_split_resource(const std::string& prefix, const std::string& target) {
  const fs::path prefix_path(prefix);
  fs::path folder = prefix_path.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> parts;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string path = (folder / entry.path().filename()).string();
    const std::string name = prefix_path.parent_path().empty() ? entry.path().filename().string() : path;
    if (name.rfind(prefix, 0) == 0 && entry.is_regular_file() && fs::absolute(path) != fs::absolute(target))
      parts.push_back(name);
  }
  if (error) throw Error(app_output("SPLIT_FILE_FAILED", prefix, error.message()));
  std::sort(parts.begin(), parts.end());
  join_files(parts, target);
}

void join_files(const std::vector<std::string>& parts, const std::string& target) {
  UniqueFd out = open_or_fail(target, O_WRONLY | O_CREAT | O_TRUNC);
  std::vector<char> buffer(BUFFER_SIZE);
  for (const auto& part : parts) {
    UniqueFd in = open_or_fail(part, O_RDONLY);
    while (const ssize_t n = read_some(in.get(), buffer.data(), buffer.size(), part))
      write_all(out.get(), buffer.data(), static_cast<std::size_t>(n), target);
  }
}

}  // namespace dorvex
