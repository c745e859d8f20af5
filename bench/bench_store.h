// The benchmark store: 100,000 messages in 100 folders (Unicode, permutation,
// about 1 GB), a 4,000-character body each and an 8,000-byte attachment on
// every fourth. Written once by the fixture builder and shared by the
// benchmarks (default $TMPDIR/qt-bench-100k.pst).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fixtures/pst_builder.h"
#include "platform/text.h"

namespace qt::bench {

inline constexpr std::size_t kFolders = 100, kMessages = 100000;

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

}  // namespace qt::bench
