// The reader on the real sample files: header detection against the
// manifest, indexes that reach every block, and truncated copies that never
// crash or hang.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "storage/pst_class.h"
#include "test_support.h"

namespace qt {
namespace {

#define SKIP_WITHOUT_CORPUS(files)                                              \
    if ((files).empty()) GTEST_SKIP() << "../shared/corpus is absent; skipped"

int ExpectedLayout(const std::string& layout) { return layout == "ANSI" ? 0 : 1; }

// Corpus files are read from memory, where the file itself is not the subject.
void OpenInMemory(PstClass& r, const std::string& path) {
    r.OpenPstMemory(std::make_shared<const Bytes>(test::ReadWholeFile(path)));
}

std::unique_ptr<PstClass> NewReader(int layout) {
    if (layout == 0) return std::make_unique<Pst32Class>();
    return std::make_unique<PstClass>();
}

TEST(ReaderCorpus, HeaderDetectionAgreesWithTheManifest) {
    auto files = test::CorpusFiles();
    SKIP_WITHOUT_CORPUS(files);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        PstClass r;
        OpenInMemory(r, f.path);
        EXPECT_EQ(r.CheckHeader(), 1);
        EXPECT_EQ(r.m_b4KPages, f.layout == "Unicode4K" ? 1 : 0);
        const int type = r.DetectFileType();
        EXPECT_EQ(type, ExpectedLayout(f.layout));
        EXPECT_EQ(r.m_nAdjustment, 0);
        EXPECT_EQ(r.DetectCryptMethod(type), f.layout == "Unicode4K" ? 3 : f.cryptMethod);
        EXPECT_EQ(r.CloseFile(), 1);
    }
}

TEST(ReaderCorpus, IndexesReachEveryBlockAndEveryNodesData) {
    auto files = test::CorpusFiles();
    SKIP_WITHOUT_CORPUS(files);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const int layout = ExpectedLayout(f.layout);
        auto r = NewReader(layout);
        OpenInMemory(*r, f.path);
        const std::uint8_t method = f.layout == "Unicode4K" ? 3 : static_cast<std::uint8_t>(f.cryptMethod);
        ASSERT_EQ(r->ReadHeader(method), 1);
        ASSERT_EQ(r->BuildNodeIndex(), 1);
        ASSERT_EQ(r->BuildBlockIndex(), 1);
        EXPECT_GT(r->m_nodes.size(), 20u);
        EXPECT_EQ(r->m_nodes[0].m_nid, 0u);
        EXPECT_EQ(r->m_nodes[0].m_nidParent, 1u);
        // Every indexed block reads whole (inflating in 4 KB files).
        std::size_t blocks = 0;
        for (const auto& [key, number] : r->m_blockMap) {
            if (key == kBlockMapSentinel) {
                EXPECT_EQ(number, r->m_blockMap.size());
                continue;
            }
            const BlockRecord rec = r->ReadBlockRecord(number);
            Bytes data;
            EXPECT_GT(r->ReadBlock(rec.m_bid, data), 0) << std::hex << rec.m_bid;
            ++blocks;
        }
        EXPECT_EQ(blocks + 1, r->m_blockMap.size());
        // The message store and the root folder have their data.
        EXPECT_NE(r->GetNodeDataBlock(0x21), nullptr);
        EXPECT_NE(r->GetNodeDataBlock(0x122), nullptr);
        // Property-context heaps carry the 0xEC signature once decoded.
        Bytes store;
        auto d = r->GetNodeDataBlock(0x21);
        ASSERT_GT(r->ReadBlock(d->m_bid, store), 3);
        if (!(d->m_bid & 2)) {
            EXPECT_EQ(store[2], 0xEC);
            EXPECT_EQ(store[3], 0xBC);
        }
    }
}

