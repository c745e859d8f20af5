// Finding files by extension below a folder, for the PST file search dialog.
// The walk runs on a worker thread: it touches no widget and reports each
// path it examines and each new file it finds to an events object.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qt {

// True when the text after the last dot of the name (what follows the last
// '/') equals extension, ignoring case. "a.PST" and ".pst" have the extension
// "pst"; "pst" and "b.pst.bak" have not.
bool HasExtensionNoCase(std::string_view path, std::string_view extension);

// The key two paths share when they are equal ignoring case (UTF-8 in,
// case-folded UTF-16 out).
std::u16string FoldedPathKey(std::string_view path);

class PstFileSearchEvents {
public:
    virtual ~PstFileSearchEvents() = default;
    // Every entry the walk looks at (the dialog's status text follows it).
    virtual void Examined(const std::string& path) = 0;
    // A file with the extension that no row holds yet; it now counts as listed.
    virtual void Found(const std::string& path) = 0;
};

class PstFileSearch {
public:
    // listed: the rows the list already holds (earlier searches of the same
    // opening), so that a file is never listed twice ignoring case.
    explicit PstFileSearch(const std::vector<std::string>& listed = {});

    // 1 when no listed row equals path ignoring case, 0 otherwise.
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
    std::unordered_set<std::u16string> m_listed;
    std::vector<std::string> m_found;
};

}  // namespace qt
