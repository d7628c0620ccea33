#pragma once
// A temporary folder of this program's own, for copies of a user's file. A
// program killed outright cannot remove its folder: the next one that makes a
// folder removes the folders whose owner has ended.

#include <string>

// A new folder only this user may enter, in the system's temporary folder,
// named for its purpose and its owner, this process (see
// private_folder_name.h); empty, with `problem` set, when it cannot be made.
// This user's folders there whose owner has ended are removed first.
std::string MakePrivateFolder(const std::string& purpose, std::string& problem);

// The same in the folder `base`.
std::string MakePrivateFolderIn(const std::string& base, const std::string& purpose,
                                std::string& problem);

// Removes from `base` the folders named as private folders are, owned by this
// user, whose owner process has ended, with what is in them. Nothing else: no
// other name, and no link is followed (one inside is removed itself).
void RemoveAbandonedPrivateFolders(const std::string& base);
