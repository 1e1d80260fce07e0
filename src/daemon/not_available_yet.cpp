/*
 * Formats the message once, at construction, and hands it to Error.
 */
#include "daemon/not_available_yet.h"

#include "core/app_output.h"

namespace dorvex {

NotAvailableYet::NotAvailableYet(std::string_view step) : Error(app_output("NOT_AVAILABLE_YET", step)) {}

}  // namespace dorvex
