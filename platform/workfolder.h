// The work folder: a private folder for the block-record work file and the
// preview files.
//
// Layout: <base>/QuendaPSTVoVevuTmpv17/run-<pid>/. The base is the folder the
// user chose, else a private per-user folder (PrivateBaseFolder). The base is
// taken only when no other user can reach what is in it: it and every folder
// above it, and every link met on the way, belong to root or to us, and none
// of those folders can be written by group or others unless it has the sticky
// bit (CheckTempFolder).
// The shared folder with the fixed name and each process folder are made
// 0700 relative to the base folder that was opened and checked, and checked
// to be real folders of ours; a link or a folder of someone else is never
// used. Files and folders inside a process folder are made relative to its
// descriptor (OpenWorkFile, MakeWorkSubFolder), 0600 and 0700, never
// through a link: below the checked base folder nothing is reached by path.
// Those modes hold whatever the umask: a folder it left without the owner's
// read or search right is given 0700 through a descriptor that names it
// (O_PATH), and a folder that cannot be made usable is removed again and the
// reason told.
// Each process works in its own folder and holds a lock
// on the ".lock" file inside it for as long as it uses it, so another instance
// removes only the folders of processes that have ended. Nothing here follows
// a symbolic link when it deletes. The shared folder is removed (rmdir) when
// its last process folder goes, so an instance making its own folder may find
// it gone halfway: it then makes the shared folder again and goes on.
#pragma once

#include <sys/stat.h>

#include <string>

