// Finding files by extension below a folder, for the PST file search dialog.
// The walk runs on a worker thread: it touches no widget and reports each
// path it examines and each new file it finds to an events object.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qt {

// True when the text after the last dot of the name (what follows the last
// '/') equals extension, ignoring case. "a.PST" and ".pst" have the extension
// "pst"; "pst" and "b.pst.bak" have not.
bool HasExtensionNoCase(std::string_view path, std::string_view extension);

class PstFileSearchEvents {
public:
    virtual ~PstFileSearchEvents() = default;
    // Every entry the walk looks at (the dialog's status text follows it).
    virtual void Examined(const std::string& path) = 0;
    // A file with the extension that no row holds yet; it now counts as listed.
    virtual void Found(const std::string& path) = 0;
};

// Paths are the bytes the system names files with (UTF-8 or not); a row is
// a file, not a text: the file a path leads to (its device and inode, through
// a link) is listed once, however many paths reach it, and names that differ
// only in case are different files.
class PstFileSearch {
public:
    // listed: the rows the list already holds (earlier searches of the same
    // opening), so that no file is ever listed twice.
    explicit PstFileSearch(const std::vector<std::string>& listed = {});

    // 1 when no listed row is path or leads to the file path leads to, 0
    // otherwise.
    int IsPathNotListed(const std::string& path) const;

    // Walks the folder tree below folder depth first, entries of a folder in
    // name order, while the busy flag is set. Directory links are never
    // followed (nor any directory reached twice, such as through a bind
    // mount); folders that cannot be read are passed over. Lists regular files
    // (and links to them) whose extension is extension.
    void SearchFolder(const std::string& folder, const std::string& extension,
                      PstFileSearchEvents& events);

    // Rows found by this object's walks, in the order found.
    const std::vector<std::string>& Found() const { return m_found; }

private:
    std::set<std::string> m_listedPaths;
    std::set<std::pair<dev_t, ino_t>> m_listedFiles;
    std::vector<std::string> m_found;
};

}  // namespace qt
