// Folders nested far deeper than any mail client nests them (a crafted or
// damaged file): checking, the save jobs and the saving walk stay linear and
// off the stack, nesting on disk stops at its stated depth, and the message
// in the deepest folder is saved.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "app/core/check_model.h"
#include "app/core/recovery_driver.h"
#include "app/core/save_command.h"
#include "driver_support.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

// A chain this deep overflows any recursion over it and takes minutes in
// anything that walks all ancestors of every item.
constexpr int kChain = 100000;

TEST(DeepTree, CheckModelFillsAndChecksAChainInLinearTime) {
    CheckModel model;
    model.SetCheckPropagation(false);  // how the tree fills: counted once at the end
    std::vector<CheckModel::ItemId> chain;
    CheckModel::ItemId parent = CheckModel::kNoItem;
    for (int i = 0; i < kChain; ++i) chain.push_back(parent = model.Insert(parent, CheckModel::kLast));
    model.SetCheckPropagation(true);
    EXPECT_EQ(model.GetDescendantCount(chain.front()), kChain - 1);

    ASSERT_TRUE(model.SetCheck(chain.front(), true));
    EXPECT_TRUE(model.GetCheck(chain.back()));
    EXPECT_EQ(model.GetCheckedCount(), kChain);
    EXPECT_EQ(model.GetFirstCheckedItem(), chain.front());
    // In a chain only the bottom has a check of its own: unchecking it
    // unchecks every ancestor, all the way up.
    ASSERT_TRUE(model.SetCheck(chain.back(), false));
    EXPECT_EQ(model.GetStateImage(chain.front()), kStateUnchecked);
    EXPECT_EQ(model.GetCheckedCount(), 0);
    // A second child at the top keeps it tri-state once checked.
    const CheckModel::ItemId side = model.Insert(chain.front(), CheckModel::kLast);
    ASSERT_TRUE(model.SetCheck(side, true));
    EXPECT_EQ(model.GetStateImage(chain.front()), kStateTriState);
}

TEST(DeepTree, SaveJobsNameEveryItemOnce) {
    FolderTreeModel tree;
    int parent = tree.InsertItem(u"store.pst", 0, FolderTreeModel::kNoItem, false);
    for (int i = 0; i < kChain; ++i) {
        parent = tree.InsertItem(u"Folder " + U16(std::to_string(i + 1)), 10, parent, false);
        tree.Item(parent).m_kind = FolderItemKind::Node;
        tree.Item(parent).m_nNodeIndex = i;
    }
    // Everything checked: each job continues its parent's.
    std::vector<SaveFolderJob> jobs = SaveJobsFromModel(tree, [](int) { return true; });
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kChain) + 1);
    EXPECT_EQ(jobs.front().depth, 0u);
    EXPECT_EQ(jobs.front().path.front().name, u"store");
    EXPECT_EQ(jobs.back().depth, static_cast<std::size_t>(kChain));
    EXPECT_EQ(jobs.back().parentKey, static_cast<std::uint64_t>(kChain - 1));
    ASSERT_EQ(jobs.back().path.size(), 1u);
    EXPECT_EQ(jobs.back().path.back().name, u"Folder 100000");

    // Only the bottom checked: one job with the whole path.
    jobs = SaveJobsFromModel(tree, [&](int id) { return id == parent; });
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].depth, 0u);
    EXPECT_EQ(jobs[0].path.size(), static_cast<std::size_t>(kChain) + 1);
    EXPECT_EQ(jobs[0].path.back().nodeIndex, kChain - 1);
}

// A builder store whose folders form one chain, with a message at the bottom.
std::string DeepStore(int depth, const std::u16string& name) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    fx::Nid folder = fx::PstBuilder::kIpmSubtree;
    for (int i = 0; i < depth; ++i) folder = b.AddFolder(folder, name + U16(std::to_string(i + 1)));
    fx::MessageData m;
    m.subject = u"At the bottom";
    m.senderName = u"Ann Example";
    m.body = u"Deep down.";
    b.AddMessage(folder, m);
    return WriteStore(b, "deep.pst");
}

TEST(DeepTree, SavingStopsNestingAtItsDepthOrPathLimitAndKeepsTheBottomMessage) {
    struct Case {
        const char* what;
        int depth;
        std::u16string name;  // folder names: short ones reach the level limit, long ones the path limit
    } cases[] = {
        {"level limit", 300, u"F"},
        {"path limit", 60, std::u16string(150, u'n')},
    };
    for (const Case& c : cases) {
        auto scan = ScanOf(DeepStore(c.depth, c.name), {fx::Layout::Unicode, fx::Encoding::Permute, "store"}, 1);
        RecordingSink sink;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*scan, sink), 1) << c.what;
        const std::vector<SaveFolderJob> jobs = SaveJobsFromModel(*scan->m_pTree, [](int) { return true; });
        const std::string dest = TempDir() + "/out-" + std::to_string(c.depth);
        fs::create_directories(dest);
        SaveOptions options;
        options.type = kSaveEml;
        options.destination = dest + "/";
        std::vector<std::u16string> log;
        SaveCallbacks cb;
        cb.log = [&](const std::u16string& line) { log.push_back(line); };
        BusyFlag() = true;
        const SaveCounts counts = RunSaveWalk(*scan->m_pReader, jobs, options, cb);
        BusyFlag() = false;
        EXPECT_EQ(counts.failed, 0u) << c.what;
        EXPECT_EQ(counts.written, 1u) << c.what;

        std::size_t deepest = 0, folders = 0, mails = 0, longest = 0;
        for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
            longest = std::max(longest, it->path().string().size());
            if (it->is_directory()) {
                if (it->path().filename().string()[0] == static_cast<char>(c.name[0])) ++folders;
                deepest = std::max(deepest, static_cast<std::size_t>(it.depth()) + 1);
            } else if (it->path().extension() == ".eml") {
                ++mails;
                EXPECT_EQ(it->path().filename(), "At the bottom.eml");
            }
        }
        EXPECT_EQ(mails, 1u) << c.what;
        EXPECT_EQ(folders, static_cast<std::size_t>(c.depth)) << c.what;  // every folder of the chain
        EXPECT_LE(deepest, kMaxSaveNesting) << c.what;
        EXPECT_LT(longest, static_cast<std::size_t>(PATH_MAX)) << c.what;
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::u16string& l) { return l.find(u"Folders nest at most") == 0; }),
                  1)
            << c.what;
    }
}

}  // namespace
}  // namespace qt
