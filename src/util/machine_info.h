// The machine description sent to the service at registration and on every settings update:
// an XML text with root SystemInfo (xmlns="") holding OSInfo (time, zone, distribution),
// MemoryInfo, OperatingSystem, NodeName, MachineInfo, KernelVersion, KernelRelease,
// KernelPlatform and, inside a container only, DockerInfo. Values are XML-escaped.
#pragma once

#include <cstdint>
#include <string>

#include "util/distro_info.h"

namespace dorvex {

struct MachineInfo {
  std::string time;       // local time, YYYY-MM-DD HH:MM:SS.ffffff
  std::string time_zone;  // IANA name or abbreviation
  DistroInfo distro;
  std::int64_t memory_bytes = 0;
  std::string system;
  std::string node_name;
  std::string machine;
  std::string kernel_version;
  std::string kernel_release;
  std::string kernel_platform;
  bool in_container = false;
};

// Gathers the facts of this host; root ("/" outside tests) locates etc/ and .dockerenv.
MachineInfo collect_machine_info(const std::string& root = "/");

// The XML text of info, without declaration or line breaks.
std::string render_machine_info_xml(const MachineInfo& info);

// render_machine_info_xml(collect_machine_info(root)).
std::string get_user_machine_info_in_xml(const std::string& root = "/");

// The DockerInfo element text (IsAppRunInDocker="True", ContainerId = host name) inside a
// container, "" otherwise.
std::string detect_if_app_run_in_docker_container_and_return_settings(const std::string& root = "/");

}  // namespace dorvex