// A reader over the first n bytes of a file, run through every Standard step
// the storage layer has. It must return, never crash.
void RunTruncated(const Bytes& all, std::size_t n, int layout, std::uint8_t method) {
    auto data = std::make_shared<const Bytes>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n));
    auto r = NewReader(layout);
    r->OpenPstMemory(data);
    r->CheckHeader();
    r->DetectFileType();
    r->DetectCryptMethod(layout);
    r->m_nAdjustment = 0;
    if (r->ReadHeader(method) != 1) return;
    r->BuildNodeIndex();
    r->BuildBlockIndex();
    for (const auto& node : r->m_nodes) {
        if (auto d = r->GetNodeDataBlock(node.m_nid)) {
            Bytes out;
            DataSink sink;
            sink.m_pOutput = &out;
            r->ReadBlockData(*d, &sink);
        }
        if (auto s = r->FindSubnodeBlock(node.m_nid)) {
            SubnodeList list;
            r->ReadSubnodeBlock(*s, list);
        }
    }
}

TEST(ReaderCorpus, TruncatedFilesNeverCrash) {
    auto files = test::CorpusFiles();
    SKIP_WITHOUT_CORPUS(files);
    const bool sanitized = std::getenv("QT_SANITIZED") != nullptr;
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Bytes all = test::ReadWholeFile(f.path);
        const int layout = ExpectedLayout(f.layout);
        const std::uint8_t method = f.layout == "Unicode4K" ? 3 : static_cast<std::uint8_t>(f.cryptMethod);
        const std::size_t step = all.size() > 1000000 ? 262147 : (sanitized ? 16411 : 4099);
        for (std::size_t n : {std::size_t(0), std::size_t(3), std::size_t(511), std::size_t(563),
                              std::size_t(0x4600), std::size_t(0x47F1)})
            RunTruncated(all, std::min(n, all.size()), layout, method);
        for (std::size_t n = 600; n < all.size(); n += step) RunTruncated(all, n, layout, method);
    }
}

// Run by the next test as two programs at once: each opens the first sample
// through the reader, which locks it, and holds it open until the other has
// opened it too (a file in the folder QT_CORPUS_MEETING names for each).
TEST(ReaderCorpus, HoldsASampleOpenUntilAnotherProgramHasItOpen) {
    const char* meeting = std::getenv("QT_CORPUS_MEETING");
    if (!meeting) GTEST_SKIP() << "run by ReaderCorpus.TwoProgramsReadOneSampleAtOnce";
    auto files = test::CorpusFiles();
    ASSERT_FALSE(files.empty());
    PstClass r;
    ASSERT_EQ(r.OpenPstFile(files[0].path), 1) << files[0].path;
    const std::filesystem::path here = std::filesystem::path(meeting) / std::to_string(::getpid());
    std::filesystem::create_directory(here);
    auto opened = [&] {
        return std::distance(std::filesystem::directory_iterator(meeting), std::filesystem::directory_iterator());
    };
    test::WaitFor([&] { return opened() >= 2; });
    EXPECT_EQ(opened(), 2);
    EXPECT_EQ(r.CloseFile(), 1);
}

TEST(ReaderCorpus, TwoProgramsReadOneSampleAtOnce) {
    SKIP_WITHOUT_CORPUS(test::CorpusFiles());
    const std::string meeting = test::TempDir(), logs = test::TempDir();
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    // Each runs the one test, whatever share of the tests this program runs.
    const std::string one = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX QT_CORPUS_MEETING='" + meeting + "' '" + program +
                            "' --gtest_filter=ReaderCorpus.HoldsASampleOpenUntilAnotherProgramHasItOpen > '" + logs;
    std::string out;
    const int status = test::RunCommand(one + "/a' & a=$!; " + one + "/b' & b=$!; wait $a; x=$?; wait $b; y=$?; " +
                                            "cat '" + logs + "/a' '" + logs + "/b'; exit $((x | y))",
                                        &out);
    EXPECT_EQ(status, 0) << out;
    const std::string ran = "[       OK ] ReaderCorpus.HoldsASampleOpenUntilAnotherProgramHasItOpen";
    const std::size_t first = out.find(ran);
    EXPECT_TRUE(first != std::string::npos && out.find(ran, first + 1) != std::string::npos) << out;
}

}  // namespace
}  // namespace qt
