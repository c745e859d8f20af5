// The PST store writer on its own: what it writes passes the structural
// validator and reads back whole with our reader (through the copying item
// source), in the cases that stress the layout: an empty folder, long
// values, named properties, embedded messages, a folder of 2,000 items and
// an attachment of 40 MB; pffexport finds each embedded message, the
// store names its deleted-items folder, and a file cut back is the file
// without the part cut.
#include "writers/pst/pst_store_writer.h"

#include <gtest/gtest.h>

#include "../items/message_support.h"
#include "fixtures/pst_validator.h"
#include "fixtures/pst_variants.h"
#include "platform/bytes.h"
#include "platform/text.h"
#include "storage/pst_codec.h"
#include "writers/item_source.h"
#include "writers/source_value.h"

namespace qt {
namespace {

using namespace qt::pst;
using fixtures::PatternBytes;

const Guid kCustom{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes Written(const std::function<void(PstStoreWriter&)>& fill) {
    MemorySink sink;
    PstStoreWriter w(sink, u"sample (recovered)");
    fill(w);
    w.Finish();
    Bytes file = sink.Take();
    for (const std::string& fault : fixtures::ValidatePst(file)) ADD_FAILURE() << fault;
    return file;
}

std::unique_ptr<PstClass> Open(const Bytes& file) {
    test::CorpusFile f;
    f.layout = "Unicode";
    f.cryptMethod = 1;
    return test::Recover(f, std::make_shared<const Bytes>(file));
}

// The nids of the messages below a folder, in the order the reader lists them.
std::vector<std::uint64_t> MessagesOf(PstClass& r, std::uint64_t folder) {
    std::vector<std::uint64_t> out;
    for (const qt::NodeRecord& n : r.m_nodes)
        if ((n.m_nid & 0x1F) == 0x04 && n.m_nidParent == folder) out.push_back(n.m_nid);
    return out;
}

std::u16string Text(const SourcePropertyList& list, std::uint16_t id) {
    const SourceProperty* p = FindProperty(list, id, pt::kUnicode);
    return p ? Utf16FromLe(p->m_data.data(), p->m_data.size()) : u"(absent)";
}

using test::ValueBytes;

MessageContent Mail(const std::u16string& subject) {
    MessageContent m;
    m.props.SetString(pid::kMessageClass, u"IPM.Note");
    m.props.SetString(pid::kSubject, subject);
    m.props.SetInt32(pid::kMessageFlags, 1);
    return m;
}

TEST(PstStoreWriter, KeepsPropertiesNamesRecipientsAttachmentsAndEmbeddedMessages) {
    const std::u16string longSubject(20000, u'\u00E9');
    std::uint32_t inbox = 0, empty = 0;
    std::uint16_t numeric = 0, named = 0;
    const Bytes file = Written([&](PstStoreWriter& w) {
        inbox = w.AddFolder(w.TopFolder(), u"Inbox", u"IPF.Note");
        empty = w.AddFolder(inbox, u"Empty", u"IPF.Note");
        numeric = w.NamedId({kCustom, false, 0x1234, {}});
        named = w.NamedId({kCustom, true, 0, u"Colour"});
        MessageContent m = Mail(longSubject);
        m.props.SetInt32(numeric, 7).SetString(named, u"red").SetInt64(0x6F10, -5);
        m.props.Set(0x6F11, {0x0005, Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {}});  // a double: 1.0
        for (int i = 0; i < 3; ++i) {
            PropList r;
            r.SetInt32(pid::kRecipientType, 1).SetString(pid::kDisplayName, u"R" + U16(std::to_string(i)));
            r.SetString(0x6F12, u"only in the row");
            m.recipients.push_back(r);
        }
        MessageContent::Attachment file;
        file.props.SetInt32(pid::kAttachMethod, 1).SetString(pid::kAttachLongFilename, u"a.bin");
        file.props.SetBinary(pid::kAttachDataBinary, PatternBytes(20000, 5));
        m.attachments.push_back(std::move(file));
        MessageContent::Attachment inner;
        inner.props.SetInt32(pid::kAttachMethod, 5);
        inner.embedded = std::make_unique<MessageContent>(Mail(u"inner"));
        MessageContent::Attachment deepest;
        deepest.props.SetInt32(pid::kAttachMethod, 5);
        deepest.embedded = std::make_unique<MessageContent>(Mail(u"deepest"));
        inner.embedded->attachments.push_back(std::move(deepest));
        m.attachments.push_back(std::move(inner));
        w.AddMessage(inbox, m);
    });
    auto r = Open(file);
    ASSERT_TRUE(r);
    EXPECT_TRUE(MessagesOf(*r, empty).empty());
    const auto nids = MessagesOf(*r, inbox);
    ASSERT_EQ(nids.size(), 1u);
    ItemSource source(*r);
    const auto item = source.Load(nids[0]);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->m_nUnreadable, 0u);
    EXPECT_EQ(Text(item->m_properties, pid::kSubject), longSubject);
    const SourceProperty* n = FindProperty(item->m_properties, numeric);
    ASSERT_TRUE(n && n->m_name);
    EXPECT_EQ(n->m_name->m_lid, 0x1234u);
    const SourceProperty* s = FindProperty(item->m_properties, named);
    ASSERT_TRUE(s && s->m_name);
    EXPECT_EQ(s->m_name->m_name, u"Colour");
    const SourceProperty* d = FindProperty(item->m_properties, 0x6F11, 0x0005);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->m_data, (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F}));
    ASSERT_EQ(item->m_recipients.size(), 3u);
    EXPECT_EQ(Text(item->m_recipients[2], pid::kDisplayName), u"R2");
    EXPECT_EQ(Text(item->m_recipients[2], 0x6F12), u"only in the row");
    ASSERT_EQ(item->m_attachments.size(), 2u);
    const SourceProperty* data = FindProperty(item->m_attachments[0].m_properties, pid::kAttachDataBinary);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->m_data, PatternBytes(20000, 5));
    const auto& inner = item->m_attachments[1].m_embedded;
    ASSERT_TRUE(inner);
    EXPECT_EQ(Text(inner->m_properties, pid::kSubject), u"inner");
    ASSERT_EQ(inner->m_attachments.size(), 1u);
    ASSERT_TRUE(inner->m_attachments[0].m_embedded);
    EXPECT_EQ(Text(inner->m_attachments[0].m_embedded->m_properties, pid::kSubject), u"deepest");
}

