// The work folder: a private folder for the block-record work file and the
// preview files.
//
// Layout: <base>/QuendaPSTVoVevuTmpv17/run-<pid>/. The base is the folder the
// user chose, else a private per-user folder (PrivateBaseFolder). The shared
// folder with the fixed name and each process folder are created 0700 and
// checked with lstat to be real folders of ours; a link or a folder of someone
// else is never used, and neither is a base folder that other users may
// change (OpenToOthers). Each process works in its own folder and holds a lock
// on the ".lock" file inside it for as long as it uses it, so another instance
// removes only the folders of processes that have ended. Nothing here follows
// a symbolic link when it deletes. The shared folder is removed (rmdir) when
// its last process folder goes, so an instance making its own folder may find
// it gone halfway: it then makes the shared folder again and goes on.
#pragma once

#include <string>

namespace qt {

inline constexpr const char* kWorkFolderName = "QuendaPSTVoVevuTmpv17";
inline constexpr const char* kStandardWorkFile = "stdTmp.txt";
inline constexpr const char* kAdvancedWorkFile = "AdvTmp.txt";
inline constexpr const char* kWorkFolderLockFile = ".lock";

// The per-user base used when no folder is chosen: "quenda-tessaloom-<uid>"
// inside $TMPDIR (or /tmp), a folder on disk (a scan's work file can be large,
// more than a memory-backed runtime folder holds). PrivateBasePath names it;
// PrivateBaseFolder makes it (0700) and checks it to be a real folder of ours,
// and is empty when it cannot be had safely, also when the folder it is made
// in (PrivateBaseParent: $TMPDIR, or /tmp) is open to other users.
std::string PrivateBaseParent();
std::string PrivateBasePath();
std::string PrivateBaseFolder();

// True when users other than its owner may add, rename or remove entries in
// the folder (links followed): it is group- or world-writable and has no
// sticky bit. No folder of ours is made in such a folder, since another user
// could move it away and put one of theirs in its place while it is in use.
// False when there is no folder at the path.
bool OpenToOthers(const std::string& folder);

// The shared folder "<base>/QuendaPSTVoVevuTmpv17" (base empty: the private
// base), created when missing; empty when it is not a real folder of ours or
// the base is open to other users.
std::string SharedWorkFolder(const std::string& base);

// This process's work folder below base (see above), created and locked on
// the first call; always ends with '/'. Empty when no safe folder can be had
// (also when a chosen base is open to other users).
std::string GetWorkFolder(const std::string& base);

// Deletes every file and sub-folder inside the folder and keeps the folder
// (and a process folder's lock file). Links are removed, never followed.
void EmptyWorkFolder(const std::string& folder);

// Empties and removes the folder. For this process's own work folder the lock
// is released as well; the next GetWorkFolder makes a new one.
void RemoveWorkFolder(const std::string& folder);

// Removes the process folders below base whose process has ended (their lock
// is free) and returns how many were removed. Live folders are left alone.
int CleanStaleWorkFolders(const std::string& base);

// Removes this process's folder below base (when it has one) and then the
// shared folder when it has become empty.
void ReleaseWorkFolder(const std::string& base);

// Removes every process folder of this process (at exit).
void ReleaseAllWorkFolders();

}  // namespace qt
