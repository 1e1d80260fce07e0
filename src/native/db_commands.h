// Command builders of the MySQL/MariaDB and PostgreSQL clients, and the runner that runs them and
// then closes the request's SSH tunnel. Builders are pure: they return a Command (argv and
// environment) and never run anything.
//
// Passwords never reach a child's argv (a command line is visible to every local user):
//   MySQL/MariaDB: MYSQL_PWD in that one child's environment. Both server families' clients read
//     it, it needs no file on disk, and /proc/<pid>/environ is readable by the owner only.
//   PostgreSQL: PGPASSWORD in that one child's environment.
// Values inherited from the agent's own environment (MYSQL_PWD, PGPASSWORD) are removed, so a
// stray password never reaches a server it was not meant for.
//
// Names are only ever names: the helpers below put database names after "--" (MySQL clients) or
// inside a quoted conninfo "dbname='…'" (PostgreSQL clients, where a bare name such as
// "dbname=postgres" or "postgresql://x" would otherwise be read as a connection string).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/db_request.h"
#include "platform/subprocess.h"

namespace dorvex {

// tool; "-h" host; "-u" user; "-P" port; request arguments. The password, when there is one,
// goes into MYSQL_PWD of the command's environment.
Command make_tcp_request_to_mysql(const DbRequest& request);

// User "postgres" without a password: the tool runs as the system user postgres
// ("runuser -u postgres -- tool -U user -p port [-h host] args", "-h" only for a host other than
// localhost/127.0.0.1, and always through a tunnel, whose local end is a TCP port, never the
// local server's socket). Otherwise: tool "-h" host "-U" user "-p" port args, with the password (if
// any) in PGPASSWORD.
Command make_tcp_request_to_postgresql(const DbRequest& request);

// "dbname='<name>'" with backslashes and single quotes escaped: a conninfo whose only key is the
// database name, so libpq never reads the name itself as a conninfo or a URI.
std::string postgres_conninfo_for_database(std::string_view name);

// {"--dbname=" + postgres_conninfo_for_database(name)}: the database argument of psql, pg_dump and
// pg_restore (also safe for a name beginning with "-").
std::vector<std::string> postgres_database_args(std::string_view name);

// mysqldump's request arguments for one database written to result_file: the options, then
// "--result-file=" path, "--databases", "--" and the name (after "--" nothing is an option). An
// empty result_file leaves the dump on standard output.
std::vector<std::string> mysqldump_database_args(std::string_view name, std::string_view result_file,
                                                 const std::vector<std::string>& options);

// Runs the command with the request's password masked in logs and errors, returns standard
// output (raises CommandFailed as NativeCommand does), and always closes the request's tunnel
// afterwards.
std::string run_db_request(DbRequest& request, const Command& command,
                           ProcessRunner& runner = default_process_runner());

// As run_db_request, but returns the result without judging it (exit status and standard error,
// password masked), for callers that inspect a dump themselves.
CommandResult run_db_request_unchecked(DbRequest& request, const Command& command,
                                       ProcessRunner& runner = default_process_runner());

}  // namespace dorvex
