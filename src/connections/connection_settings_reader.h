// Reads the connection settings the service sends with a save or test message: a JSON object with
// ServerType (the service's number for the kind), Settings (an XML text whose root element carries
// the settings as attributes), and optionally JobCredentialsId and TestBeforeSave.
//
// The attribute names of host, port and user depend on the number (MySQL 4: SqlServerHost,
// MySqlPort, UserName; SQL Server 1: Server, MsSqlPort, UserName; MongoDB 9: Host, Port, User;
// Azure SQL 2: Server, Port, UserName; others: Server, Port, Login). Attribute values are taken as
// plain texts whatever they hold. A document that does not parse, has no root element or no host
// raises a clear Error; so does an unknown number.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "connections/connection_params.h"

namespace dorvex {

// get_dbms_connection_settings: the parameter map of the service's settings (db-type, host, port,
// user, password, use-ssh, ssh-*, timeout, test_before_save, path_to_bin_folder, database,
// job_credential_id, should_print_result "False").
ConnectionParams get_dbms_connection_settings(const nlohmann::json& data);

// The text of a password parameter in the clear: a value in the stored secret form is decrypted
// (and must decrypt), any other text is already plain.
std::string plain_password(std::string_view value);

}  // namespace dorvex
