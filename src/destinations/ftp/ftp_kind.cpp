#include "destinations/ftp/ftp_kind.h"

#include <variant>

#include "core/app_output.h"
#include "core/errors.h"
#include "destinations/ftp/ftp_destination.h"
#include "destinations/ftp/ftp_protocol.h"
#include "destinations/ftp/sftp_destination.h"

namespace dorvex {

namespace {

FtpProtocol protocol_of(const FtpDestinationSettings& settings) {
  std::optional<std::string_view> ssl_mode;
  if (settings.ssl_mode) ssl_mode = *settings.ssl_mode;
  return choose_ftp_protocol(settings.destination_ftp_protocol, ssl_mode);
}

}  // namespace

FtpEndpoint ftp_endpoint_of(const FtpDestinationSettings& settings) {
  return {settings.destination_host, static_cast<int>(settings.destination_port), settings.destination_user,
          settings.destination_password, protocol_of(settings)};
}

SftpLogin sftp_login_of(const FtpDestinationSettings& settings) {
  SftpLogin login;
  login.host = settings.destination_host;
  login.port = static_cast<int>(settings.destination_port);
  login.user = settings.destination_user;
  if (settings.s_ftp_authentication_method == "PublicKey") {
    login.key_login = true;
    login.private_key = settings.ssh_private_key;
    login.key_passphrase = settings.destination_password;
  } else {
    login.password = settings.destination_password;
  }
  if (settings.verify_server_fingerprint) login.expected_fingerprint = settings.server_fingerprint;
  return login;
}

std::unique_ptr<DestinationAdapter> make_ftp_kind_destination(const DestinationSettings& settings) {
  const auto* ftp = std::get_if<FtpDestinationSettings>(&settings.kind_settings);
  if (ftp == nullptr) throw Error(app_output("NO_APPROPRIATE_DESTINATION", settings.destination_type));
  if (protocol_of(*ftp) == FtpProtocol::Sftp) {
    return std::make_unique<SftpDestination>(sftp_login_of(*ftp), settings.destination_path);
  }
  return std::make_unique<FtpDestination>(ftp_endpoint_of(*ftp), settings.destination_path);
}

}  // namespace dorvex
