/*
 * Builds the machine description in two steps: collect_machine_info fills a MachineInfo from the
 * host, distribution and container helpers, and render_machine_info_xml turns that struct into
 * text without asking the host again. One helper writes DockerInfo for both the full description
 * and the separate settings text, which keeps the two alike. The root argument steers the zone,
 * distribution and container lookups, while kernel and memory facts come from the running system
 * whatever root is.
 */
#include "util/machine_info.h"

#include <pugixml.hpp>
#include <sstream>

#include "log/log.h"
#include "util/container.h"
#include "util/host_info.h"

namespace dorvex {

namespace {

// The parent may be an element or a whole document, since a pugixml document is itself a node; in
// the latter case DockerInfo becomes the top element.
void append_docker_info(pugi::xml_node parent, const std::string& host_name) {
  pugi::xml_node docker = parent.append_child("DockerInfo");
  docker.append_attribute("IsAppRunInDocker") = "True";
  docker.append_attribute("ContainerId") = host_name.c_str();
}

void append_text_element(pugi::xml_node parent, const char* name, const std::string& value) {
  parent.append_child(name).text().set(value.c_str());
}

std::string to_xml_text(const pugi::xml_node& node) {
  std::ostringstream out;
  // Escaping of characters such as & and < happens here, during printing, so values are stored in
  // the tree as plain text and must not be escaped beforehand.
  node.print(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace

MachineInfo collect_machine_info(const std::string& root) {
  // A single uname call supplies all the kernel fields and the platform text, so they describe the
  // same moment.
  KernelInfo kernel = get_kernel_info();
  MachineInfo info;
  info.time = local_time_with_microseconds();
  info.time_zone = get_iana_time_zone(root);
  info.distro = get_distro_info(root);
  info.memory_bytes = get_client_memory_info();
  info.system = kernel.system;
  info.node_name = kernel.node;
  info.machine = kernel.machine;
  info.kernel_version = kernel.version;
  info.kernel_release = kernel.release;
  info.kernel_platform = get_kernel_platform(kernel);
  info.in_container = is_app_run_in_docker_container(root);
  return info;
}

std::string render_machine_info_xml(const MachineInfo& info) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("SystemInfo");
  root.append_attribute("xmlns") = "";

  pugi::xml_node os = root.append_child("OSInfo");
  os.append_attribute("Time") = info.time.c_str();
  os.append_attribute("TimeZone") = info.time_zone.c_str();
  os.append_attribute("LinuxId") = info.distro.os.c_str();
  os.append_attribute("LinuxIdLike") = info.distro.os_like.c_str();
  os.append_attribute("LinuxPrettyName") = info.distro.pretty_name.c_str();
  os.append_attribute("LinuxVersionId") = info.distro.version.c_str();

  // A memory size that could not be read arrives as 0 and is written as "0"; the element is not
  // left out.
  append_text_element(root, "MemoryInfo", std::to_string(info.memory_bytes));
  append_text_element(root, "OperatingSystem", info.system);
  append_text_element(root, "NodeName", info.node_name);
  append_text_element(root, "MachineInfo", info.machine);
  append_text_element(root, "KernelVersion", info.kernel_version);
  append_text_element(root, "KernelRelease", info.kernel_release);
  append_text_element(root, "KernelPlatform", info.kernel_platform);
  // The node name doubles as ContainerId, so both places in the XML carry the same value.
  if (info.in_container) append_docker_info(root, info.node_name);
  return to_xml_text(document);
}

std::string get_user_machine_info_in_xml(const std::string& root) {
  return log_call(LogContract::ModuleMethod, "get_user_machine_info_in_xml",
                  [&] { return render_machine_info_xml(collect_machine_info(root)); });
}

std::string detect_if_app_run_in_docker_container_and_return_settings(const std::string& root) {
  if (!is_app_run_in_docker_container(root)) return "";
  pugi::xml_document document;
  append_docker_info(document, get_host_name());
  return to_xml_text(document);
}

}  // namespace dorvex