namespace qt {

inline constexpr const char* kWorkFolderName = "QuendaPSTVoVevuTmpv17";
inline constexpr const char* kStandardWorkFile = "stdTmp.txt";
inline constexpr const char* kAdvancedWorkFile = "AdvTmp.txt";
inline constexpr const char* kWorkFolderLockFile = ".lock";

// The per-user base used when no folder is chosen: "quenda-tessaloom-<uid>"
// inside $TMPDIR (or /tmp), a folder on disk (a scan's work file can be large,
// more than a memory-backed runtime folder holds). PrivateBasePath names it.
// Another user can take that name first (a folder, a link or a file of
// theirs): then a folder "quenda-tessaloom-<uid>-XXXXXX" beside it, with a
// name nobody can tell beforehand, stands in for it while the process lives
// and is removed by ReleaseAllWorkFolders; it holds a lock on its ".lock" for
// as long, so that one whose process has ended (killed, crashed) is removed
// by the user's next CleanStaleWorkFolders. PrivateBaseFolder makes the one in
// use (0700), checks it to be a real folder of ours and returns its path; it
// is empty when none can be had safely, also when the folder it is made in
// (PrivateBaseParent: $TMPDIR, or /tmp) is open to other users.
std::string PrivateBaseParent();
std::string PrivateBasePath();
std::string PrivateBaseFolder();

// True for a temporary folder that names the user's own base: empty, its
// fixed path or the folder standing in for it, with or without a trailing
// '/'.
bool IsPrivateBase(const std::string& base);

// Why a temporary folder cannot hold a work folder.
struct TempFolderFault {
    enum class Kind {
        kNone,
        kOpenToOthers,        // group- or world-writable without the sticky bit
        kOtherOwner,          // belongs to another user (not root)
        kLinkOfOtherUser,     // a link on the path belongs to another user (not root)
        kWorkFolderNotOurs,   // the work folder there belongs to another user
        kCannotMake,          // missing, not a folder, or cannot be made
    };
    Kind kind = Kind::kNone;
    std::string folder;  // the folder at fault
    int error = 0;       // the system's reason of kCannotMake, when known
    explicit operator bool() const { return kind != Kind::kNone; }
};

// Checks the temporary folder base (empty: the private per-user base) and
// makes the folders of the work folder up to the shared folder on the way;
// no fault when GetWorkFolder(base) can make its folder there.
TempFolderFault CheckTempFolder(const std::string& base);

// The fault in words, for a log line or an error message: 'temporary folder
// "X" can be written by other users and has no sticky bit', ...
std::string TempFolderFaultText(const TempFolderFault& fault);

// True when users other than its owner may add, rename or remove entries in
// the folder (links followed): it is group- or world-writable and has no
// sticky bit. False when there is no folder at the path.
bool OpenToOthers(const std::string& folder);

// The shared folder "<base>/QuendaPSTVoVevuTmpv17" (base empty: the private
// base), created when missing; empty when it is not a real folder of ours or
// the base is open to other users.
std::string SharedWorkFolder(const std::string& base);

// This process's work folder below base (see above), created and locked on
// the first call; always ends with '/'. Empty when no safe folder can be had
// (also when a chosen base is open to other users); *fault then says why.
std::string GetWorkFolder(const std::string& base, TempFolderFault* fault = nullptr);

// True for the names a process folder keeps while its process lives (its
// lock file and the lock being made): nothing the program deletes in its own
// folder may remove them.
bool IsWorkFolderLockName(const char* name);

// Opens a file at path the way open(2) does with flags and mode, except that
// a path inside one of this process's work folders is opened relative to the
// folder's descriptor, never through a link, and made 0600 whatever the
// umask: a new file (O_CREAT without O_EXCL) replaces any entry of that name.
// -1 and errno on failure.
int OpenWorkFile(const std::string& path, int flags, unsigned mode);

// Makes a new file "<prefix>XXXXXX<suffix>" in the folder (0600, a name no
// other entry has: MakeUniqueEntryAt; inside a work folder relative to its
// descriptor) and returns its path; empty, with errno, when none can be made.
std::string MakeUniqueFile(const std::string& folder, const std::string& prefix, const std::string& suffix);

// Makes the folder path (0700) when it is missing and checks it to be a real
// folder of ours; inside a work folder relative to its descriptor.
bool MakeWorkSubFolder(const std::string& path);

// Removes the file at path (a link as a link); inside a work folder relative
// to its descriptor. False with errno when nothing was removed.
bool RemoveWorkFile(const std::string& path);

// lstat(2) of the entry at path; inside a work folder relative to its
// descriptor. False with errno when there is none.
bool StatWorkFile(const std::string& path, struct stat& st);

// A new descriptor (to be closed) of one of this process's work folders or a
// folder below one, reached from the folder's own descriptor, never by path;
// -1 with errno otherwise.
int OpenWorkFolder(const std::string& folder);

// Deletes every file and sub-folder inside one of this process's work
// folders, or a folder below one, and keeps the folder (and a process
// folder's lock file). Links are removed, never followed. Any other folder
// is left alone.
void EmptyWorkFolder(const std::string& folder);

// Empties and removes one of this process's work folders (or a folder below
// one). For a process folder the lock and its descriptors are given back and
// the shared folder goes too when that leaves it empty; the next
// GetWorkFolder makes a new one. Any other folder is left alone.
void RemoveWorkFolder(const std::string& folder);

// Removes the process folders below base whose process has ended (their lock
// is free, or they have none and were made more than a minute ago) and
// returns how many were removed. For the user's own folder (base empty, its
// fixed path or its stand-in) the stand-ins that ended processes left beside
// it go as well, but only those shown to be such: real folders of the user's
// own, reached by descriptor, never this process's own, that either hold a
// ".lock" whose lock is free (taken first, the folder checked again while it
// is held, and removed before it is let go) and no live process folder, or
// have no ".lock", were last changed more than a minute ago and hold nothing
// but what a run killed while making its lock leaves: nothing, or ".lock.new"
// (an empty file whose lock is free, taken first) with at most a work folder
// holding only empty process folders as old. A folder named like a stand-in
// that has no lock but holds anything else is the user's, not ours, and
// stays. Folders of ours the umask left us no read right on are made 0700
// to be judged (a stand-in that stays gets its mode back). Live folders and
// other users' are left alone.
int CleanStaleWorkFolders(const std::string& base);

// Removes this process's folder below base (when it has one) and then the
// shared folder when it has become empty.
void ReleaseWorkFolder(const std::string& base);

// Removes every process folder of this process, and every shared folder it
// made or used that is left empty (at exit).
void ReleaseAllWorkFolders();

// The readers that use the work folder below base: each holds it while it
// lives; when the last one lets go, the folder is released as
// ReleaseWorkFolder does, its descriptors given back.
void HoldWorkFolder(const std::string& base);
void LetGoWorkFolder(const std::string& base);

// One holder's claim, let go when it ends or holds another base.
class WorkFolderHold {
public:
    WorkFolderHold() = default;
    ~WorkFolderHold() { Release(); }
    WorkFolderHold(const WorkFolderHold&) = delete;
    WorkFolderHold& operator=(const WorkFolderHold&) = delete;
    WorkFolderHold(WorkFolderHold&& other) noexcept : m_base(std::move(other.m_base)), m_held(other.m_held) {
        other.m_held = false;
    }
    WorkFolderHold& operator=(WorkFolderHold&& other) noexcept;

    void Hold(const std::string& base);
    void Release();

private:
    std::string m_base;
    bool m_held = false;
};

}  // namespace qt
