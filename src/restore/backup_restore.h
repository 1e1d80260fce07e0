// BackupRestore: a restore ordered by the service (RESTORE_BACKUP). It announces the restore,
// fetches the chain of backups that ends with the ordered object, downloads every file of every
// backup from the message's destination, decompresses the archives, runs the scripts before,
// restores each backup in chain order through the DBMS adapters into the database the message
// names, runs the scripts after, and reports every stage through its RestoreTracer. Runs in the
// message's own process; its process record lets a CANCEL_RESTORE_BACKUP find and kill it.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace dorvex {

class LocalDB;
class RemoteServerRequest;

class BackupRestore {
 public:
  BackupRestore(LocalDB& db, RemoteServerRequest& service);

  // The whole restore for the message's handler parameters. Raises the error that ended it
  // (after reporting it to the service when the restore had been announced).
  void handle_restore_message(const nlohmann::json& params);

 private:
  LocalDB& db_;
  RemoteServerRequest& service_;
};

}  // namespace dorvex
