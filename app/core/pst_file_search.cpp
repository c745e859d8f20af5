#include "app/core/pst_file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <utility>

#include "platform/services.h"

namespace qt {
namespace {

enum class EntryKind { Folder, File };

using FileId = std::pair<dev_t, ino_t>;

struct Entry {
    std::string name;
    EntryKind kind;
    FileId id;  // of a file: the file itself, a link's target
};

// One folder being walked: its entries, read whole and closed at once so that
// no directory handle stays open while the walk goes deeper.
struct Level {
    std::string path;
    std::vector<Entry> entries;
    std::size_t next = 0;
};

std::string Join(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The entries of a folder worth walking: sub-folders (not links to them) and
// regular files (or links to regular files). Empty when the folder cannot be
// read.
std::vector<Entry> ReadFolder(const std::string& path) {
    std::vector<Entry> out;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return out;
    int fd = ::dirfd(dir);
    while (dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out.push_back({std::move(name), EntryKind::Folder, {}});
        } else if (S_ISREG(st.st_mode)) {
            out.push_back({std::move(name), EntryKind::File, {st.st_dev, st.st_ino}});
        } else if (S_ISLNK(st.st_mode)) {
            // A link counts only when it leads to a regular file; a link to a
            // folder would let the walk loop or leave the chosen tree.
            struct stat target {};
            if (::fstatat(fd, d->d_name, &target, 0) == 0 && S_ISREG(target.st_mode))
                out.push_back({std::move(name), EntryKind::File, {target.st_dev, target.st_ino}});
        }
        // Devices, pipes and sockets are no files to recover (opening a pipe
        // would block).
    }
    ::closedir(dir);
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return out;
}

bool FolderIdOf(const std::string& path, bool followLink, FileId& id) {
    struct stat st {};
    int rc = followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0 || !S_ISDIR(st.st_mode)) return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

}  // namespace

bool HasExtensionNoCase(std::string_view path, std::string_view extension) {
    std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() != extension.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(ext[i])) !=
            std::tolower(static_cast<unsigned char>(extension[i])))
            return false;
    }
    return true;
}

PstFileSearch::PstFileSearch(const std::vector<std::string>& listed) {
    for (const std::string& row : listed) {
        m_listedPaths.insert(row);
        struct stat st {};
        if (::stat(row.c_str(), &st) == 0) m_listedFiles.insert({st.st_dev, st.st_ino});
    }
}

int PstFileSearch::IsPathNotListed(const std::string& path) const {
    if (m_listedPaths.count(path)) return 0;
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && m_listedFiles.count({st.st_dev, st.st_ino}) ? 0 : 1;
}

void PstFileSearch::SearchFolder(const std::string& folder, const std::string& extension,
                                 PstFileSearchEvents& events) {
    std::set<FileId> walked;
    FileId rootId{};
    if (!FolderIdOf(folder, true, rootId)) return;
    walked.insert(rootId);

    std::vector<Level> stack;
    stack.push_back({folder, ReadFolder(folder), 0});
    while (!stack.empty() && IsBusy()) {
        Level& level = stack.back();
        if (level.next >= level.entries.size()) {
            stack.pop_back();
            continue;
        }
        try {
            const Entry& entry = level.entries[level.next++];
            std::string full = Join(level.path, entry.name);
            events.Examined(full);
            if (entry.kind == EntryKind::Folder) {
                FileId id{};
                if (FolderIdOf(full, false, id) && walked.insert(id).second) {
                    std::vector<Entry> entries = ReadFolder(full);
                    stack.push_back({std::move(full), std::move(entries), 0});
                }
            } else if (HasExtensionNoCase(full, extension) && !m_listedPaths.count(full) &&
                       !m_listedFiles.count(entry.id)) {
                m_listedPaths.insert(full);
                m_listedFiles.insert(entry.id);
                m_found.push_back(full);
                events.Found(full);
            }
        } catch (const std::exception&) {
            // Out of memory inside one folder: give up that folder only.
            stack.pop_back();
        }
    }
}

}  // namespace qt
