// The drivers on the real sample files: the tree the Standard worker builds
// has the folders and per-folder message counts that `pstdump tree` prints
// for the same reader and settings, and the Advanced tree has all of them.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <sstream>

#include "app/core/recovery_driver.h"
#include "driver_support.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;

// Folder path below the root ("a/b/c") -> message count. Unnamed folders
// read "<unnamed>" on both sides (the tree numbers them).
using Folders = std::multimap<std::string, std::int64_t>;

bool IsNumbered(const std::string& name) {
    const std::string prefix = "Folder #";
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

std::string Plain(std::string name) {
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    if (name.empty() || name == "NID_TYPE_NORMAL_FOLDER" || IsNumbered(name)) return "<unnamed>";
    return name;
}

// The first root's folders as pstdump prints them.
Folders PstdumpFolders(const std::string& text) {
    Folders out;
    std::vector<std::string> path;
    std::istringstream in(text);
    std::string l;
    bool first = true;
    // "  0x8082 Name (3)": two spaces per level, the id, the name, the count.
    while (std::getline(in, l)) {
        const std::size_t indent = l.find_first_not_of(' ');
        const std::size_t open = l.rfind(" (");
        if (indent == std::string::npos || l.compare(indent, 2, "0x") != 0 || open == std::string::npos ||
            l.back() != ')')
            continue;
        const std::size_t space = l.find(' ', indent);
        if (space == std::string::npos || space > open) continue;
        const std::string name = space == open ? std::string() : l.substr(space + 1, open - space - 1);
        const std::string count = l.substr(open + 2, l.size() - open - 3);
        const std::size_t depth = indent / 2;
        if (depth == 0) {
            if (!first) break;
            first = false;
            continue;
        }
        path.resize(depth - 1);
        path.push_back(Plain(name));
        std::string key;
        for (const auto& p : path) key += (key.empty() ? "" : "/") + p;
        out.emplace(key, std::stoll(count));
    }
    return out;
}

void Collect(const FolderTreeModel& tree, int id, const std::string& prefix, Folders& out, bool skipLost) {
    for (int c : tree.Item(id).m_children) {
        const FolderTreeItem& it = tree.Item(c);
        if (skipLost && it.m_strText == kLostAndFoundText) continue;
        const std::string key = prefix + (prefix.empty() ? "" : "/") + Plain(Utf16ToUtf8(it.m_strText));
        out.emplace(key, it.m_nMessageCount);
        Collect(tree, c, key, out, false);
    }
}

Folders TreeFolders(const FolderTreeModel& tree) {
    Folders out;
    if (!tree.Roots().empty()) Collect(tree, tree.Roots()[0], "", out, true);
    return out;
}

bool Detect(const std::string& file, int& layout, int& encoding) {
    PstClass probe;
    if (probe.OpenPstFile(file) != 1 || probe.CheckHeader() != 1) return false;
    layout = probe.DetectFileType();
    if (layout != 0 && layout != 1) return false;
    encoding = probe.DetectCryptMethod(layout);
    return encoding <= 3;
}

TEST(DriverCorpus, StandardTreeMatchesPstdumpAndAdvancedHasItAll) {
    const auto files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no corpus";
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        int layout = 0, encoding = 0;
        if (!Detect(f.path, layout, encoding)) {
            ADD_FAILURE() << "layout not detected";
            continue;
        }
        std::string dump;
        ASSERT_EQ(RunCommand(std::string(QT_PSTDUMP_PATH) + " tree '" + f.path + "' --layout " +
                                 (layout == 0 ? "ansi" : "unicode") + " --encoding " + std::to_string(encoding),
                             &dump),
                  0)
            << dump;
        const Folders expected = PstdumpFolders(dump);

        const fx::Variant v{layout == 0 ? fx::Layout::Ansi : fx::Layout::Unicode,
                            static_cast<fx::Encoding>(encoding), ""};
        Folders standard;
        {
            auto scan = ScanOf(f.path, v, 1);
            scan->m_settings.m_nEncryptionType = encoding;
            scan->m_pReader->m_nEncryptionType = static_cast<std::uint32_t>(encoding);
            RecordingSink sink;
            BusyFlag() = true;
            ASSERT_EQ(RunRecoveryWorker(*scan, sink), 1);
            ASSERT_TRUE(sink.tree);
            standard = TreeFolders(*sink.tree);
        }
        EXPECT_EQ(standard, expected) << dump;
        EXPECT_FALSE(standard.empty());

        auto scan = ScanOf(f.path, v, 2);
        scan->m_settings.m_nEncryptionType = encoding;
        scan->m_pReader->m_nEncryptionType = static_cast<std::uint32_t>(encoding);
        RecordingSink sink;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*scan, sink), 1);
        ASSERT_TRUE(sink.tree);
        const Folders advanced = TreeFolders(*sink.tree);
        for (const auto& [path, count] : standard) {
            auto range = advanced.equal_range(path);
            bool found = false;
            for (auto it = range.first; it != range.second; ++it) found |= it->second >= count;
            EXPECT_TRUE(found) << path << " (" << count << ")";
        }
    }
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt
