#include "service/installation_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/app_output.h"
#include "core/unique_fd.h"
#include "log/log.h"
#include "util/names.h"
#include "util/strings.h"

namespace dorvex {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

void write_id(const std::string& path, const std::string& id) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  bool ok = fd.valid();
  std::size_t done = 0;
  while (ok && done < id.size()) {
    ssize_t written = ::write(fd.get(), id.data() + done, id.size() - done);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  if (ok) ok = fd.reset() == 0;
  if (!ok) log_data(app_output("FAILED_WRITE_INSTALLATION_ID", path, std::strerror(errno)));
}

}  // namespace

bool is_guid_text(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

std::string get_installation_id(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream content;
    content << in.rdbuf();
    std::string id = trim_white_space(content.str());
    if (is_guid_text(id)) return id;
  }
  std::string id = get_guid();
  write_id(path, id);
  return id;
}

}  // namespace dorvex
