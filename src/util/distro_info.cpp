/*
 * Release files are probed from the most detailed to the least, and the first one present alone
 * decides the result. The two "NAME=value" formats share one line parser that lower-cases names
 * and values, and each format picks the names it knows. The remaining files give a fixed id, with
 * a version read from the file or set to "old". Mapping an id to a package family is a separate
 * step that reads no files.
 */
#include "util/distro_info.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/app_names.h"
#include "util/strings.h"

namespace dorvex {

namespace {

std::string etc_path(std::string root, std::string_view name) {
  // Both "/srv/x" and "/srv/x/" lead to "/srv/x/etc/...", and an empty root is treated as "/".
  if (root.empty() || root.back() != '/') root += '/';
  return root + "etc/" + std::string(name);
}

bool exists(const std::string& path) {
  struct stat info {};
  // Links are followed, so a link whose target is gone counts as missing and the next release file
  // is tried.
  return ::stat(path.c_str(), &info) == 0;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string remove_all(std::string text, char c) {
  text.erase(std::remove(text.begin(), text.end(), c), text.end());
  return text;
}

// Lines of "NAME=value": calls assign(lower-cased trimmed name, text between the first and the
// second "=", trimmed and lower-cased). Lines without "=" are skipped.
template <typename Assign>
void for_each_setting(const std::string& text, Assign assign) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t first = line.find('=');
    if (first == std::string::npos) continue;
    std::size_t second = line.find('=', first + 1);
    std::string name = to_lower_ascii(trim_white_space(std::string_view(line).substr(0, first)));
    // The length is counted from after the first "=", so "A=b=c" yields "b"; without a second "="
    // the rest of the line is taken.
    std::string_view raw = std::string_view(line).substr(first + 1, second == std::string::npos ? std::string::npos
                                                                                                : second - first - 1);
    assign(name, to_lower_ascii(trim_white_space(raw)));
  }
}

DistroInfo from_os_release(const std::string& text) {
  DistroInfo info;
  for_each_setting(text, [&](const std::string& name, std::string value) {
    // Double quotes go first, wherever they stand, so that the single-quote test then sees the
    // real first and last characters.
    value = remove_all(value, '"');
    // The file's format allows shell single quotes as well; they are not part of the value.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') value = value.substr(1, value.size() - 2);
    // Names arrive lower-cased, hence "id" for a line "ID=debian". A repeated name overwrites the
    // earlier value.
    if (name == "id") info.os = value;
    else if (name == "version_id") info.version = value;
    else if (name == "id_like") info.os_like = value;
    else if (name == "pretty_name") info.pretty_name = value;
  });
  return info;
}

DistroInfo from_lsb_release(const std::string& text) {
  DistroInfo info;
  for_each_setting(text, [&](const std::string& name, const std::string& value) {
    if (name == "distrib_id") info.os = value;
    else if (name == "distrib_release") info.version = value;
  });
  return info;
}

}  // namespace

DistroInfo get_distro_info(const std::string& root) {
  // There is no falling through: an os-release without an ID line gives an empty os even if
  // lsb-release could name one.
  if (auto path = etc_path(root, "os-release"); exists(path)) return from_os_release(read_text(path));
  if (auto path = etc_path(root, "lsb-release"); exists(path)) return from_lsb_release(read_text(path));
  if (auto path = etc_path(root, "debian_version"); exists(path)) {
    // The whole file is the version; trimming drops its final newline, but the letters keep their
    // case, unlike values from the parsed files.
    return DistroInfo{"debian", trim_white_space(read_text(path)), "", ""};
  }
  if (exists(etc_path(root, "SuSe-release"))) return DistroInfo{"suse", "old", "", ""};
  if (exists(etc_path(root, "redhat-release"))) return DistroInfo{"centos", "old", "", ""};
  return DistroInfo{};
}

DistroFamily get_distro_family(std::string_view os_id) {
  // The match is exact, so the id must be spelled as in the lists; an id in neither, the empty one
  // included, is UNSUPPORTED.
  if (std::find(LINUX_DISTROS_DEB.begin(), LINUX_DISTROS_DEB.end(), os_id) != LINUX_DISTROS_DEB.end()) {
    return DistroFamily::DEB;
  }
  if (std::find(LINUX_DISTROS_RPM.begin(), LINUX_DISTROS_RPM.end(), os_id) != LINUX_DISTROS_RPM.end()) {
    return DistroFamily::RPM;
  }
  return DistroFamily::UNSUPPORTED;
}

}  // namespace dorvex
