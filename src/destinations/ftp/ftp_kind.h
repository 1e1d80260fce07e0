// The adapter of an FTP-kind destination, chosen once from its typed settings: FTP and both FTPS
// modes go to FtpDestination, SFTP to SftpDestination (destinations/ftp/ftp_protocol.h decides).
//
// SFTP logins: SFtpAuthenticationMethod "PublicKey" logs in with SshPrivateKey, whose passphrase
// (for an encrypted key) is the stored Password; any other method logs in with the Password. A
// fingerprint is pinned when VerifyServerFingerprint is set and ServerFingerprint is not empty.
// Host keys are remembered in the known-hosts file the SSH tunnels use (<app dir>/ssh_known_hosts).
// Credentials arrive decrypted from the settings reader (destinations/destination_documents.h).
#pragma once

#include <memory>

#include "destinations/destination_adapter.h"
#include "destinations/destination_settings.h"
#include "destinations/ftp/ftp_session.h"
#include "destinations/ftp/sftp_session.h"

namespace dorvex {

// The endpoint and the login that the settings describe.
FtpEndpoint ftp_endpoint_of(const FtpDestinationSettings& settings);
SftpLogin sftp_login_of(const FtpDestinationSettings& settings);

// Throws Error when settings is not of the FTP kind, or as the adapter's constructor does.
std::unique_ptr<DestinationAdapter> make_ftp_kind_destination(const DestinationSettings& settings);

}  // namespace dorvex
