// Which Linux distribution the agent runs on, read from the release files under /etc, and the
// package family (deb or rpm) an update for it must use.
#pragma once

#include <string>
#include <string_view>

namespace dorvex {

struct DistroInfo {
  std::string os;           // id, e.g. "debian"
  std::string version;      // version id, e.g. "12"; "old" for old SuSE and Red Hat files
  std::string os_like;      // related ids, e.g. "rhel fedora"
  std::string pretty_name;  // lower-cased display name
};

// Filled from the first of <root>etc/os-release, lsb-release, debian_version, SuSe-release,
// redhat-release that exists; all fields empty when none does. root is "/" outside tests.
DistroInfo get_distro_info(const std::string& root = "/");

enum class DistroFamily { DEB, RPM, UNSUPPORTED };

// The family of an os id through LINUX_DISTROS_DEB / LINUX_DISTROS_RPM.
DistroFamily get_distro_family(std::string_view os_id);

}  // namespace dorvex
