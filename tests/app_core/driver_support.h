// Builder stores and scan states for the driver tests.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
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

// The messages saved below a folder (EML files and the messages of mbox
// files), read by Python's email package: a line for each, its subject, then
// " > " and the subject of each message/rfc822 part inside it at any depth
// (depth-first, each subject behind as many ">" as its depth).
inline std::multiset<std::string> SavedMessageLines(const std::string& folder) {
    static constexpr const char* kScript = R"PY(
import email, email.header, mailbox, os, sys
def subject(m):
    return str(email.header.make_header(email.header.decode_header(m['Subject'] or '')))
def inner(m, depth, out):
    for p in (m.get_payload() if m.is_multipart() else []):
        if p.get_content_type() == 'message/rfc822':
            n = p.get_payload(0)
            out.append(' ' + '>' * depth + ' ' + subject(n))
            inner(n, depth + 1, out)
        else:
            inner(p, depth, out)
for folder, _, files in os.walk(sys.argv[1]):
    for name in files:
        path = os.path.join(folder, name)
        if name.endswith('.mbox'):
            messages = list(mailbox.mbox(path))
        elif name.endswith('.eml'):
            messages = [email.message_from_bytes(open(path, 'rb').read())]
        else:
            continue
        for m in messages:
            out = [subject(m)]
            inner(m, 1, out)
            print(''.join(out))
)PY";
    const std::string script = TempDir() + "/saved_messages.py";
    std::ofstream(script) << kScript;
    std::string out;
    std::multiset<std::string> lines;
    if (RunCommand("/usr/bin/python3 '" + script + "' '" + folder + "'", &out) != 0) {
        lines.insert("python failed: " + out);
        return lines;
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

}  // namespace qt::test
