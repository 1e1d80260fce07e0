// Units, time-outs and limits (seconds unless named otherwise), and the text date patterns.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace dorvex {

inline constexpr int MINUTE_IN_SEC = 60;
inline constexpr int HOUR_IN_MINUTES = 60;
inline constexpr int SEC_IN_MILLISECOND = 1000;
inline constexpr std::int64_t K_BIT = 1024;
inline constexpr std::int64_t M_BIT = 1024 * 1024;
inline constexpr std::int64_t G_BIT = 1024 * 1024 * 1024;
inline constexpr int TIMEOUT = 60;
inline constexpr int PIN_INTERVAL = 45;
inline constexpr std::size_t CHUNK_SIZE = 6400;
inline constexpr int SCRIPTS_TIMEOUT_DEFAULT = 15 * 60;
inline constexpr int MSSQL_LOGIN_TIMEOUT = 30;
inline constexpr std::int64_t MAX_BACKUP_SIZE = 25 * G_BIT;
inline constexpr std::pair<int, int> PORTS_SCOPE{1, 65536};
inline constexpr bool is_valid_port(long long port) { return port >= PORTS_SCOPE.first && port < PORTS_SCOPE.second; }

// Text date patterns, tried in this order (strptime-like, %f = up to six fraction digits).
inline constexpr std::array<std::string_view, 6> DATE_TIME_FORMATS{
    "%m/%d/%Y %H:%M:%S.%f", "%m/%d/%Y %H:%M:%S", "%m/%d/%Y %H:%M",
    "%Y-%m-%d %H:%M:%S.%f", "%Y-%m-%d %H:%M:%S", "%Y%m%d"};

}  // namespace dorvex
