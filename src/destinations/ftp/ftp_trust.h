// Which certificates an FTPS session trusts.
//
// By default a TLS session verifies the server's certificate chain against the system's CA store
// and the certificate's name against the host; verification is never switched off. To trust a
// server with a self-signed (or privately issued) certificate, the machine's administrator puts
// that certificate, or the CA that issued it, in PEM form at
//
//   <application directory>/ftps-trust/<host>.pem      (host in lower case, as configured)
//
// and sessions to that host, and only to that host, verify against that file instead of the
// system store (name checking stays on). The file is chosen on this machine by root, never by a
// value sent from the service, so the dashboard can neither disable checking nor point the agent
// at a file of its choice. A trust file that others could have written is refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorvex {

inline constexpr std::string_view FTPS_TRUST_FOLDER_NAME = "ftps-trust";

// True for a host that can name a trust file: letters, digits, '.', '-', ':' (IPv6), not starting
// with '.', at most 253 characters.
bool is_trust_file_host(std::string_view host);

// The trust file for host when the administrator put one there, else nothing (the system store
// applies). Throws Error (FTPS_TRUST_FILE_REFUSED) when the file exists but is not a regular
// file owned by root that nobody else may write, or lies below a folder others may change.
std::optional<std::string> ftps_trust_file(std::string_view host);

}  // namespace dorvex
