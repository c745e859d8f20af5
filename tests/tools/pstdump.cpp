// pstdump: plain, stable text views of what the reader makes of a PST file.
//
//   pstdump header FILE
//   pstdump nodes FILE [--layout ansi|unicode] [--encoding N]
//   pstdump blocks FILE [...]
//   pstdump block FILE BID [...]        (decoded bytes to stdout)
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <chrono>
#include <cinttypes>
#include <filesystem>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/file_settings.h"
#include "platform/bad_stretches.h"
#include "platform/services.h"
#include "platform/signals.h"
#include "platform/workfolder.h"
#include "storage/pst_class.h"
#include "test_support.h"
#include "tools/pstdump.h"

using namespace qt;
using namespace qt::pstdump;

namespace qt::pstdump {

std::map<std::string, Command>& Commands() {
    static std::map<std::string, Command> commands;
    return commands;
}

namespace {
volatile sig_atomic_t g_interrupted = 0;

// Ctrl-C, SIGTERM or SIGHUP (the terminal closed, a log-out) stops the
// running scan or save as the program's Stop does, and the dump ends as
// after a Stop, its work folder removed; a second one of the same signal
// ends the dump at once.
void StopOnInterrupt(int) {
    g_interrupted = 1;
    BusyFlag().store(false);
}

volatile sig_atomic_t g_resumed = 0;
void Resume(int) { g_resumed = 1; }
}  // namespace

bool Interrupted() { return g_interrupted != 0; }

void PauseForSignal(const char* where) {
    static bool paused = false;
    const char* at = std::getenv("PSTDUMP_PAUSE_IN");
    if (paused || !at || std::strcmp(at, where) != 0) return;
    paused = true;
    struct sigaction resume {};
    resume.sa_handler = Resume;
    sigaction(SIGCONT, &resume, nullptr);
    std::fprintf(stderr, "pstdump: paused in the %s\n", where);
    std::fflush(stderr);
    const auto end = std::chrono::steady_clock::now() + test::kHangBound;
    while (!Interrupted() && !g_resumed && std::chrono::steady_clock::now() < end) {
        timespec pause{0, 10000000L};
        ::nanosleep(&pause, nullptr);
    }
}

int StoppedRun(const char* what) {
    std::fprintf(stderr, "pstdump: the %s was stopped\n", what);
    return 1;
}

}  // namespace qt::pstdump

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: pstdump COMMAND FILE [ARGUMENTS] [OPTIONS]\n"
                 "commands:\n"
                 "  header FILE                the header's fields, the detected layout and encoding\n"
                 "  nodes FILE                 the node index, one node a line\n"
                 "  blocks FILE                the block index, one block a line\n"
                 "  block FILE BID             one block's decoded bytes on stdout\n"
                 "  tree FILE                  the folder tree of the recovery mode\n"
                 "  list FILE [FOLDER-NID]     one list row per item\n"
                 "  item FILE NID [--body] [--codepage N]\n"
                 "                             one whole item (--body: the body texts)\n"
                 "  props FILE NID[/SUBNID...] the rows of a property or table context\n"
                 "  names FILE                 the named-property map\n"
                 "  rtf FILE NID               the expanded compressed-RTF body of an item\n"
                 "  rtf VALUE-FILE             a compressed-RTF value held in a file, expanded\n"
                 "  save FILE NID --as eml|vcf|ics|txt DIR [--utf8] [--extra] [--codepage N]\n"
                 "                             one item written with the writer of that type\n"
                 "  save-all FILE DIR [--as eml|archive|mbox|msg|pst] [--keep-top] [--utf8] [--extra] [--codepage N]\n"
                 "                             the program's Save on every folder (default archive)\n"
                 "options:\n"
                 "  --layout ansi|unicode      the file's layout (detected when not given)\n"
                 "  --encoding N               its encoding: 0 none, 1 permute, 2 cyclic, 3 4 KB pages\n"
                 "  --mode standard|advanced|deep\n"
                 "                             the recovery mode of tree, list and save-all\n"
                 "  --align                    handle alignment errors\n"
                 "  --temp DIR                 the temporary folder of tree, list, save and save-all\n"
                 "                             (default: the user's own, in $TMPDIR or /tmp)\n"
                 "  --utf8                     UTF-8 output (the \"Support Non-english characters\" option)\n"
                 "  --extra                    a leading plain-text part in EML files\n"
                 "  --codepage N               the code page of 8-bit text (default 1252)\n"
                 "Ctrl-C, SIGTERM and SIGHUP stop a scan, a listing or a save as the program's\n"
                 "Stop does (exit status 1), unless the dump started with them ignored (nohup);\n"
                 "every command first removes the work folders that ended runs left in its\n"
                 "temporary folder.\n");
    return 2;
}

