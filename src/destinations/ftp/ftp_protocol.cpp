#include "destinations/ftp/ftp_protocol.h"

namespace dorvex {

std::string_view ftp_protocol_name(FtpProtocol protocol) { return FTP_PROTOCOLS[static_cast<std::size_t>(protocol)]; }

FtpProtocol choose_ftp_protocol(std::string_view destination_ftp_protocol, std::optional<std::string_view> ssl_mode) {
  if (destination_ftp_protocol != "ftp") return FtpProtocol::Sftp;
  if (ssl_mode == "Implicit") return FtpProtocol::FtpImplicit;
  if (ssl_mode == "Explicit") return FtpProtocol::FtpExplicit;
  return FtpProtocol::Ftp;
}

}  // namespace dorvex
