// Facts about the host that the agent reports to the service: names, kernel, memory, time zone.
// None of these fail: a fact that cannot be read gives its empty value and a log line.
#pragma once

#include <cstdint>
#include <string>

namespace dorvex {

struct KernelInfo {
  std::string system;   // "Linux"
  std::string node;     // host name
  std::string release;  // "6.1.0-18-amd64"
  std::string version;  // "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1 (2024-02-01)"
  std::string machine;  // "x86_64"
};

KernelInfo get_kernel_info();

// system-release-machine-with-glibc<version>, e.g. "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36".
std::string get_kernel_platform(const KernelInfo& kernel);

// The host (node) name.
std::string get_host_name();

// Total physical memory in bytes (MemTotal of meminfo_path); 0 when it cannot be read.
std::int64_t get_client_memory_info(const std::string& meminfo_path = "/proc/meminfo");

// The IANA zone name from the target of <root>etc/localtime (the part after "zoneinfo/", e.g.
// "America/Argentina/Buenos_Aires"; else its last two components); when that is not a link,
// the zone's abbreviation (daylight-saving form when the zone has one); "" on failure.
std::string get_iana_time_zone(const std::string& root = "/");

// Local time now as "YYYY-MM-DD HH:MM:SS.ffffff".
std::string local_time_with_microseconds();

}  // namespace dorvex