// Detects layout and encoding the way the file-settings dialog does; *inUse
// tells a file another process holds.
bool Detect(const std::string& file, int& layout, int& encoding, bool* inUse) {
    PstClass probe;
    if (probe.OpenPstFile(file) != 1) {
        if (inUse) *inUse = probe.m_pstFile.InUse();
        return false;
    }
    if (probe.CheckHeader() != 1) return false;
    int type = probe.DetectFileType();
    if (type != 0 && type != 1) return false;
    std::uint8_t crypt = probe.DetectCryptMethod(type);
    if (crypt > 3) return false;
    if (layout < 0) layout = type;
    if (encoding < 0) encoding = crypt;
    return true;
}

}  // namespace

namespace qt::pstdump {

long StderrTarget::Send(unsigned message, std::uint64_t wParam, std::int64_t) {
    // A test's signal comes once the scan is under way.
    if (message == UWM_PROGRESS_POS && wParam > 0) PauseForSignal("scan");
    return 1;
}
void StderrTarget::ShowMessage(const std::u16string& text) {
    std::string s(text.begin(), text.end());
    std::fprintf(stderr, "message: %s\n", s.c_str());
}

bool DetectSettings(Options& o, bool* inUse) {
    if (inUse) *inUse = false;
    if (o.layout >= 0 && o.encoding >= 0) return true;
    int layout = o.layout, encoding = o.encoding;
    if (!Detect(o.file, layout, encoding, inUse)) return false;
    o.layout = layout;
    o.encoding = encoding;
    return true;
}

void ReportDetectFailure(const std::string& file, bool inUse) {
    if (inUse)
        std::fprintf(stderr, "pstdump: %s\n", Utf8(FileInUseText(Utf8ToUtf16(file))).c_str());
    else
        std::fprintf(stderr, "pstdump: cannot detect the layout of %s\n", file.c_str());
}

std::unique_ptr<PstClass> OpenIndexed(const Options& o, StderrTarget& target, bool blocks) {
    int layout = o.layout, encoding = o.encoding;
    bool inUse = false;
    if ((layout < 0 || encoding < 0) && !Detect(o.file, layout, encoding, &inUse)) {
        ReportDetectFailure(o.file, inUse);
        return nullptr;
    }
    std::unique_ptr<PstClass> r = layout == 0 ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
    r->m_nPstFileType = layout == 0 ? 1 : 2;
    r->m_nEncryptionType = static_cast<std::uint32_t>(encoding);
    r->m_strTempFolderPath = o.temp;
    r->m_hProgressWnd = &target;
    if (r->OpenPstFile(o.file) != 1 && r->m_pstFile.InUse()) {
        ReportDetectFailure(o.file, true);
        return nullptr;
    }
    if (!r->m_pstFile.IsOpen() || r->ReadHeader(static_cast<std::uint8_t>(encoding)) != 1) {
        std::fprintf(stderr, "pstdump: cannot read the header of %s\n", o.file.c_str());
        return nullptr;
    }
    if (r->BuildNodeIndex() != 1) {
        std::fprintf(stderr, "pstdump: the node index cannot be built\n");
        return nullptr;
    }
    if (blocks && r->BuildBlockIndex() != 1) {
        std::fprintf(stderr, "pstdump: the block index cannot be built\n");
        return nullptr;
    }
    return r;
}

}  // namespace qt::pstdump

