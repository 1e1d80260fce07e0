// The update package download: a GET of the update service's address for a package file name and
// a download token (service/service_address.h), streamed into <app dir>/dorvex.pkg. The package
// file is replaced only by a complete download; a failed one leaves the previous file as it was.
#pragma once

#include <string_view>

#include "service/reply_envelope.h"

namespace dorvex {

class HttpTransport;

// download_package_from_server: on success the envelope IsSuccess true, Data null, ErrorMessage
// ""; on any failure IsSuccess false and ErrorMessage "Failed to download the package. {error}".
// Never throws. The address is logged with the token masked.
ReplyEnvelope download_package_from_server(std::string_view file_name, std::string_view token);
ReplyEnvelope download_package_from_server(std::string_view file_name, std::string_view token,
                                           HttpTransport& transport);

}  // namespace dorvex
