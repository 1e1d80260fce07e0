#include "jobs/log_actions.h"

#include <array>

#include "core/app_output.h"
#include "core/errors.h"

namespace dorvex {

namespace {

struct LogAction {
  std::string_view key;
  std::string_view text;
};

// Texts the agent writes are the service's own wording, typos included: the dashboard shows the
// same sentences. Keys only the service writes carry short texts of our own.
constexpr LogAction kEnglish[] = {
    {"Arch_XceedWarning1", "Archiver warning: %(Warning)s"},
    {"Arch_Zip7Warning1", "7-Zip warning: %(Warning)s"},
    {"Cln_CleanupDestination2", "Cleaning up %(Destination)s destination \"%(Configuration)s\""},
    {"Cln_CleanupDestination4", "Cleaning up %(Destination)s destination \"%(Configuration)s\""},
    {"Cln_CleanupJob1", "Cleaning up backups of \"%(JobName)s\" job"},
    {"Cln_CleanupPercent1", "Cleanup progress: %(Percent)s"},
    {"Cln_DatabaseType", "Database backups"},
    {"Cln_DeleteFile3", "Deleting file \"%(File)s\""},
    {"Cln_DeleteFile4", "Deleting file \"%(File)s\""},
    {"Cln_DestinationCleanupConfirmWarning3", "Cleanup of the destination needs a confirmation"},
    {"Cln_DestinationCleanupError3", "Destination cleanup error: %(Error)s"},
    {"Cln_FileNotFound", "%(Files)s not found on the destination."},
    {"Cln_FolderNotFound", "%(Folder)s not found on the destination."},
    {"Cln_FolderType", "Folder backups"},
    {"Cln_JobCleanupError2", "Job cleanup error: %(Error)s"},
    {"Cln_SelectResult3", "Backups selected for cleanup"},
    {"Dst_AbortUploadFile1", "Aborting upload of \"%(File)s\""},
    {"Dst_AbortUploadFileError2", "Failed to abort upload of \"%(File)s\": %(Error)s"},
    {"Dst_AttemptFailed1", "Attempt failed: %(Error)s"},
    {"Dst_CleanupFolder1", "Cleaning up folder \"%(Folder)s\""},
    {"Dst_CloseConnection2", "Disconnecting from %(Destination)s destination \"%(Configuration)s\""},
    {"Dst_CreateFolder1", "Creating folder \"%(Folder)s\""},
    {"Dst_CreateFolderByPath1", "Creating folder \"%(Path)s\""},
    {"Dst_DeleteFile1", "Deleting file \"%(File)s\""},
    {"Dst_DownloadFile2", "Downloading file \"%(File)s\""},
    {"Dst_DownloadFileError2", "Failed to download file \"%(File)s\": %(Error)s"},
    {"Dst_FailedValidateMd5", "MD5 validation failed"},
    {"Dst_FileSearch1", "Searching for files"},
    {"Dst_FileSearch2", "Searching for files"},
    {"Dst_FoundedFiles1", "Files found: %(Files)s"},
    {"Dst_GetFile2", "Getting file \"%(File)s\""},
    {"Dst_GetFileLength2", "Getting the length of \"%(File)s\""},
    {"Dst_GetFolder1", "Getting folder \"%(Folder)s\""},
    {"Dst_GetFolderByPath1", "Getting folder \"%(Path)s\""},
    {"Dst_NewAttempt", "New attempt"},
    {"Dst_OpenConnection2", "Connecting to %(Destination)s destination \"%(Configuration)s\""},
    {"Dst_PrintFileLength3", "File \"%(File)s\" length: %(Length)s"},
    {"Dst_ReopenConnection2", "Reconnecting to %(Destination)s destination \"%(Configuration)s\""},
    {"Dst_SendFilesToDestination3",
     "Sending backup of \"%(ObjectName)s\" to %(Destination)s destination \"%(Configuration)s\""},
    {"Dst_SendFilesToDestinationProgress", "Uploaded %(ProgressUpload)s - (average speed = %(Speed)s)"},
    {"Dst_SendToDestinationError3", "Failed to send to destination: %(Error)s"},
    {"Dst_SetCurrentFolder1", "Changing folder to \"%(Folder)s\""},
    {"Dst_UploadFile2", "Uploading file \"%(File)s\""},
    {"Dst_UploadFile3", "Uploading file \"%(File)s\""},
    {"Dst_UploadFileError2", "Failed to upload file \"%(File)s\": %(Error)s"},
    {"Dst_UploadingFileRest3", "Uploading the rest of \"%(File)s\""},
    {"Dst_VerifyFile2", "Verifying remote file \"%(File)s\" with local one \"%(LocalFile)s\""},
    {"Job_BackupDatabaseByTools", "Backing up the database with its own tools"},
    {"Job_BackupDatabaseComplete2", "Database \"%(Database)s\" successfully backed up"},
    {"Job_BackupDatabaseComplete3", "Database \"%(Database)s\" successfully backed up to \"%(Backup)s : %(Size)s\""},
    {"Job_BackupDatabaseError3", "Failed to back up database \"%(Database)s\": %(Error)s"},
    {"Job_BackupDatabaseError4", "Failed to back up database \"%(Database)s\": %(Error)s"},
    {"Job_BackupDatabaseErrorEc4", "Failed to back up database \"%(Database)s\": %(Error)s"},
    {"Job_BackupDatabaseSkip1", "Skipping database \"%(Database)s\""},
    {"Job_BackupDatabases0", "Backing up databases"},
    {"Job_BackupDatabases2", "Backing up databases"},
    {"Job_BackupFolder2", "Backing up \"%(Folder)s\" folder to %(Path)s"},
    {"Job_BackupFolderError3", "Failed to back up folder \"%(Folder)s\": %(Error)s"},
    {"Job_BackupFolders0", "Backing up folders"},
    {"Job_BackupTypeChanged3", "The backup type has been changed"},
    {"Job_BrokenChainChangeBackupTypeMessage4",
     "#[%(Code)s]. Previos %(LastBackupType)s backup of \"%(Database)s\" database was create with a different "
     "application. (not %(AppName)s). Changing backup type to Full."},
    {"Job_BrokenChainErrorMessage4",
     "[%(Code)s]. The previos %(LastBackupType)s backup of \"%(Database)s\" database was created with a different "
     "application. (not %(AppName)s). You may not able to restore the database automatically using %(AppName)s."},
    {"Job_BrokenChainWarningMessage4",
     "#[%(Code)s]. Previos %(LastBackupType)s backup of \"%(Database)s\" database was created with a different "
     "application. (non %(AppName)s). You may not able to restore the database automatically using %(AppName)s. "
     "Skipping current backup."},
    {"Job_CancellingJob1", "Cancelling the job"},
    {"Job_ChangeBackupType2", "The backup type has been changed"},
    {"Job_ChangeBackupType3",
     "A \"%(BackupType)s\"\u200b\u200b\u200b\u200b\u200b\u200b\u200b backup cannot be performed for "
     "\"%(Database)s\". A full backup will be performed. The reason is: \"%(Error)s\""},
    {"Job_ChangeBackupType4",
     "The previous %(LastBackupType)s backup of \"%(Database)s\" database has failed. Creating %(BackupType)s backup."},
    {"Job_CliStart5",
     "Starting job by CLI \"%(JobName)s\" - \"%(BackupType)s\". Server \"%(ClientName)s\". Account "
     "\"%(UserFullName)s\". App v.\"%(ClientVersion)s\"."},
    {"Job_CompressDatabaseBackup2", "Compressing database backup"},
    {"Job_CompressDatabaseBackup3",
     "Compressing \"%(Backup)s\" file with %(ArchiveEngine)s archiver. Encryption: \"%(ArchiveEncryption)s\""},
    {"Job_CompressDatabaseBackup4", "Compressing database backup"},
    {"Job_CompressDatabaseBackupCompleted2", "Backup of \"%(Database)s\" successfully compressed to \"%(Volumes)s\""},
    {"Job_CompressFolderBackup2", "Compressing \"%(Path)s\" folder with %(ArchiveEngine)s archiver"},
    {"Job_CompressFolderBackup3", "Compressing folder backup"},
    {"Job_CompressFolderBackup4", "Compressing folder backup"},
    {"Job_CompressFolderBackupCompleted2",
     "Backup of \"%(Path)s\" has been successfully compressed to \"%(Volumes)s\""},
    {"Job_ConnectingToSqlServer3", "Connecting to the database server"},
    {"Job_DataSchemaChanged", "The data schema has been changed. A full backup will be performed."},
    {"Job_DeleteFileError2", "Failed to delete file \"%(File)s\": %(Error)s"},
    {"Job_DeleteFolderError2", "Failed to delete folder \"%(Folder)s\": %(Error)s"},
    {"Job_DifferenceVersionsSynkError", "The agent and the service versions differ"},
    {"Job_FailedRestoreItem", "Failed to restore %(SourceDatabase)s database. %(Error)s "},
    {"Job_FailedSendEmailError", "Failed to send e-mail"},
    {"Job_FinishedSuccessfully1", "Job \"%(JobName)s\" finished"},
    {"Job_FinishedWithErrors1", "Job \"%(JobName)s\" finished with errors"},
    {"Job_FinishedWithErrors2", "Job \"%(JobName)s\" finished with errors"},
    {"Job_ForcedUpdate", "The agent is being updated"},
    {"Job_FullBackupNotFoundError", "No full backup was found"},
    {"Job_GetFileMaxSize", "Getting the maximum file size"},
    {"Job_JobCancelled", "Job cancelled."},
    {"Job_JobCancelled1", "Job cancelled. %(Message)s"},
    {"Job_JobWorkingFolders2", "Working folders of the job"},
    {"Job_JobWorkingFolders4", "Working folders of the job"},
    {"Job_LinuxJobWorkingFolders2", "The temporary folder \"%(TempFolder)s\" has \"%(TempDriveFreeSpace)s\" free space"},
    {"Job_LostError1", "The job was lost: %(Error)s"},
    {"Job_MaintenanceCliStart4",
     "Starting maintenance job by CLI \"%(JobName)s\". Server \"%(ClientName)s\". Account \"%(UserFullName)s\". "
     "App v.\"%(ClientVersion)s\"."},
    {"Job_MaintenanceStart4",
     "Starting maintenance job \"%(JobName)s\". Server \"%(ClientName)s\". Account \"%(UserFullName)s\". App "
     "v.\"%(ClientVersion)s\"."},
    {"Job_PrefetchDatabaseItems", "Reading database items"},
    {"Job_RemoteBackupAzureErrorMessage", "Azure backup error"},
    {"Job_RestoreCancelError3", "Failed to cancel the restore"},
    {"Job_RestoreDatabaseByDate3", "Restoring database by date"},
    {"Job_RestoreDatabaseByFiles", "Restoring database from files"},
    {"Job_RestoreDatabaseByTrigger3",
     "Restoring \"%(DestinationDatabase)s\" database on \"%(Computer)s\" server from backup of "
     "\"%(SourceDatabase)s\" database"},
    {"Job_RestoreDatabaseByTriggerBackupFailed5", "The backup to restore has failed"},
    {"Job_RestoreDatabaseByTriggerBackupNotFoundd5", "The backup to restore was not found"},
    {"Job_RestoreDatabasesByTrigger", "Restoring databases..."},
    {"Job_RestoreDatabasesByTrigger2", "Restoring databases..."},
    {"Job_RestoreDatabasesByTrigger3", "Restoring databases..."},
    {"Job_RestoreFilesNotFound", "The files to restore were not found"},
    {"Job_RestoreLastObjectNotFoundError", "The last backup to restore was not found"},
    {"Job_RestoreObjectNotFoundError", "The backup to restore was not found"},
    {"Job_RunError1", "Job execution error: %(Error)s"},
    {"Job_RunMaintenanceScript1", "Running %(Script)s maintenance script"},
    {"Job_RunScriptAfterBackup1", "Running %(Script)s script after backup"},
    {"Job_RunScriptBeforeBackup1", "Running %(Script)s script before backup"},
    {"Job_ScheduledMaintenanceStart4",
     "Starting scheduled maintenance job \"%(JobName)s\". Server \"%(ClientName)s\". Account \"%(UserFullName)s\". "
     "App v.\"%(ClientVersion)s\"."},
    {"Job_ScheduledStart3", "Starting scheduled job \"%(JobName)s\""},
    {"Job_ScheduledStart4", "Starting scheduled job \"%(JobName)s\""},
    {"Job_ScheduledStart5",
     "Starting scheduled job \"%(JobName)s\" - \"%(BackupType)s\". Server \"%(ClientName)s\". Account "
     "\"%(UserFullName)s\". App v.\"%(ClientVersion)s\"."},
    {"Job_ScriptAfterRestore1",
     "The result of executing the script that was launched after restoration:. \"%(Message)s\""},
    {"Job_ScriptDatabase", "Scripting the database"},
    {"Job_ScriptDatabaseItems", "Scripting database items"},
    {"Job_ScriptError2", "Script error: %(Error)s"},
    {"Job_ScriptOutput2", "Script output: %(Output)s"},
    {"Job_ScriptOutput3", "%(Script)s script has finished with \"%(ExitCode)s\" code. Text output: %(Output)s"},
    {"Job_SelectTempFolder1", "Selecting the temporary folder"},
    {"Job_SendToBadEmailError2", "Failed to send e-mail to a wrong address"},
    {"Job_SkipDatabaseBackup2", "Skipping \"%(Database)s\" database backup. Reason: %(Warning)s"},
    {"Job_SkipFolderBackup2", "Skipping \"%(Folder)s\" folder backup. Reason: %(Warning)s"},
    {"Job_SqlScriptOut2", "SQL script has finished successfully. %(Text)s"},
    {"Job_Start2", "Starting job \"%(JobName)s\""},
    {"Job_Start3", "Starting job \"%(JobName)s\""},
    {"Job_Start4", "Starting job \"%(JobName)s\""},
    {"Job_Start5",
     "Starting job \"%(JobName)s\" - \"%(BackupType)s\". Server \"%(ClientName)s\". Account \"%(UserFullName)s\". "
     "App v.\"%(ClientVersion)s\"."},
    {"Job_StartError2", "Failed to start the job: %(Error)s"},
    {"Job_TraceFileMaxSize1", "Maximum trace file size"},
    {"Job_UncompressedBackup1", "The backup is not compressed"},
    {"Job_ValidateEmailError1", "Invalid e-mail address"},
    {"Torq_SendEmail", "Sending e-mail"},
    {"Torq_SendEmailError", "Failed to send e-mail"},
    {"Torq_SendToWebLog", "Sending the log to the service"},
    {"Torq_SendToWebLogError", "Failed to send the log to the service"},
    {"Dorvex_DestinationCleanupError4", "Destination cleanup error"},
    {"Dorvex_DestinationError4", "Destination error"},
    {"Dorvex_JobError2", "Job error"},
    {"Dorvex_JobError4", "Job error"},
    {"Dorvex_ScriptError3", "%(Script)s script error: %(Error)s"},
    {"Dorvex_SendEmail", "Sending e-mail"},
    {"Dorvex_SendEmailError", "Failed to send e-mail"},
    {"Sql_BackupDatabaseBacpac1", "Backing up database to a BACPAC file"},
    {"Sql_BackupDatabaseBacpac2", "Backing up \"%(Database)s\" database to \"%(Ext)s\" file."},
    {"Sql_BackupDatabaseBak1", "Backing up database to a BAK file"},
    {"Sql_BackupDatabaseBak3", "Backing up database to a BAK file"},
    {"Sql_BackupDatabaseBakDone2", "Database backup to a BAK file done"},
    {"Sql_BackupDatabaseSql1", "Backing up database to an SQL file"},
    {"Sql_BacpacConsistentWarning", "The BACPAC file may not be transactionally consistent"},
    {"Sql_BinLogBackuped2", "The backup includes a binlog file: \"%(File)s\". Size: \"%(Size)s\""},
    {"Sql_CreateSnapshotDatabase1", "Creating snapshot of \"%(Database)s\" database to \"%(SnapshotName)s\"."},
    {"Sql_DropSnapshotDatabase1", "Drop \"%(SnapshotName)s\""},
    {"Sql_VerifyDatabase1", "Verifying database"},
    {"Sql_VerifyDatabaseWarning1", "Backup verify: %(Error)s"},
};

}  // namespace

std::optional<std::string_view> log_action_text(std::string_view key, std::string_view locale) {
  if (locale != "en") return std::nullopt;
  for (const auto& action : kEnglish) {
    if (action.key == key) return action.text;
  }
  return std::nullopt;
}

std::vector<std::string_view> log_action_keys() {
  std::vector<std::string_view> keys;
  for (const auto& action : kEnglish) keys.push_back(action.key);
  return keys;
}

std::string format_log_action(std::string_view pattern,
                              const std::vector<std::pair<std::string, std::optional<std::string>>>& params) {
  if (params.empty()) return std::string(pattern);
  std::string out;
  out.reserve(pattern.size() + 64);
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '(') {
      const std::size_t close = pattern.find(')', i + 2);
      if (close == std::string_view::npos || close + 1 >= pattern.size() || pattern[close + 1] != 's') {
        throw Error(app_output("LOG_ACTION_MISSING_PARAM", pattern.substr(i)));
      }
      const std::string_view name = pattern.substr(i + 2, close - i - 2);
      const std::pair<std::string, std::optional<std::string>>* found = nullptr;
      for (const auto& param : params) {
        if (param.first == name) found = &param;  // a repeated name: the last value wins, as in a map
      }
      if (!found) throw Error(app_output("LOG_ACTION_MISSING_PARAM", name));
      out += found->second ? *found->second : std::string("NULL");
      i = close + 2;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace dorvex