namespace {

int Header(const Options& o) {
    PstClass r;
    if (r.OpenPstFile(o.file) != 1) {
        std::fprintf(stderr, "pstdump: cannot open %s\n", o.file.c_str());
        return 1;
    }
    int check = r.CheckHeader();
    int type = r.DetectFileType();
    std::int64_t adjustment = r.m_nAdjustment;
    int crypt = r.DetectCryptMethod(type);
    ByteView h(r.m_header.data(), r.m_header.size());
    unsigned ver = h.U16(10);
    std::printf("CheckHeader %d\nDetectFileType %d\nDetectCryptMethod %d\nadjustment %" PRId64 "\n", check,
                type, crypt, adjustment);
    std::printf("wVer %u\nlayout %s\n", ver,
                ver >= 36 ? "Unicode4K" : ver >= 21 ? "Unicode" : (ver == 14 || ver == 15) ? "ANSI" : "unknown");
    if (ver == 14 || ver == 15)
        std::printf("nbt_root 0x%X\nbbt_root 0x%X\n", h.U32(188), h.U32(196));
    else
        std::printf("nbt_root 0x%" PRIX64 "\nbbt_root 0x%" PRIX64 "\n", h.U64(224), h.U64(240));
    return 0;
}

int Nodes(const Options& o) {
    StderrTarget target;
    auto r = OpenIndexed(o, target, false);
    if (!r) return 1;
    for (std::size_t i = 0; i < r->m_nodes.size(); ++i) {
        const NodeRecord& n = r->m_nodes[i];
        std::printf("%zu nid=0x%" PRIX64 " data=0x%" PRIX64 " sub=0x%" PRIX64 " parent=0x%X\n", i, n.m_nid,
                    n.m_bidData, n.m_bidSub, n.m_nidParent);
    }
    return 0;
}

int Blocks(const Options& o) {
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    for (const auto& [key, record] : r->m_blockMap) {
        if (key == kBlockMapSentinel) continue;
        BlockRecord b = r->ReadBlockRecord(record);
        std::printf("%" PRIu64 " bid=0x%" PRIX64 " ib=0x%" PRIX64 " cb=%u cref=%u\n", record, b.m_bid, b.m_ib,
                    b.m_cb, b.m_cRef);
    }
    return 0;
}

int Block(const Options& o) {
    if (o.args.empty()) return Usage();
    StderrTarget target;
    auto r = OpenIndexed(o, target, true);
    if (!r) return 1;
    std::uint64_t bid = std::strtoull(o.args[0].c_str(), nullptr, 0);
    Bytes data;
    DataSink sink;
    sink.m_pOutput = &data;
    const BlockDescriptor* d = r->LookupBlock(bid);
    if (!d) {
        std::fprintf(stderr, "pstdump: no block 0x%" PRIX64 "\n", bid);
        return 1;
    }
    std::int64_t n = (bid & 2) ? r->ReadDataTree(nullptr, bid, &sink, 0) : r->ReadBlock(bid, data);
    if (n <= 0) {
        std::fprintf(stderr, "pstdump: block 0x%" PRIX64 " cannot be read\n", bid);
        return 1;
    }
    std::fwrite(data.data(), 1, data.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qt::SetUnreadableReporter([](const qt::UnreadableRange& range) {
        std::fprintf(stderr, "pstdump: %s\n", qt::UnreadableText(range).c_str());
    });
    if (argc < 3) {
        const bool asked = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "help") == 0);
        Usage();
        return asked ? 0 : 2;
    }
    Options o;
    o.command = argv[1];
    o.file = argv[2];
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--layout" && i + 1 < argc) {
            std::string v = argv[++i];
            o.layout = v == "ansi" ? 0 : 1;
        } else if (a == "--encoding" && i + 1 < argc) {
            o.encoding = std::atoi(argv[++i]);
        } else if (a == "--mode" && i + 1 < argc) {
            std::string v = argv[++i];
            o.mode = v == "advanced" ? 2 : v == "deep" ? 3 : 1;
        } else if (a == "--align") {
            o.align = true;
        } else if (a == "--temp" && i + 1 < argc) {
            std::error_code ec;
            o.temp = std::filesystem::absolute(argv[++i], ec).string();
        } else {
            o.args.push_back(a);
        }
    }
    BusyFlag() = true;  // the dump runs until it is done, or is stopped
    StoppableWork stoppable;
    struct sigaction stop {};
    stop.sa_handler = StopOnInterrupt;
    stop.sa_flags = SA_RESETHAND;
    // One the dump started with ignored (nohup, a background job) stays so.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) CatchUnlessIgnored(signal, stop);
    Commands()["header"] = Header;
    Commands()["nodes"] = Nodes;
    Commands()["blocks"] = Blocks;
    Commands()["block"] = Block;
    auto it = Commands().find(o.command);
    if (it == Commands().end()) return Usage();
    // The commands that make a work folder refuse a temporary folder the
    // program would refuse, with its message.
    if (o.command == "tree" || o.command == "list" || o.command == "save" || o.command == "save-all") {
        const std::u16string refusal = WorkFolderRefusal(Utf8ToUtf16(o.temp));
        if (!refusal.empty()) {
            std::fprintf(stderr, "pstdump: %s\n", Utf16ToUtf8(refusal).c_str());
            return 1;
        }
        AppCore().m_strTempFolderPath = Utf8ToUtf16(o.temp);
    }
    // What ended runs of ours left there goes first, as at a scan's start.
    CleanStaleWorkFolders(o.temp);
    int rc = 0;
    {
        // The ranges the command's reads met are named when it ends; a file
        // that went, or whose scan could not read a large part of it, makes
        // the exit status 1.
        UnreadableScope reads;
        rc = it->second(o);
        reads.Finish();
        const std::string gone = reads.GoneText();
        struct stat st {};
        const bool scanned = o.command == "tree" || o.command == "list" || o.command == "save-all";
        if (!Interrupted() && !gone.empty()) {
            std::fprintf(stderr, "pstdump: %s\n", gone.c_str());
            rc = rc == 0 ? 1 : rc;
        } else if (!Interrupted() && scanned && ::stat(o.file.c_str(), &st) == 0 &&
                   LargelyUnreadable(reads.MetBytes(), static_cast<std::uint64_t>(st.st_size))) {
            std::fprintf(stderr, "pstdump: %s\n",
                         LargelyUnreadableText(reads.MetBytes(), static_cast<std::uint64_t>(st.st_size)).c_str());
            rc = rc == 0 ? 1 : rc;
        }
    }
    ReleaseAllWorkFolders();  // the process folder goes with the process
    return rc;
}
