// Whole-folder copies and moves for physical backups, which are folders of data files.
//
// link_folder_tree makes a copy that costs no disk space where it can: each file is hard-linked
// (a backup's files are never written again once made), and copied when the link is refused (another
// file system). Links found in the source are refused: a backup folder holds none, and root must
// not follow one out of it. move_folder renames, and copies then removes across file systems.
// Both throw Error naming the path and the reason; a failed copy leaves no partial target.
#pragma once

#include <string>

namespace dorvex {

// target must not exist; it is made with mode 0700.
void link_folder_tree(const std::string& source, const std::string& target);

// target must not exist.
void move_folder(const std::string& source, const std::string& target);

// One plain file hard-linked to target, or copied where a link is refused; target must not exist.
void link_file(const std::string& source, const std::string& target);

}  // namespace dorvex
