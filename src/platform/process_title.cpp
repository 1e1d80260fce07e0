#include "platform/process_title.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/prctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/app_output.h"
#include "core/app_names.h"
#include "core/errors.h"
#include "log/log.h"
#include "platform/no_destructor.h"
#include "core/unique_fd.h"

extern char** environ;

namespace dorvex {

namespace {

// Copies of argv and the environment, kept for the life of the process (see NoDestructor).
struct RelocatedArgs {
  std::vector<char> strings;       // every string, NUL-terminated, back to back
  std::vector<char*> environment;  // the new environ, ending in nullptr
};

struct TitleArea {
  char* begin = nullptr;
  std::size_t size = 0;  // bytes that may be written, the final NUL included
};

TitleArea g_area;
bool g_initialized = false;
bool g_using_own_buffer = false;  // once the kernel looks at g_title_buffer, titles go there

// Where the kernel is pointed when the argv area is too small for a title: one anonymous page,
// mapped once and kept for the life of the process (the kernel reads a command line only from
// anonymous memory, so a static buffer would not do).
constexpr std::size_t kTitleBufferSize = 4096;
char* g_title_buffer = nullptr;

constexpr std::size_t kKernelNameLength = 15;

void set_kernel_name(std::string_view title) {
  char name[kKernelNameLength + 1] = {};
  std::memcpy(name, title.data(), std::min(title.size(), kKernelNameLength));
  prctl(PR_SET_NAME, name, 0, 0, 0);
}

// Reads the memory layout fields of /proc/self/stat without allocating (see set_whole_map).
bool read_stat_fields(unsigned long (&field)[53]) {
  char text[2048];
  int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  const char* p = std::strrchr(text, ')');
  if (p == nullptr) return false;
  p += 2;  // field 3, the state
  int index = 3;
  while (*p != '\0' && index < 53) {
    char* end = nullptr;
    field[index] = std::strtoul(p, &end, 10);
    if (end == p) field[index] = 0;  // the state letter
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
    ++index;
  }
  return index >= 52;
}

// PR_SET_MM_MAP replaces the whole layout at once and, unlike the single-field calls, needs no
// CAP_SYS_RESOURCE. Every field but the argument area is passed back unchanged; nothing may
// allocate between reading the program break and the call, or the break would be set back.
bool set_whole_map(unsigned long start, unsigned long end) {
  unsigned long field[53] = {};
  if (!read_stat_fields(field)) return false;
  struct prctl_mm_map map {};
  map.start_code = field[26];
  map.end_code = field[27];
  map.start_stack = field[28];
  map.start_data = field[45];
  map.end_data = field[46];
  map.start_brk = field[47];
  map.arg_start = start;
  map.arg_end = end;
  map.env_start = field[50];
  map.env_end = field[51];
  map.exe_fd = static_cast<__u32>(-1);
  map.brk = reinterpret_cast<unsigned long>(::sbrk(0));
  return prctl(PR_SET_MM, PR_SET_MM_MAP, reinterpret_cast<unsigned long>(&map), sizeof map, 0) == 0;
}

// Points the kernel's view of the command line at g_title_buffer.
bool show_title_from_own_buffer(std::string_view title) {
  if (title.size() + 1 > kTitleBufferSize) return false;
  if (g_title_buffer == nullptr) {
    void* page = ::mmap(nullptr, kTitleBufferSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return false;
    g_title_buffer = static_cast<char*>(page);
  }
  std::memset(g_title_buffer, 0, kTitleBufferSize);
  std::memcpy(g_title_buffer, title.data(), title.size());
  auto start = reinterpret_cast<unsigned long>(g_title_buffer);
  auto end = start + title.size() + 1;
  // The kernel keeps start <= end at every step, so the order of the two single-field calls
  // depends on where the buffer lies relative to the current area.
  if (prctl(PR_SET_MM, PR_SET_MM_ARG_START, start, 0, 0) == 0) {
    if (prctl(PR_SET_MM, PR_SET_MM_ARG_END, end, 0, 0) == 0) return true;
  } else if (prctl(PR_SET_MM, PR_SET_MM_ARG_END, end, 0, 0) == 0 &&
             prctl(PR_SET_MM, PR_SET_MM_ARG_START, start, 0, 0) == 0) {
    return true;
  }
  return set_whole_map(start, end);
}

// The area the kernel shows as the command line, from its own record: the argument strings and,
// when they follow at once, the environment strings. nullopt when /proc cannot be read.
std::optional<TitleArea> kernel_title_area() {
  unsigned long field[53] = {};
  if (!read_stat_fields(field)) return std::nullopt;
  const unsigned long arg_start = field[48], arg_end = field[49], env_start = field[50], env_end = field[51];
  if (arg_start == 0 || arg_end <= arg_start) return std::nullopt;
  const unsigned long end = env_start == arg_end && env_end > env_start ? env_end : arg_end;
  return TitleArea{reinterpret_cast<char*>(arg_start), static_cast<std::size_t>(end - arg_start)};
}

// The same found from the strings themselves: those that lie back to back from argv[0] on.
TitleArea scanned_title_area(int argc, char** argv) {
  char* begin = argv[0];
  char* end = begin + std::strlen(begin) + 1;
  int contiguous_args = 1;
  for (int i = 1; i < argc && argv[i] == end; ++i, ++contiguous_args) end = argv[i] + std::strlen(argv[i]) + 1;
  if (contiguous_args == argc) {
    for (int i = 0; environ != nullptr && environ[i] != nullptr && environ[i] == end; ++i) {
      end = environ[i] + std::strlen(environ[i]) + 1;
    }
  }
  return TitleArea{begin, static_cast<std::size_t>(end - begin)};
}

}  // namespace

void init_process_title(int argc, char** argv) {
  if (g_initialized || argc <= 0 || argv == nullptr || argv[0] == nullptr) return;
  g_initialized = true;
  // Code that consumed its own options may have shortened the list in place; the strings it
  // dropped are still in the area and are cleared with it.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) argc = i;
  }
  int env_count = 0;
  while (environ != nullptr && environ[env_count] != nullptr) ++env_count;
  const TitleArea area = kernel_title_area().value_or(scanned_title_area(argc, argv));

