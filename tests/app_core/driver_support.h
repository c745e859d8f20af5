// Builder stores and scan states for the driver tests.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/folder_tree_model.h"
#include "app/core/scan_state.h"
#include "fixtures/pst_builder.h"
#include "fixtures/pst_variants.h"
#include "items/recovery.h"
#include "platform/text.h"
#include "test_support.h"

namespace qt::test {

namespace fx = qt::fixtures;

// A scan of the file at path with the settings a user would pick for the
// variant (4 KB-page files with their own encoding, 3).
inline std::shared_ptr<ScanState> ScanOf(const std::string& path, const fx::Variant& v, int mode,
                                         bool align = false) {
    auto scan = std::make_shared<ScanState>();
    scan->m_strPstFilePath = Utf8ToUtf16(path);
    RecoverySettings& s = scan->m_settings;
    s.m_strPstFilePath = path;
    s.m_strTempFolderPath = TempDir();
    s.m_nRecoveryMode = mode;
    s.m_nPstFileType = v.layout == fx::Layout::Ansi ? 1 : 2;
    s.m_nEncryptionType = v.layout == fx::Layout::Unicode4k ? 3 : static_cast<int>(v.encoding);
    s.m_bHandleAlignmentErrors = align;
    scan->m_pReader = CreateReader(s);
    return scan;
}

// Writes the builder's file to a fresh temporary folder; returns its path.
inline std::string WriteStore(fx::PstBuilder& b, const std::string& name = "store.pst") {
    const std::string path = TempDir() + "/" + name;
    b.BuildToFile(path);
    return path;
}

// The tree as indented lines: text, image, then "*count" for bold items and
// "+" for checked ones; each item's children in display order.
inline std::string DumpTree(const FolderTreeModel& tree, bool skipRootText = true) {
    std::string out;
    std::function<void(int, int)> dump = [&](int id, int depth) {
        const FolderTreeItem& it = tree.Item(id);
        out += std::string(static_cast<std::size_t>(depth) * 2, ' ');
        out += depth == 0 && skipRootText ? std::string("<root>") : Utf16ToUtf8(it.m_strText);
        out += " [" + std::to_string(it.m_nImage) + "]";
        if (it.m_bBold) out += " *" + std::to_string(it.m_nMessageCount);
        if (it.m_bChecked) out += " +";
        out += "\n";
        for (int c : it.m_children) dump(c, depth + 1);
    };
    for (int r : tree.Roots()) dump(r, 0);
    return out;
}

}  // namespace qt::test
