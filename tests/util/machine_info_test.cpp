/*
 * Checks what the program finds out about its host and how it renders that as XML. Most tests
 * build a small fake root directory with the system files in question and pass its path to the
 * helper, so results don't depend on the machine. Kernel facts, host name and total memory are
 * also compared with the running system. The last tests join these parts: one renders fixed
 * values, the other collects them from a fake root.
 */
#include "util/machine_info.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "support/temp_app_dir.h"
#include "util/container.h"
#include "util/distro_info.h"
#include "util/host_info.h"

namespace dorvex {
namespace {

// A fake root file system: files are created below it with their parent folders.
class FakeRoot {
 public:
  // Relative names are appended straight to this path, so they are written without a leading
  // slash.
  const std::string& path() const { return dir_.path(); }
  void write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = dir_.path() + relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
  }
  // The target is stored as given and doesn't have to exist, because a link may dangle.
  void link(const std::string& relative, const std::string& target) const {
    std::filesystem::path file = dir_.path() + relative;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(target, file);
  }

 private:
  testing::TempDir dir_;
};

// The cases with two files fix the order of precedence: os-release comes before lsb-release, and
// both debian_version and SuSe-release come before redhat-release.
TEST(DistroInfo, FirstExistingReleaseFileWins) {
  struct Case {
    // The contents also fix parsing details. Quotes are removed from os-release values only when
    // they enclose the whole value, so 'ignored'x keeps them. A later id_like line replaces an
    // earlier one despite its case and spaces, a=b is cut to a, and the lsb-release version keeps
    // its quotes.
    std::vector<std::pair<std::string, std::string>> files;
    // The braces fill os, version, os_like and pretty_name in that order.
    DistroInfo expected;
  } cases[] = {
      {{{"etc/os-release",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "ID=debian\nHOME_URL=\"https://www.debian.org/\"\n"},
        {"etc/lsb-release", "DISTRIB_ID=Ubuntu\n"}},
       {"debian", "12", "", "debian gnu/linux 12 (bookworm)"}},
      {{{"etc/os-release", "ID=\"rocky\"\nID_LIKE=\"rhel centos fedora\"\nVERSION_ID=\"9.3\"\n"
                           "PRETTY_NAME=\"Rocky Linux 9.3 (Blue Onyx)\"\n  id_like = 'ignored'x\n"}},
       {"rocky", "9.3", "'ignored'x", "rocky linux 9.3 (blue onyx)"}},
      {{{"etc/os-release", "ID='opensuse-leap'\nVERSION_ID='15.5'\nANSI_COLOR=0;32\n# comment\n\nID_LIKE=a=b\n"}},
       {"opensuse-leap", "15.5", "a", ""}},
      {{{"etc/lsb-release", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=\"22.04\"\nno setting here\n"},
        {"etc/debian_version", "12.5\n"}},
       {"ubuntu", "\"22.04\"", "", ""}},
      {{{"etc/debian_version", "bookworm/sid\n"}, {"etc/redhat-release", "x"}}, {"debian", "bookworm/sid", "", ""}},
      {{{"etc/SuSe-release", "SUSE Linux Enterprise Server 11"}, {"etc/redhat-release", "x"}},
       {"suse", "old", "", ""}},
      {{{"etc/redhat-release", "CentOS release 6.10 (Final)"}}, {"centos", "old", "", ""}},
      {{{"etc/hostname", "box"}}, {"", "", "", ""}},
  };
  for (const auto& c : cases) {
    // A new root for each case keeps files of an earlier case from winning the search.
    FakeRoot root;
    for (const auto& [name, content] : c.files) root.write(name, content);
    DistroInfo info = get_distro_info(root.path());
    EXPECT_EQ(info.os, c.expected.os) << c.files.front().second;
    EXPECT_EQ(info.version, c.expected.version) << c.files.front().second;
    EXPECT_EQ(info.os_like, c.expected.os_like) << c.files.front().second;
    EXPECT_EQ(info.pretty_name, c.expected.pretty_name) << c.files.front().second;
  }
}

TEST(DistroInfo, FamilyOfAnOsId) {
  EXPECT_EQ(get_distro_family("ubuntu"), DistroFamily::DEB);
  EXPECT_EQ(get_distro_family("linuxmint"), DistroFamily::DEB);
  EXPECT_EQ(get_distro_family("almalinux"), DistroFamily::RPM);
  EXPECT_EQ(get_distro_family("ol"), DistroFamily::RPM);
  EXPECT_EQ(get_distro_family("arch"), DistroFamily::UNSUPPORTED);
  EXPECT_EQ(get_distro_family("Ubuntu"), DistroFamily::UNSUPPORTED);  // ids arrive lower-cased
}

TEST(HostInfo, TimeZoneFromTheLocaltimeLink) {
  // The zone is what follows zoneinfo/, without a leading posix/, and may have three parts. The
  // target in /opt/zones lacks that folder, and its last two parts are expected.
  struct Case {
    std::string target, expected;
  } cases[] = {
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"../usr/share/zoneinfo/America/Argentina/Buenos_Aires", "America/Argentina/Buenos_Aires"},
      {"/usr/share/zoneinfo/posix/Asia/Kolkata", "Asia/Kolkata"},
      {"/usr/share/zoneinfo/Etc/UTC", "Etc/UTC"},
      {"/opt/zones/Pacific/Auckland", "Pacific/Auckland"},
  };
  for (const auto& c : cases) {
    FakeRoot root;
    // The name has to come from the link's text, since the target may not exist on the test
    // machine.
    root.link("etc/localtime", c.target);
    EXPECT_EQ(get_iana_time_zone(root.path()), c.expected) << c.target;
  }
}

