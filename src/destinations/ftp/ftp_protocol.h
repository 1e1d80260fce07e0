// The protocol an FTP-kind destination speaks, decided once from two fields of its settings
// record: DestinationFtpProtocol ("ftp" or "sftp") and SslMode ("Implicit", "Explicit", other).
//
//   "ftp" + "Implicit"            -> ftp_implicit  (TLS from the first byte, ftps://)
//   "ftp" + "Explicit"            -> ftp_explicit  (AUTH TLS on the control connection, PROT P)
//   "ftp" + anything else/absent  -> ftp           (plain FTP)
//   any other protocol value      -> sftp
//
// Values are compared exactly as the service sends them (case included). Pure; never throws.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dorvex {

enum class FtpProtocol { Ftp, Sftp, FtpImplicit, FtpExplicit };

// The protocols' names, in the order of the enumeration.
inline constexpr std::array<std::string_view, 4> FTP_PROTOCOLS = {"ftp", "sftp", "ftp_implicit", "ftp_explicit"};

std::string_view ftp_protocol_name(FtpProtocol protocol);

// ssl_mode is nothing when the record has no SslMode.
FtpProtocol choose_ftp_protocol(std::string_view destination_ftp_protocol, std::optional<std::string_view> ssl_mode);

// True for the three protocols spoken over FTP (plain or TLS), false for SFTP.
inline bool is_ftp_family(FtpProtocol protocol) { return protocol != FtpProtocol::Sftp; }

}  // namespace dorvex
