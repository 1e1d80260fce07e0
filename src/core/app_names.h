// The program's names, version and files: the application directory's file names, the fixed
// system paths, the names the program is called by, and the Linux distribution families it
// installs on.
#pragma once

#include <array>
#include <string_view>

namespace dorvex {

// Application directory and file names. The directory itself is relocatable (see
// core/deployment.h); these are the names inside it and the fixed system paths.
namespace config {
inline constexpr std::string_view PATH_TO_APP = "/opt/dorvex/";  // default; see app_dir()
inline constexpr std::string_view DB_NAME = "dorvex.db";
inline constexpr std::string_view DYNAMIC_SETTINGS_FILE_NAME = "dynamic_settings.json";
inline constexpr std::string_view PATH_TO_LOGS = "logs/";
inline constexpr std::string_view PATH_TO_COMPRESSED_LOGS = "compressed_logs/";
inline constexpr std::string_view DEFAULT_ROOT_WORK_DIR = "/tmp/dorvex/";
inline constexpr std::string_view DEFAULT_DOWNLOAD_DIR = "Downloads";
inline constexpr std::string_view PACKAGE_FILE_NAME = "dorvex.pkg";  // PATH_TO_PACKAGE inside the app dir
inline constexpr std::string_view PATH_TO_INSTALL_ID = "/dev/dorvex.havrel.txt";
inline constexpr std::string_view SYSTEM_SERVICE_NAME = "dorvex.service";  // the systemd unit
inline constexpr std::string_view CUSTOM_CONSOLE_COMMANDS_FILE_NAME = "console_commands.json";
inline constexpr std::string_view WEB_API_PATH = "web_api_protocol.txt";
inline constexpr std::string_view LOCALE = "en";
inline constexpr std::string_view APP_NAME = "dorvex";
inline constexpr std::string_view APP_VERSION = "1.11.4";
inline constexpr std::string_view MSSQL_BACKUP_DESC = "DorvexForLinux Backup";
}  // namespace config

// Title-case application name: prefix of service process titles and of console messages.
inline constexpr std::string_view APP_NAME = "Dorvex";

inline constexpr std::string_view SUDO_DORVEX = "sudo dorvex";
inline constexpr std::string_view DOCKER_EXEC = "docker exec {0} dorvex";

// Linux distribution families, by os-release id.
inline constexpr std::array<std::string_view, 4> LINUX_DISTROS_DEB{"debian", "ubuntu", "raspbian", "linuxmint"};
inline constexpr std::array<std::string_view, 8> LINUX_DISTROS_RPM{"rhel", "centos", "sles", "suse",
                                                                   "fedora", "ol", "amzn", "almalinux"};

}  // namespace dorvex