  static NoDestructor<RelocatedArgs> relocated;
  std::size_t total = 0;
  for (int i = 0; i < argc; ++i) total += std::strlen(argv[i]) + 1;
  for (int i = 0; i < env_count; ++i) total += std::strlen(environ[i]) + 1;
  relocated->strings.resize(total);
  relocated->environment.reserve(static_cast<std::size_t>(env_count) + 1);
  char* out = relocated->strings.data();
  auto copy = [&out](const char* text) {
    std::size_t n = std::strlen(text) + 1;
    std::memcpy(out, text, n);
    char* copied = out;
    out += n;
    return copied;
  };
  for (int i = 0; i < argc; ++i) {
    char* copied = copy(argv[i]);
    if (argv[i] == program_invocation_name) program_invocation_name = copied;
    argv[i] = copied;
  }
  const char* short_name = std::strrchr(argv[0], '/');
  program_invocation_short_name = short_name ? const_cast<char*>(short_name) + 1 : argv[0];
  for (int i = 0; i < env_count; ++i) relocated->environment.push_back(copy(environ[i]));
  relocated->environment.push_back(nullptr);
  environ = relocated->environment.data();

  g_area = area;
}

void set_process_title(std::string_view title) {
  set_kernel_name(title);
  if (!g_using_own_buffer && g_area.size > title.size()) {
    std::memset(g_area.begin, 0, g_area.size);
    std::memcpy(g_area.begin, title.data(), title.size());
    return;
  }
  if (show_title_from_own_buffer(title)) {
    g_using_own_buffer = true;
    return;
  }
  // The command line is left as it was: a cut title would lose its "-service" end and make a
  // running job look dead to the registry checks.
  int saved_errno = errno;
  throw Error(app_output("FAILED_SET_PROCESS_TITLE", title, std::strerror(saved_errno)));
}

std::string make_subservice_title(std::string_view name) {
  return std::string(APP_NAME) + "-" + std::string(name) + std::string(SERVICE_TITLE_SUFFIX);
}

bool is_subservice_service_process_title(std::string_view title) {
  const std::string prefix = std::string(APP_NAME) + "-";
  return !title.empty() && title.starts_with(prefix) && title.ends_with(SERVICE_TITLE_SUFFIX);
}

void set_subservice_title(std::string_view name) {
  try {
    set_process_title(make_subservice_title(name));
  } catch (const std::exception& error) {
    log_error(error, "set_subservice_title");
  }
}

std::optional<std::string> read_process_title(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ESRCH) return std::nullopt;
    throw Error(app_output("FAILED_READ_PROCESS", pid, std::strerror(errno)));
  }
  std::string text;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == ESRCH) {
      return std::nullopt;  // the process ended while being read
    } else {
      throw Error(app_output("FAILED_READ_PROCESS", pid, std::strerror(errno)));
    }
  }
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', ' ');
  return text;
}

bool is_exist_service_subprocess(pid_t pid) {
  auto title = read_process_title(pid);
  return title && is_subservice_service_process_title(*title);
}

}  // namespace dorvex
