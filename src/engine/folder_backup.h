// The archive step of a folder backup: one archive per configured folder, in the subfolder of
// the run's temporary folder that belongs to the folder entry, under a name no other file of the
// run already starts with.
#pragma once

#include <string>

#include "engine/working_folders.h"
#include "native/compression.h"

namespace dorvex {

struct FolderArchive {
  std::string folder;        // the subfolder that holds the archive, without a trailing "/"
  std::string archive_name;  // the archive's file name
};

struct FolderBackupRequest {
  std::string folder_path;   // the folder to back up
  std::string run_temp_dir;  // the run's temporary folder
  std::string base_name;     // the entry's name and the date part of the job's name format
  // Engine, level, priority, password, encryption and the user's 7-Zip options; its source and
  // archive paths are set by backup_folder().
  CompressionRequest compression;
  int index = 0;              // the subfolder is named index (the pipeline passes k * 1000)
};

// The archive name for base_name: base_name + extension, or base_name + "[n]" + extension with
// the first n in 1..31 that no file name under run_temp_dir begins with (31 when all are taken).
std::string unique_archive_name(const std::string& run_temp_dir, const std::string& base_name,
                                const std::string& extension);

// Creates the subfolder and archives the folder into it. Raises "Directory does not exist: ..."
// for a missing folder and the archiver's failure otherwise.
FolderArchive backup_folder(const FolderBackupRequest& request, WorkingFolders& folders,
                            ProcessRunner& runner = default_process_runner());

}  // namespace dorvex
