// pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra] [--codepage N]:
// writes one item with the reader's writer for that output into DIR, named
// after the node id ("200024.vcf"), and prints the path. --utf8 sets the
// non-English option (UTF-8 output of the Unicode reader); --extra sets the
// extra option to 1 (a leading plain-text part in EML files); --codepage sets
// the ANSI code page (default 1252). Exit status 0 when the file was written,
// 1 when the writer reports nothing written or a failure, 2 for a usage error.
//
// pstdump save-all FILE DIR [--as eml|archive|mbox|msg|pst] [--keep-top] [--utf8] [--extra]
// [--codepage N]: the program's Save command on every folder: a recovery in
// the mode of --mode, every folder of the tree checked, and the saving walk
// into DIR (made when missing) with that output type (default archive) and
// "Hierarchy starts without Top of Personal Folder in MS Outlook" checked, as
// the dialog starts (unchecked with --keep-top). The recovery's log lines go to stderr, the walk's log
// lines and closing notice to stdout. SIGINT, SIGTERM or SIGHUP during the walk
// asks it to stop, as the program's Stop does. Exit status 0 when every
// item was saved, 1 when one was not (or the walk was stopped), 2 for a
// usage error.
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <filesystem>
#include <system_error>

#include "app/core/app_core.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "items/item_record.h"
#include "platform/text.h"
#include "tools/pstdump.h"

namespace qt::pstdump {
namespace {

// One output kind: its --as name, the file extension and the writer call,
// which returns the writer's result (1 written, 0 nothing, -1 failed).
struct OutputKind {
    const char* name;
    const char* extension;
    std::function<int(PstClass&, ItemRecord*, const std::u16string&)> write;
};

const OutputKind kOutputs[] = {
    {"eml", "eml",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         // A retry name beside the path when the path cannot be made.
         r.SaveAsEml(item, path, 0, 1, path.substr(0, path.rfind(u'.')) + u"-");
         return r.m_nLastWriteResult;
     }},
    {"vcf", "vcf",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveAsVcf(item, path);
         return r.m_nLastWriteResult;
     }},
    {"ics", "ics",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveAsIcs(item, path);
         return r.m_nLastWriteResult;
     }},
    {"txt", "txt",
     [](PstClass& r, ItemRecord* item, const std::u16string& path) {
         r.SaveBodyAsText(item, path);
         return r.m_nLastWriteResult;
     }},
};

// Log lines of the writers go to stderr.
class LogTarget : public StderrTarget {
public:
    void Log(const std::u16string& line) override { std::fprintf(stderr, "log: %s\n", Utf16ToUtf8(line).c_str()); }
};

int SaveUsage() {
    std::fprintf(stderr, "usage: pstdump save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra] [--codepage N]\n");
    return 2;
}

const OutputKind* FindOutput(const std::string& name) {
    for (const OutputKind& k : kOutputs)
        if (name == k.name) return &k;
    return nullptr;
}

struct SaveArgs {
    std::vector<std::string> positional;
    std::string as;
    bool utf8 = false, extra = false, keepTop = false;
};

SaveArgs ParseSaveArgs(const Options& o) {
    SaveArgs s;
    for (std::size_t i = 0; i < o.args.size(); ++i) {
        const std::string& a = o.args[i];
        if (a == "--as" && i + 1 < o.args.size()) {
            s.as = o.args[++i];
        } else if (a == "--utf8") {
            s.utf8 = true;
        } else if (a == "--keep-top") {
            s.keepTop = true;
        } else if (a == "--extra") {
            s.extra = true;
        } else if (a == "--codepage" && i + 1 < o.args.size()) {
            SetAnsiCodePage(static_cast<unsigned>(std::strtoul(o.args[++i].c_str(), nullptr, 0)));
        } else {
            s.positional.push_back(a);
        }
    }
    return s;
}

std::unique_ptr<PstClass> OpenForSaving(const Options& o, LogTarget& target, const SaveArgs& s) {
    auto r = OpenIndexed(o, target, true);
    if (!r) return nullptr;
    r->m_bSupportNonEnglish = s.utf8 ? 1 : 0;
    r->m_nExtraOption = s.extra ? 1 : 0;
    r->LoadNamedPropertyMap();
    r->m_nodes = r->BuildFolderTree();
    r->InvalidateNodeLookup();
    return r;
}

std::u16string OutputPath(const std::string& folder, std::uint64_t nid, const OutputKind& kind) {
    char name[64];
    std::snprintf(name, sizeof name, "/%" PRIX64 ".%s", nid, kind.extension);
    return Utf8ToUtf16(folder + name);
}