TEST(HostInfo, TimeZoneAbbreviationWhenLocaltimeIsAFile) {
  testing::TempAppDir app;
  FakeRoot root;
  // A regular file has no link target to read a zone name from, so the abbreviation derived from
  // TZ is expected.
  root.write("etc/localtime", "TZif");
  const char* old = std::getenv("TZ");
  // getenv returns a pointer into the environment, which the setenv calls below may invalidate, so
  // the text is copied first.
  std::string saved = old ? old : "";
  ::setenv("TZ", "EST5EDT", 1);
  EXPECT_EQ(get_iana_time_zone(root.path()), "EDT");  // the daylight-saving form
  ::setenv("TZ", "JST-9", 1);
  // JST-9 defines no daylight-saving form, so the standard abbreviation is used.
  EXPECT_EQ(get_iana_time_zone(root.path()), "JST");
  // An unset TZ means something different from an empty one, so it is removed again if it wasn't
  // there before. The checks above don't end the test on failure, so this line is reached after a
  // mismatch too.
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST(HostInfo, MemoryFromMeminfoOrZero) {
  testing::TempAppDir app;
  FakeRoot root;
  root.write("meminfo", "MemTotal:       16308020 kB\nMemFree:         1200000 kB\n");
  // The kB figure in meminfo counts units of 1024 bytes, and the helper returns bytes.
  EXPECT_EQ(get_client_memory_info(root.path() + "meminfo"), 16308020LL * 1024);
  // A file without a MemTotal line gives 0, the same as a missing file.
  root.write("garbled", "MemFree: 12 kB\n");
  EXPECT_EQ(get_client_memory_info(root.path() + "garbled"), 0);
  EXPECT_EQ(get_client_memory_info(root.path() + "missing"), 0);
  EXPECT_GT(get_client_memory_info(), 0);  // the real /proc/meminfo
}

// text has pattern's shape: "d" stands for any digit, other characters for themselves.
bool matches_digit_pattern(const std::string& text, std::string_view pattern) {
  // Equal lengths are needed first, because the loop uses one index for both strings.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool ok = pattern[i] == 'd' ? (text[i] >= '0' && text[i] <= '9') : text[i] == pattern[i];
    if (!ok) return false;
  }
  return true;
}

TEST(HostInfo, RealKernelFacts) {
  struct utsname name {};
  ASSERT_EQ(::uname(&name), 0);
  EXPECT_EQ(get_host_name(), name.nodename);
  KernelInfo kernel = get_kernel_info();
  EXPECT_EQ(kernel.release, name.release);
  const std::string platform = get_kernel_platform(kernel);
  // The platform text joins system name, release and machine with dashes and ends in the C library
  // version, which differs between machines and is checked separately.
  const std::string expected_start = std::string(name.sysname) + "-" + name.release + "-" + name.machine + "-with-glibc";
  ASSERT_TRUE(platform.starts_with(expected_start)) << platform;
  const std::string libc_version = platform.substr(expected_start.size());
  // The rest has to be a bare version such as 2.36: not empty, and made of digits and dots.
  EXPECT_TRUE(!libc_version.empty() && libc_version.find_first_not_of("0123456789.") == std::string::npos) << platform;
  // The message calls the function again, so on failure it shows a slightly later time than the
  // one that was tested.
  EXPECT_TRUE(matches_digit_pattern(local_time_with_microseconds(), "dddd-dd-dd dd:dd:dd.dddddd"))
      << local_time_with_microseconds();
}

