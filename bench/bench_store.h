// The benchmark store: 100,000 messages in 100 folders (Unicode, permutation,
// about 1 GB), a 4,000-character body each and an 8,000-byte attachment on
// every fourth. Written once by the fixture builder and shared by the
// benchmarks (default $TMPDIR/qt-bench-100k.pst).
//
// A benchmark may be given any other PST file: it reads the layout and the
// encoding from the file, as the program does, and a pass that reads or
// writes fewer items than the file holds fails.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/core/app_core.h"
#include "app/core/recovery_sink.h"
#include "app/core/file_settings.h"
#include "fixtures/pst_builder.h"
#include "items/recovery.h"
#include "platform/services.h"
#include "platform/text.h"
#include "storage/pst_class.h"

namespace qt::bench {

inline constexpr std::size_t kFolders = 100, kMessages = 100000;

// A recovery sink that shows nothing; a benchmark overrides what it counts.
class QuietSink : public RecoverySink {
public:
    void AppendLog(const std::u16string&) override {}
    void ShowProgress(bool) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void StartActivityTimer() override {}
    void KillActivityTimer() override {}
    void SetCaption(const std::u16string&) override {}
    void SelectOutputTab(int) override {}
    void ShowMessage(const std::u16string&) override {}
    void ResetPanes() override {}
    void SetFolderTree(std::shared_ptr<const FolderTreeModel>) override {}
    void ClearGrid() override {}
    void AddGridRows(std::vector<GridItem>) override {}
    void RequestPreview(std::int64_t) override {}
    void Done(bool) override {}
};

// A command run with its output discarded: wall time, peak RSS and exit status.
struct Run {
    double seconds = 0;
    double peakMb = 0;
    int status = -1;
};

inline Run Measure(const std::vector<std::string>& argv, const std::string& cwd) {
    Run run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(cwd.c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline std::string DefaultStorePath() {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/qt-bench-100k.pst";
}

inline void WriteBenchStore(const std::string& path) {
    using namespace qt::fixtures;
    const auto start = std::chrono::steady_clock::now();
    PstBuilder b(Layout::Unicode, Encoding::Permute, 7);
    b.Options().recordBlocks = false;
    for (std::size_t f = 0; f < kFolders; ++f) {
        const Nid folder = b.AddFolder(PstBuilder::kIpmSubtree, u"Folder " + U16(std::to_string(f)));
        b.AddGeneratedMessages(folder, kMessages / kFolders, [f](std::size_t i) {
            MessageData m;
            m.subject = u"Message " + U16(std::to_string(f)) + u"/" + U16(std::to_string(i));
            m.senderName = u"Sender " + U16(std::to_string(i % 97));
            m.senderEmail = u"sender" + U16(std::to_string(i % 97)) + u"@example.com";
            m.body.assign(4000, u'x');
            if (i % 4 == 0) m.attachments.push_back({u"a.bin", Bytes(8000, static_cast<std::uint8_t>(i)), u"", {}});
            return m;
        });
    }
    b.BuildToFile(path);
    std::printf("wrote %s in %.1f s\n", path.c_str(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::fflush(stdout);
}

// Says why and ends the pass with exit status 1.
[[noreturn]] inline void Fail(const std::string& why) {
    std::fflush(stdout);
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

// What a pass needs to know of the file: its layout and encoding as the file
// settings dialog detects them, and the messages its node index holds.
struct StoreFacts {
    int layout = 0;      // 1 ANSI, 2 Unicode
    int encryption = 0;  // 0 none, 1 compressible, 2 high, 3 4 KB pages
    std::size_t messages = 0;
};

inline RecoverySettings SettingsFor(const std::string& path, const StoreFacts& facts) {
    RecoverySettings settings;
    settings.m_strPstFilePath = path;
    settings.m_nPstFileType = facts.layout;
    settings.m_nEncryptionType = facts.encryption;
    return settings;
}

// A reader with the node and block indexes built; fails the pass when the
// file cannot be indexed.
inline std::unique_ptr<PstClass> OpenIndexedStore(const std::string& path, const StoreFacts& facts) {
    std::unique_ptr<PstClass> r = CreateReader(SettingsFor(path, facts));
    if (!r || r->OpenPstFile(path) != 1 || r->ReadHeader(static_cast<std::uint8_t>(facts.encryption)) != 1 ||
        r->BuildNodeIndex() != 1 || r->BuildBlockIndex() != 1)
        Fail("cannot index " + path);
    return r;
}

inline std::size_t CountMessages(const PstClass& r) {
    std::size_t n = 0;
    for (const NodeRecord& node : r.m_nodes) n += PstClass::GetNidType(node.m_nid) == 4;
    return n;
}

// Fails the pass when the file's settings cannot be detected or its index
// holds no message.
inline StoreFacts ReadStoreFacts(const std::string& path) {
    BusyFlag() = true;  // long loops run while it is on
    StoreFacts facts;
    {
        CQuillmendAppCore probe;
        const DetectionOutcome detected = DetectFileSettings(Utf8ToUtf16(path), probe);
        if (detected.failed) Fail(path + ": " + Utf16ToUtf8(detected.message));
        facts.layout = probe.m_nPstFileType;
        facts.encryption = probe.m_nEncryptionType;
    }
    facts.messages = CountMessages(*OpenIndexedStore(path, facts));
    if (facts.messages == 0) Fail(path + ": the node index holds no message");
    return facts;
}

// Fails the pass when it handled fewer of the file's messages than it holds.
inline void RequireAll(const char* pass, const char* what, std::size_t done, const StoreFacts& facts) {
    if (done < facts.messages)
        Fail(std::string(pass) + ": " + what + " " + std::to_string(done) + " of the " +
             std::to_string(facts.messages) + " messages the file holds");
}

}  // namespace qt::bench