int Save(const Options& o) {
    const SaveArgs s = ParseSaveArgs(o);
    const OutputKind* kind = FindOutput(s.as);
    if (!kind || s.positional.size() != 2) return SaveUsage();
    const std::uint64_t nid = std::strtoull(s.positional[0].c_str(), nullptr, 0);

    LogTarget target;
    auto r = OpenForSaving(o, target, s);
    if (!r) return 1;
    auto item = r->ReadMessageWithEntryId(nid);
    if (!item) {
        std::fprintf(stderr, "pstdump: node 0x%" PRIX64 " cannot be read as an item\n", nid);
        return 1;
    }
    const std::u16string path = OutputPath(s.positional[1], nid, *kind);
    const int result = kind->write(*r, item.get(), path);
    std::printf("%s\t%d\n", Utf16ToUtf8(path).c_str(), result);
    return result == 1 ? 0 : 1;
}

// The save-all output types by their --as names.
struct SaveAllType {
    const char* name;
    SaveOutputType type;
};
const SaveAllType kSaveAllTypes[] = {{"eml", kSaveEml}, {"archive", kSaveArchive}, {"mbox", kSaveMbox},
                                 {"msg", kSaveMsg},  {"pst", kSavePst}};

// The program's panes, as lines: the walk's log on stdout, the rest on stderr.
class PrintingSink : public RecoverySink {
public:
    void AppendLog(const std::u16string& line) override {
        std::fprintf(m_saving ? stdout : stderr, "%s\n", Utf16ToUtf8(line).c_str());
        // A test's signal comes once a folder's items are saved.
        if (m_saving && line.find(u" folder saved: ") != std::u16string::npos &&
            line.find(u" saved: 0 items") == std::u16string::npos) {
            std::fflush(stdout);
            PauseForSignal("save");
        }
    }
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t pos) override {
        if (pos > 0 && !m_saving) PauseForSignal("scan");
    }
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override {}
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string& text) override {
        if (!m_saving) std::fprintf(stderr, "message: %s\n", Utf16ToUtf8(text).c_str());
    }
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel>) override {}
    void ClearGrid() override {}
    void AddGridRows(std::vector<GridItem>) override {}
    void RequestPreview(std::int64_t) override {}
    void Done(bool) override {}
    bool m_saving = false;
};

int SaveAllUsage() {
    std::fprintf(stderr,
                 "usage: pstdump save-all FILE DIR [--as eml|archive|mbox|msg|pst] [--keep-top] [--utf8] [--extra] [--codepage N]\n");
    return 2;
}

int SaveAll(const Options& o) {
    const SaveArgs s = ParseSaveArgs(o);
    if (s.positional.size() != 1) return SaveAllUsage();
    const SaveAllType* type = s.as.empty() ? &kSaveAllTypes[1] : nullptr;
    for (const SaveAllType& t : kSaveAllTypes)
        if (s.as == t.name) type = &t;
    if (!type) {
        std::fprintf(stderr, "pstdump: unknown output type \"%s\"\n", s.as.c_str());
        return SaveAllUsage();
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(s.positional[0], ec);
    if (ec || !fs::is_directory(s.positional[0])) {
        std::fprintf(stderr, "pstdump: cannot make the folder %s: %s\n", s.positional[0].c_str(),
                     ec ? ec.message().c_str() : "not a folder");
        return 1;
    }
    Options settings = o;
    bool inUse = false;
    if (!DetectSettings(settings, &inUse)) {
        ReportDetectFailure(o.file, inUse);
        return 1;
    }
    CQuillmendAppCore& app = AppCore();
    app.m_strPstFilePath = Utf8ToUtf16(o.file);
    app.m_nRecoveryMode = o.mode;
    app.m_bHandleAlignmentErrors = o.align ? 1 : 0;
    app.m_nPstFileType = settings.layout == 0 ? 1 : 2;
    app.m_nEncryptionType = settings.encoding;
    app.m_bSupportNonEnglish = s.utf8 ? 1 : 0;
    app.m_nExtraOption = s.extra ? 1 : 0;
    PrintingSink sink;
    BusyFlag() = true;
    std::shared_ptr<ScanState> scan = BeginRecovery(app, nullptr, sink);
    if (RunRecoveryWorker(*scan, sink) != 1 || !scan->m_pTree) {
        std::fprintf(stderr, "pstdump: the recovery of %s failed\n", o.file.c_str());
        return 1;
    }
    SaveOptions options;
    options.type = type->type;
    options.destination = fs::absolute(s.positional[0]).lexically_normal().string();
    if (options.destination.back() != '/') options.destination += '/';
    options.withoutTopFolder = !s.keepTop;
    options.sourcePath = o.file;
    const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
    BusyFlag() = true;
    if (Interrupted()) {
        std::fprintf(stderr, "pstdump: the scan was stopped: nothing is saved\n");
        return 1;
    }
    sink.m_saving = true;
    BeginSave(options, sink);
    SaveCounts counts;
    SaveRecoveredDataThreadProc(*scan, jobs, options, sink, &counts);
    return counts.failed == 0 && !counts.stopped ? 0 : 1;
}

Registration saveCommand("save", Save);
Registration saveAllCommand("save-all", SaveAll);

}  // namespace
}  // namespace qt::pstdump