TEST(Container, DetectedByDockerenvFile) {
  FakeRoot root;
  // The same root is asked before and after the marker file appears, so an answer remembered from
  // the first call would fail the test.
  EXPECT_FALSE(is_app_run_in_docker_container(root.path()));
  EXPECT_EQ(detect_if_app_run_in_docker_container_and_return_settings(root.path()), "");
  // The marker is empty: its existence decides, not its content.
  root.write(".dockerenv", "");
  EXPECT_TRUE(is_app_run_in_docker_container(root.path()));
  EXPECT_EQ(detect_if_app_run_in_docker_container_and_return_settings(root.path()),
            "<DockerInfo IsAppRunInDocker=\"True\" ContainerId=\"" + get_host_name() + "\"/>");
}

// Fixed values for the rendering test. The node name contains the characters that XML has to
// escape, and in_container keeps its default, for which no DockerInfo element is expected.
MachineInfo sample_info() {
  MachineInfo info;
  info.time = "2024-01-31 15:30:00.123456";
  info.time_zone = "Europe/Berlin";
  info.distro = {"debian", "12", "", "debian gnu/linux 12 (bookworm)"};
  info.memory_bytes = 8589934592;
  info.system = "Linux";
  info.node_name = "db<1>&\"prod\"";
  info.machine = "x86_64";
  info.kernel_version = "#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1";
  info.kernel_release = "6.1.0-18-amd64";
  info.kernel_platform = "Linux-6.1.0-18-amd64-x86_64-with-glibc2.36";
  return info;
}

TEST(MachineInfo, RendersTheDescriptionWithEscapedValues) {
  MachineInfo info = sample_info();
  std::string xml = render_machine_info_xml(info);
  // Inside an element the angle brackets and the ampersand are escaped, while the double quotes
  // may stay as they are.
  EXPECT_EQ(xml,
            "<SystemInfo xmlns=\"\"><OSInfo Time=\"2024-01-31 15:30:00.123456\" TimeZone=\"Europe/Berlin\" "
            "LinuxId=\"debian\" LinuxIdLike=\"\" LinuxPrettyName=\"debian gnu/linux 12 (bookworm)\" "
            "LinuxVersionId=\"12\"/><MemoryInfo>8589934592</MemoryInfo><OperatingSystem>Linux</OperatingSystem>"
            "<NodeName>db&lt;1&gt;&amp;\"prod\"</NodeName><MachineInfo>x86_64</MachineInfo>"
            "<KernelVersion>#1 SMP PREEMPT_DYNAMIC Debian 6.1.76-1</KernelVersion>"
            "<KernelRelease>6.1.0-18-amd64</KernelRelease>"
            "<KernelPlatform>Linux-6.1.0-18-amd64-x86_64-with-glibc2.36</KernelPlatform></SystemInfo>");

  // In a container the node name is also written as an attribute, where a bare double quote would
  // end the value. Parsing the result shows that the name survives.
  info.in_container = true;
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(render_machine_info_xml(info).c_str()));
  // Taking the last child also checks that DockerInfo follows the other elements.
  pugi::xml_node docker = document.child("SystemInfo").last_child();
  EXPECT_STREQ(docker.name(), "DockerInfo");
  EXPECT_STREQ(docker.attribute("IsAppRunInDocker").value(), "True");
  EXPECT_STREQ(docker.attribute("ContainerId").value(), "db<1>&\"prod\"");  // round-trips unharmed
}

TEST(MachineInfo, DescribesThisHostFromAFakeRoot) {
  testing::TempAppDir app;
  FakeRoot root;
  root.write("etc/os-release", "ID=ubuntu\nVERSION_ID=\"22.04\"\nID_LIKE=debian\n");
  root.link("etc/localtime", "/usr/share/zoneinfo/Asia/Tokyo");
  root.write(".dockerenv", "");
  // The nodes taken below are handles into this document, so it has to outlive them.
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(get_user_machine_info_in_xml(root.path()).c_str()));
  pugi::xml_node system = document.child("SystemInfo");
  EXPECT_STREQ(system.child("OSInfo").attribute("LinuxId").value(), "ubuntu");
  EXPECT_STREQ(system.child("OSInfo").attribute("LinuxIdLike").value(), "debian");
  EXPECT_STREQ(system.child("OSInfo").attribute("LinuxVersionId").value(), "22.04");
  EXPECT_STREQ(system.child("OSInfo").attribute("TimeZone").value(), "Asia/Tokyo");
  // Host name and memory come from the running machine: the fake root contains no file that could
  // supply them.
  EXPECT_EQ(system.child("NodeName").text().get(), get_host_name());
  EXPECT_GT(system.child("MemoryInfo").text().as_llong(), 0);
  EXPECT_STREQ(system.child("DockerInfo").attribute("ContainerId").value(), get_host_name().c_str());
}

}  // namespace
}  // namespace dorvex