TEST(PstStoreWriter, AFolderOf2000ItemsAndAnAttachmentOf40MegabytesReadBack) {
    std::uint32_t big = 0, large = 0;
    const Bytes payload = PatternBytes(40u << 20, 9);
    const Bytes file = Written([&](PstStoreWriter& w) {
        big = w.AddFolder(w.TopFolder(), u"Many", u"IPF.Note");
        for (int i = 0; i < 2000; ++i) w.AddMessage(big, Mail(u"Item " + U16(std::to_string(i))));
        large = w.AddFolder(w.TopFolder(), u"Large", u"IPF.Note");
        MessageContent m = Mail(u"large");
        MessageContent::Attachment a;
        a.props.SetInt32(pid::kAttachMethod, 1).SetBinary(pid::kAttachDataBinary, payload);
        m.attachments.push_back(std::move(a));
        w.AddMessage(large, m);
    });
    auto r = Open(file);
    ASSERT_TRUE(r);
    EXPECT_EQ(MessagesOf(*r, big).size(), 2000u);
    ItemSource source(*r);
    const auto nids = MessagesOf(*r, large);
    ASSERT_EQ(nids.size(), 1u);
    const auto item = source.Load(nids[0]);
    ASSERT_TRUE(item);
    ASSERT_EQ(item->m_attachments.size(), 1u);
    const SourceProperty* data = FindProperty(item->m_attachments[0].m_properties, pid::kAttachDataBinary);
    ASSERT_TRUE(data);
    EXPECT_TRUE(ValueBytes(*data) == payload);

    // Past the 128 AMaps the header covers, so the file carries an FMap
    // page; the validator checks it, and notices when its bytes are wrong.
    ASSERT_GT(file.size(), 0x4400u + 128 * 0x3E000u);
    Bytes bad = file;
    const std::size_t fmap = 0x4400 + 128 * 0x3E000 + 1024;
    bad[fmap] ^= 1;
    PutLe(&bad[fmap + 500], PstCrc32(&bad[fmap], 496), 4);
    const auto faults = fixtures::ValidatePst(bad);
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("FMap byte 0"), std::string::npos) << faults[0];

    // readpst and pffexport read the whole file, the attachment included.
    const std::string dir = test::TempDir();
    {
        std::FILE* f = std::fopen((dir + "/w.pst").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    std::string out;
    if (test::RunCommand("command -v readpst >/dev/null") == 0) {
        ASSERT_EQ(test::RunCommand("cd '" + dir + "' && mkdir rp && readpst -q -j 0 -e -D -o rp w.pst && "
                                   "find rp -type f -size +40959k | wc -l", &out), 0) << out;
        EXPECT_EQ(std::stoi(out), 1) << out;
    }
    if (test::RunCommand("command -v pffexport >/dev/null") == 0) {
        ASSERT_EQ(test::RunCommand("cd '" + dir + "' && pffexport -q -m items -t x w.pst && "
                                   "find x.export -type f -size +40959k | wc -l", &out), 0) << out;
        EXPECT_EQ(std::stoi(out), 1) << out;
    }
}

// A value written as its bytes come (WriteValue) reads back whole at the
// sizes where its data tree changes shape: less than a block (the block is
// the tree), whole blocks, a full XBLOCK, an XXBLOCK; its bytes come in
// pieces of other sizes than the blocks'. A value begun and never finished
// leaves blocks that nothing references, and the file is whole.
TEST(PstStoreWriter, AValueWrittenAsItsBytesComeReadsBackWhole) {
    const std::size_t block = kUnicodeTraits.maxBlockData, fan = (block - 8) / 8;
    const std::vector<std::size_t> sizes = {1000, block, 3 * block, fan * block, fan * block + 1};
    std::uint32_t folder = 0;
    const Bytes file = Written([&](PstStoreWriter& w) {
        folder = w.AddFolder(w.TopFolder(), u"Values", u"IPF.Note");
        {
            DataTreeWriter abandoned = w.WriteValue();
            abandoned.Write(PatternBytes(3 * block + 5, 1));
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const Bytes value = PatternBytes(sizes[i], static_cast<unsigned>(i + 2));
            DataTreeWriter tree = w.WriteValue();
            for (std::size_t at = 0, n = 0; at < value.size(); at += n) {
                n = std::min(value.size() - at, at % 2 ? std::size_t(70000) : std::size_t(5000));
                tree.Write(ByteView(value.data() + at, n));
            }
            PropValue v;
            v.type = pt::kBinary;
            v.writtenTree = tree.Finish();
            v.writtenSize = tree.Size();
            EXPECT_EQ(v.writtenSize, sizes[i]);
            MessageContent m = Mail(U16(std::to_string(i)));
            MessageContent::Attachment a;
            a.props.SetInt32(pid::kAttachMethod, 1).Set(pid::kAttachDataBinary, std::move(v));
            m.attachments.push_back(std::move(a));
            w.AddMessage(folder, m);
        }
    });
    auto r = Open(file);
    ASSERT_TRUE(r);
    ItemSource source(*r);
    const auto nids = MessagesOf(*r, folder);
    ASSERT_EQ(nids.size(), sizes.size());
    for (std::uint64_t nid : nids) {
        const auto item = source.Load(nid);
        ASSERT_TRUE(item);
        const std::size_t i = std::stoul(Utf16ToUtf8(Text(item->m_properties, pid::kSubject)));
        SCOPED_TRACE(sizes[i]);
        ASSERT_EQ(item->m_attachments.size(), 1u);
        const SourceProperty* data = FindProperty(item->m_attachments[0].m_properties, pid::kAttachDataBinary);
        ASSERT_TRUE(data);
        EXPECT_EQ(ValueSize(*data), sizes[i]);
        EXPECT_TRUE(ValueBytes(*data) == PatternBytes(sizes[i], static_cast<unsigned>(i + 2)));
    }
}

// The bytes of a node database written as the store writer writes one
// (its index streamed), in memory: fill's nodes, then Finish.
Bytes StreamedNdbFile(const std::function<void(NdbWriter&)>& fill) {
    MemorySink sink;
    NdbInfo info;
    NdbOptions o;
    o.encoding = Encoding::Permute;
    o.streamIndex = true;
    o.recordLayout = false;
    NdbWriter w(kUnicodeTraits, o, sink, info);
    fill(w);
    w.Finish({});
    return sink.Take();
}

// The tree written as its bytes come is the tree written from the value
// whole: the same blocks, ids and places, byte for byte (one block, whole
// blocks and a short one, an XXBLOCK).
TEST(PstStoreWriter, AValueWrittenAsItsBytesComeIsTheTreeOfTheWholeValue) {
    const std::size_t block = kUnicodeTraits.maxBlockData, fan = (block - 8) / 8;
    for (std::size_t size : {std::size_t(100), 3 * block + 5, fan * block + 1}) {
        SCOPED_TRACE(size);
        const Bytes value = PatternBytes(size, 3);
        auto file = [&](bool streamed) {
            return StreamedNdbFile([&](NdbWriter& w) {
                if (streamed) {
                    DataTreeWriter tree(w);
                    for (std::size_t at = 0; at < size; at += 3333)
                        tree.Write(ByteView(value.data() + at, std::min<std::size_t>(3333, size - at)));
                    w.AddNode(0x21, {tree.Finish(), 0}, 0);
                } else {
                    w.AddNode(0x21, {w.WriteDataTree(w.Split(value)), 0}, 0);
                }
            });
        };
        EXPECT_TRUE(file(true) == file(false));
    }
}

// A file cut back to a mark is the file that never had what was cut: the
// same bytes, whether the part cut stayed inside one allocation-map region
// or crossed many, closing their maps and filling pages of the block index.
TEST(PstStoreWriter, AFileCutBackIsTheFileWithoutThePartCut) {
    const std::size_t block = kUnicodeTraits.maxBlockData;
    for (std::size_t cut : {std::size_t(5000), std::size_t(3) << 20}) {
        SCOPED_TRACE(cut);
        auto file = [&](bool withCut) {
            return StreamedNdbFile([&](NdbWriter& w) {
                w.AddNode(0x21, {w.WriteDataTree(w.Split(PatternBytes(40 * block + 5, 1))), 0}, 0);
                if (withCut) {
                    const NdbWriter::Mark mark = w.MarkEnd();
                    DataTreeWriter tree(w);
                    tree.Write(PatternBytes(cut, 2));
                    w.AddNode(0x41, {tree.Finish(), 0}, 0);
                    w.CutBack(mark);
                }
                w.AddNode(0x61, {w.WriteDataTree(w.Split(PatternBytes(3 * block, 3))), 0}, 0);
            });
        };
        const Bytes without = file(false);
        EXPECT_TRUE(file(true) == without);
    }
}

// pffexport finds the data of a large attachment at each depth: on the
// message, and inside an embedded message.
TEST(PstStoreWriter, PffexportExportsLargeAttachmentsAtEveryDepth) {
    if (test::RunCommand("command -v pffexport >/dev/null") != 0) GTEST_SKIP() << "no pffexport";
    const Bytes file = Written([&](PstStoreWriter& w) {
        const std::uint32_t inbox = w.AddFolder(w.TopFolder(), u"Inbox", u"IPF.Note");
        auto large = [](const std::u16string& name, unsigned seed) {
            MessageContent::Attachment a;
            a.props.SetInt32(pid::kAttachMethod, 1).SetString(pid::kAttachLongFilename, name);
            a.props.SetString(pid::kAttachFilename, name);
            a.props.SetBinary(pid::kAttachDataBinary, PatternBytes(15000, seed));
            return a;
        };
        MessageContent m = Mail(u"outer");
        m.attachments.push_back(large(u"outer.bin", 1));
        MessageContent::Attachment inner;
        inner.props.SetInt32(pid::kAttachMethod, 5);
        inner.embedded = std::make_unique<MessageContent>(Mail(u"inner"));
        inner.embedded->attachments.push_back(large(u"inner.bin", 2));
        m.attachments.push_back(std::move(inner));
        w.AddMessage(inbox, m);
    });
    const std::string dir = test::TempDir();
    {
        std::FILE* f = std::fopen((dir + "/w.pst").c_str(), "wb");
        ASSERT_TRUE(f);
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    std::string out;
    ASSERT_EQ(test::RunCommand("cd '" + dir + "' && pffexport -q -m items -t x w.pst && find x.export -name '*.bin'", &out), 0)
        << out;
    EXPECT_NE(out.find("outer.bin"), std::string::npos) << out;
    EXPECT_NE(out.find("inner.bin"), std::string::npos) << out;
}

std::uint32_t EntryIdNid(const SourcePropertyList& store, std::uint16_t id) {
    const SourceProperty* p = FindProperty(store, id);
    return p && p->m_data.size() == 24 ? ByteView(p->m_data).U32(20) : 0;
}

// The store names its deleted-items folder ([MS-PST] requires it): the one
// named, else one made below the top; the validator checks the reference and
// that the root's hierarchy table lists the search root beside the top.
TEST(PstStoreWriter, TheStoreNamesItsDeletedItemsFolder) {
    for (bool named : {false, true}) {
        SCOPED_TRACE(named);
        std::uint32_t bin = 0;
        const Bytes file = Written([&](PstStoreWriter& w) {
            w.AddFolder(w.TopFolder(), u"Inbox", u"IPF.Note");
            if (named) {
                bin = w.AddFolder(w.TopFolder(), u"Corbeille", u"IPF.Note");
                w.SetDeletedItems(bin);
            }
        });
        auto r = Open(file);
        ASSERT_TRUE(r);
        ItemSource source(*r);
        const auto store = source.Load(0x21);
        ASSERT_TRUE(store);
        const std::uint32_t wastebasket = EntryIdNid(store->m_properties, pid::kIpmWastebasketEntryId);
        if (named) { EXPECT_EQ(wastebasket, bin); }
        std::vector<std::u16string> below;
        for (const qt::NodeRecord& n : r->m_nodes)
            if (n.m_nidParent == PstStoreWriter::kIpmSubtree && (n.m_nid & 0x1F) == 0x02)
                below.push_back(r->GetFolderName(n.m_nid));
        EXPECT_EQ(below.size(), 2u);
        EXPECT_EQ(r->GetFolderName(wastebasket), named ? u"Corbeille" : u"Deleted Items");
    }
}

std::string WriteFile(const Bytes& file) {
    const std::string dir = test::TempDir();
    std::FILE* f = std::fopen((dir + "/w.pst").c_str(), "wb");
    if (!f) return {};
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    return dir;
}

// A message with another attached to it, among other messages: the
// attached one has an id of its own in the whole file, so pffexport (which
// looks an id up in the node index first) shows it, not one of its
// neighbours.
TEST(PstStoreWriter, AnEmbeddedMessageHasAnIdNoOtherNodeHas) {
    const Bytes file = Written([&](PstStoreWriter& w) {
        const std::uint32_t inbox = w.AddFolder(w.TopFolder(), u"Inbox", u"IPF.Note");
        w.AddMessage(inbox, Mail(u"first"));
        MessageContent fw = Mail(u"FW: outer");
        MessageContent::Attachment inner;
        inner.props.SetInt32(pid::kAttachMethod, 5);
        inner.embedded = std::make_unique<MessageContent>(Mail(u"inner mail"));
        MessageContent::Attachment doc;
        doc.props.SetInt32(pid::kAttachMethod, 1).SetString(pid::kAttachLongFilename, u"attachment.docx");
        doc.props.SetString(pid::kAttachFilename, u"attachment.docx");
        doc.props.SetBinary(pid::kAttachDataBinary, PatternBytes(300, 3));
        inner.embedded->attachments.push_back(std::move(doc));
        fw.attachments.push_back(std::move(inner));
        w.AddMessage(inbox, fw);
        for (int i = 0; i < 4; ++i) w.AddMessage(inbox, Mail(u"later " + U16(std::to_string(i))));
    });
    const std::string dir = WriteFile(file);
    if (test::RunCommand("command -v pffexport >/dev/null") == 0) {
        std::string out;
        ASSERT_EQ(test::RunCommand("cd '" + dir + "' && pffexport -q -m items -t x w.pst >/dev/null && "
                                   "cd x.export && grep -h '^Subject:' */*/Message*/Attachments/*/*/OutlookHeaders.txt "
                                   "&& find . -name '*attachment.docx'",
                                   &out),
                  0)
            << out;
        EXPECT_NE(out.find("inner mail"), std::string::npos) << out;
        EXPECT_EQ(out.find("later"), std::string::npos) << out;
        EXPECT_EQ(out.find("first"), std::string::npos) << out;
        EXPECT_EQ(out.find("outer"), std::string::npos) << out;
        EXPECT_NE(out.find("attachment.docx"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace qt
