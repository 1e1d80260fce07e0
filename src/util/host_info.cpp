/*
 * Reads facts about the host from the C library and from files: uname for names and kernel, a
 * meminfo file for memory, the localtime link for the time zone. The platform text and the host
 * name are built from the same kernel record, which has empty fields when uname fails. The memory
 * and zone readers do their work inside log_call_without_raising and turn a missing result into 0
 * or an empty string. No result is cached here, so each call asks the system again.
 */
#include "util/host_info.h"

#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/errors.h"
#include "log/log.h"

namespace dorvex {

namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::istringstream in(path);
  std::string part;
  while (std::getline(in, part, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// Uses the first "zoneinfo" component that has something after it:
// "/usr/share/zoneinfo/posix/Europe/Paris" gives "Europe/Paris". Without one, the last two
// components are taken, so "/data/Europe/Paris" gives the same name.
std::string zone_from_link_target(const std::string& target) {
  std::vector<std::string> parts = split_path(target);
  // Written as i + 1 < size because size() - 1 would wrap around for an empty list; it also keeps
  // parts[first] in range.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (parts[i] != "zoneinfo") continue;
    std::size_t first = i + 1;
    // zoneinfo/posix/... and zoneinfo/right/... hold the same zones under other rules.
    if ((parts[first] == "posix" || parts[first] == "right") && first + 1 < parts.size()) ++first;
    std::string zone;
    for (std::size_t k = first; k < parts.size(); ++k) zone += (zone.empty() ? "" : "/") + parts[k];
    return zone;
  }
  if (parts.size() >= 2) return parts[parts.size() - 2] + "/" + parts.back();
  return parts.empty() ? std::string() : parts.back();
}

}  // namespace

KernelInfo get_kernel_info() {
  struct utsname name {};
  if (::uname(&name) != 0) return KernelInfo{};
  return KernelInfo{name.sysname, name.nodename, name.release, name.version, name.machine};
}

std::string get_kernel_platform(const KernelInfo& kernel) {
  return kernel.system + "-" + kernel.release + "-" + kernel.machine + "-with-glibc" + gnu_get_libc_version();
}

std::string get_host_name() { return get_kernel_info().node; }

std::int64_t get_client_memory_info(const std::string& meminfo_path) {
  auto total = log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "get_client_memory_info", [&] {
    std::ifstream in(meminfo_path);
    if (!in) throw Error("cannot read " + meminfo_path + ": " + std::strerror(errno));
    std::string line;
    while (std::getline(in, line)) {
      long long kib = 0;
      // The label must match from the start of the line, and the blank in the format accepts a run
      // of spaces. "MemTotal:   16384 kB" yields 16384, returned as 16384 * 1024 = 16777216 bytes.
      if (std::sscanf(line.c_str(), "MemTotal: %lld kB", &kib) == 1 && kib > 0) {
        return static_cast<std::int64_t>(kib) * 1024;
      }
    }
    throw Error("no MemTotal line in " + meminfo_path);
  });
  return total.value_or(0);
}

std::string get_iana_time_zone(const std::string& root) {
  auto zone = log_call_without_raising(LogContract::OnlyExceptionWithoutRaising, "get_iana_time_zone", [&] {
    std::string path = root;
    if (path.empty() || path.back() != '/') path += '/';
    path += "etc/localtime";
    std::vector<char> target(4096);
    // readlink adds no terminating zero, so the string is built from the returned length. A path
    // that is not a link gives -1 and falls through to the C library's zone names.
    ssize_t size = ::readlink(path.c_str(), target.data(), target.size() - 1);
    if (size > 0) return zone_from_link_target(std::string(target.data(), static_cast<std::size_t>(size)));
    ::tzset();
    // tzname and daylight are set by tzset, which therefore has to run first. A nonzero daylight
    // means that the zone has daylight-saving rules, not that they apply today.
    return std::string(tzname[daylight ? 1 : 0]);
  });
  return zone.value_or("");
}

std::string local_time_with_microseconds() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
  // The remainder takes the sign of the dividend, so a clock set before 1970 gives a negative
  // value: -250000 becomes 750000.
  if (micros < 0) micros += 1000000;
  std::tm local {};
  ::localtime_r(&seconds, &local);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%06lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<long long>(micros));
  return text;
}

}  // namespace dorvex
