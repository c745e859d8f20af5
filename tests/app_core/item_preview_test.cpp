// The item preview without widgets: the kind table, the preview of builder
// items of each kind (header texts, attachment names, the HTML page read back
// from the MHTML file with its inline image, plain text and RTF, the contact,
// appointment and distribution-list rows), the preview files and their
// folder, Deep mode, and every listed item of the sample files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/core/folder_listing.h"
#include "app/core/item_preview.h"
#include "app/core/recovery_driver.h"
#include "driver_support.h"
#include "full_folder.h"
#include "items/attachment_record.h"
#include "items/contact_record.h"
#include "items/field_rules.h"
#include "items/appointment_record.h"
#include "items/message_record.h"
#include "platform/filetime.h"
#include "platform/workfolder.h"
#include "writers/writer_files.h"
#include "recording_sink.h"

namespace qt {
namespace {

using namespace qt::test;
namespace fs = std::filesystem;

const fx::Guid kPsetidAppointment = fx::GuidFromString("00062002-0000-0000-C000-000000000046");
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";
const std::string kGif = "GIF89a banner";

std::uint64_t FileTimeUtc(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return UnixToFileTime(static_cast<std::int64_t>(timegm(&tm)));
}

// Stored (not compressed) RTF: the header names the raw size, then the text.
Bytes RtfStream(const std::string& text) {
    Bytes s;
    AppendLe(s, 12 + text.size(), 4);
    AppendLe(s, text.size(), 4);
    AppendLe(s, 0x414C454D, 4);
    AppendLe(s, 0, 4);
    s.insert(s.end(), text.begin(), text.end());
    return s;
}

// A one-off entry id: flags, provider UID, version and flags, three strings.
Bytes OneOff(std::u16string_view name, std::u16string_view type, std::u16string_view address) {
    Bytes out(24, 0);
    for (auto s : {name, type, address}) {
        const std::string b = Utf16ToLeBytes(s);
        out.insert(out.end(), b.begin(), b.end());
        out.push_back(0);
        out.push_back(0);
    }
    return out;
}
// A multi-valued binary: count, offsets, the values back to back.
Bytes MultiValue(const std::vector<Bytes>& values) {
    Bytes out;
    AppendLe(out, values.size(), 4);
    std::size_t at = 4 + 4 * values.size();
    for (const Bytes& v : values) {
        AppendLe(out, at, 4);
        at += v.size();
    }
    for (const Bytes& v : values) out.insert(out.end(), v.begin(), v.end());
    return out;
}

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One store with an item of each kind in a folder of its own.
std::string BuildStore(fx::Layout layout) {
    fx::PstBuilder b(layout, fx::Encoding::Permute);
    auto named = [&](const fx::Guid& g, std::uint32_t lid) { return b.NamedPropertyId({g, lid, {}}); };
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");

    fx::MessageData html;
    html.subject = u"Pictures";
    html.senderName = u"Ann";
    html.senderEmail = u"ann@example.com";
    html.displayTo = u"Bob Example; Carla";
    html.body = u"plain twin";
    html.html = "<html><body><p>Look: caf\xC3\xA9</p><img src=\"cid:logo@example\"><img src=\"banner.gif\">"
                "</body></html>";
    fx::AttachmentData logo{u"logo.png", Bytes(kPng.begin(), kPng.end()), u"image/png", {}};
    logo.extra.SetString(0x3712, u"<logo@example>");
    html.attachments.push_back(logo);
    html.attachments.push_back({u"report.pdf", Bytes(2048, 7), u"application/pdf", {}});
    html.attachments.push_back({u"banner.gif", Bytes(kGif.begin(), kGif.end()), u"image/gif", {}});
    b.AddMessage(inbox, html);

    fx::MessageData plain;
    plain.subject = u"Plain words";
    plain.senderName = u"Dora";
    plain.displayTo = u"Erik";
    plain.body = u"Hello,\r\nplain b\u00F6dy.";
    plain.extra.SetBinary(0x1009, RtfStream("{\\rtf1\\ansi Rich {\\b words}.}"));
    b.AddMessage(inbox, plain);

    fx::MessageData odd;  // kind 13 whose class differs from "IPM.DistList" in case: a mail
    odd.messageClass = u"IPM.Distlist";
    odd.subject = u"Almost a list";
    odd.body = u"text";
    b.AddMessage(inbox, odd);

    const fx::Nid contacts = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
    fx::MessageData c;
    c.messageClass = u"IPM.Contact";
    c.subject = u"Zoe Doe";
    c.body = u"Met at the fair";
    fx::PropList& p = c.extra;
    p.SetString(fx::pid::kDisplayName, u"Zoe Doe");
    p.SetString(0x3A06, u"Zoe");
    p.SetString(0x3A11, u"Doe");
    p.SetString(0x3A16, u"Acme");
    p.SetString(0x3A17, u"Chief");
    p.SetString(0x3A1C, u"+49 170 5678");
    p.SetString(0x3A29, u"Work St 5");
    p.SetString(0x3A27, u"Berlin");
    p.SetString(0x3A4F, u"Z");
    p.SetTime(0x3A42, FileTimeUtc(1965, 3, 2, 11));
    p.SetString(named(fx::kPsetidAddress, 0x8084), u"Zoe (zoe@example.com)");
    p.SetString(named(fx::kPsetidAddress, 0x80D8), u"http://fb.example.com/zoe");
    c.attachments.push_back({u"ContactPicture.jpg", Bytes(300, 9), u"image/jpeg", {}});
    b.AddMessage(contacts, c);

    fx::MessageData list;
    list.messageClass = u"IPM.DistList";
    list.subject = u"Team";
    list.extra.SetString(fx::pid::kDisplayName, u"Team");
    list.extra.Set(named(fx::kPsetidAddress, 0x8054),
                   {0x1102,
                    MultiValue({OneOff(u"Ann Lee", u"SMTP", u"ann@example.org"),
                                OneOff(u"Bob", u"SMTP", u"bob@example.org"), OneOff(u"Cy", u"EX", u"/o=Org/cn=cy")}),
                    {}});
    b.AddMessage(contacts, list);

    const fx::Nid calendar = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Calendar", u"IPF.Appointment");
    fx::MessageData a;
    a.messageClass = u"IPM.Appointment";
    a.subject = u"Review";
    a.body = u"Bring the numbers";
    a.importance = 2;
    fx::PropList& q = a.extra;
    q.SetTime(fx::pid::kCreationTime, FileTimeUtc(2013, 1, 10, 8, 5));
    q.SetTime(fx::pid::kLastModificationTime, FileTimeUtc(2013, 7, 10, 9, 6));
    q.SetTime(named(kPsetidAppointment, 0x820D), FileTimeUtc(2013, 3, 5, 13));
    q.SetTime(named(kPsetidAppointment, 0x820E), FileTimeUtc(2013, 3, 5, 14, 30));
    q.SetString(named(kPsetidAppointment, 0x8208), u"Room 5");
    q.SetString(named(kPsetidAppointment, 0x8234), u"(UTC+01:00) Amsterdam, Berlin");
    q.SetInt32(named(kPsetidAppointment, 0x8205), 1);
    q.SetInt32(named(kPsetidAppointment, 0x8214), 3);
    q.SetBool(named(fx::kPsetidCommon, 0x8503), true);
    q.SetInt32(named(fx::kPsetidCommon, 0x8501), 15);
    b.AddMessage(calendar, a);
    return WriteStore(b, layout == fx::Layout::Ansi ? "ansi.pst" : "unicode.pst");
}

struct Listed {
    std::shared_ptr<ScanState> scan;
    std::vector<PreviewRow> rows;
};

int ItemNamed(const ScanState& scan, const std::u16string& text) {
    for (std::size_t id = 0; id < scan.m_pTree->Size(); ++id)
        if (scan.m_pTree->Item(static_cast<int>(id)).m_strText == text) return static_cast<int>(id);
    return -1;
}

std::vector<PreviewRow> RowsOf(const std::vector<GridItem>& items) {
    std::vector<PreviewRow> out;
    for (std::size_t n = 0; n < items.size(); ++n) {
        const GridRow row = BuildGridRow(items[n].summary, items[n].rowData, n);
        out.push_back({row.rowData, row.cells[3], row.cells[4], row.cells[5]});
    }
    return out;
}

std::vector<PreviewRow> ListFolder(ScanState& scan, int item) {
    RecordingSink sink;
    BusyFlag() = true;
    if (!BeginFolderListing(scan, item, sink)) return {};
    FolderScanThreadProc(scan, item, sink);
    return RowsOf(sink.rows);
}

class ItemPreviewTest : public ::testing::TestWithParam<fx::Layout> {
protected:
    void SetUp() override {
        const fx::Variant v{GetParam(), fx::Encoding::Permute, ""};
        m_scan = ScanOf(BuildStore(GetParam()), v, 1);
        RecordingSink sink;
        BusyFlag() = true;
        ASSERT_EQ(RunRecoveryWorker(*m_scan, sink), 1);
        m_folder = PreviewFolder(m_scan->WorkFolder());
        ASSERT_FALSE(m_folder.empty());
    }
    void TearDown() override { BusyFlag() = true; }

    ItemPreview Preview(const std::u16string& folder, const std::u16string& subject) {
        for (const PreviewRow& row : ListFolder(*m_scan, ItemNamed(*m_scan, folder)))
            if (row.subject == subject) {
                CleanPreviewFolder(m_folder);
                return BuildItemPreview(*m_scan->m_pReader, 1, row, m_folder);
            }
        ADD_FAILURE() << "no row " << Utf16ToUtf8(subject);
        return {};
    }
    static std::string Value(const ItemPreview& p, std::u16string_view label) {
        for (const DetailRow& d : p.details)
            if (d.first == label) return Utf16ToUtf8(d.second);
        ADD_FAILURE() << "no row " << Utf16ToUtf8(std::u16string(label));
        return {};
    }

    std::shared_ptr<ScanState> m_scan;
    std::string m_folder;
};
INSTANTIATE_TEST_SUITE_P(Layouts, ItemPreviewTest, ::testing::Values(fx::Layout::Ansi, fx::Layout::Unicode),
                         [](const auto& info) { return info.param == fx::Layout::Ansi ? "Ansi" : "Unicode"; });

TEST(ItemPreviewKind, TheFirstMatchingLineOfTheTableDecides) {
    struct Case {
        std::int32_t kind;
        const char16_t* cls;
        int expected;
    };
    for (const Case& c : std::initializer_list<Case>{{1, u"IPM.Note", kPreviewMail},
                                                    {10, u"", kPreviewMail},
                                                    {14, u"REPORT.IPM.Note.NDR", kPreviewMail},
                                                    {13, u"IPM.DistList", kPreviewDistList},
                                                    {13, u"IPM.distlist", kPreviewMail},
                                                    {1, u"IPM.DistList", kPreviewNone},
                                                    {9, u"IPM.DistList", kPreviewContact},
                                                    {8, u"", kPreviewAppointment},
                                                    {0, u"IPM.Note", kPreviewNone},
                                                    {2, u"IPM.Note", kPreviewNone}})
        EXPECT_EQ(DecidePreviewKind(c.kind, c.cls), c.expected) << c.kind << " " << Utf16ToUtf8(c.cls);
}

TEST_P(ItemPreviewTest, HtmlMailServesItsPageWithTheInlineImageByContentId) {
    const ItemPreview p = Preview(u"Inbox", u"Pictures");
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.kind, kPreviewMail);
    EXPECT_EQ(p.subject, u"Pictures");
    EXPECT_EQ(p.from, u"Ann <ann@example.com>");  // the grid's cell
    EXPECT_EQ(p.to, u"Bob Example; Carla");
    EXPECT_FALSE(p.date.empty());
    EXPECT_EQ(p.AttachmentsLabel(), u"Attachments: ");
    std::vector<std::u16string> shown = p.ShownAttachments();
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"banner.gif", u"logo.png", u"report.pdf"}));

    ASSERT_TRUE(p.htmlBody);
    EXPECT_EQ(p.mhtPath.rfind(m_folder + "Tmp", 0), 0u) << p.mhtPath;
    EXPECT_EQ(p.mhtPath.substr(p.mhtPath.size() - 4), ".mht");
    EXPECT_TRUE(fs::exists(p.mhtPath));
    ASSERT_TRUE(p.page);
    EXPECT_NE(p.page->html.find("Look: caf\xC3\xA9"), std::string::npos) << p.page->html;
    const PreviewPart* image = FindPartByContentId(*p.page, "logo@example");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->bytes, kPng);
    EXPECT_EQ(image->mimeType, "image/png");
    // A part named by a relative reference is served by its name; one the
    // page never names is not kept.
    const PreviewPart* banner = FindPartByLocation(*p.page, "banner.gif");
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->bytes, kGif);
    EXPECT_EQ(banner->mimeType, "image/gif");
    EXPECT_EQ(FindPartByLocation(*p.page, "report.pdf"), nullptr);
    // The file holds the body and the parts the page names; the other
    // attachment keeps its name there, not its data ("BwcH": base64 of 7 7 7).
    const std::string mht = FileBytes(p.mhtPath);
    EXPECT_NE(mht.find("iVBORw0K"), std::string::npos);  // the PNG's signature
    EXPECT_NE(mht.find("report.pdf"), std::string::npos);
    EXPECT_EQ(mht.find("BwcH"), std::string::npos);
    // The page as served carries the policy ahead of the mail's own HTML.
    const std::string served = WithContentSecurityPolicy(p.page->html);
    EXPECT_LT(served.find("Content-Security-Policy"), served.find("Look:"));
}

// A builder store (Unicode, permuted) recovered in Standard mode.
std::shared_ptr<ScanState> RecoveredStore(fx::PstBuilder& b) {
    const std::shared_ptr<ScanState> scan = ScanOf(WriteStore(b), {fx::Layout::Unicode, fx::Encoding::Permute, ""}, 1);
    RecordingSink sink;
    BusyFlag() = true;
    EXPECT_EQ(RunRecoveryWorker(*scan, sink), 1);
    return scan;
}

// The data of an attachment the page does not name are never read: damage
// in them costs the preview nothing, while the saved EML file loses them.
TEST(ItemPreviewMht, DataThePageDoesNotNameAreNotRead) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData m;
    m.subject = u"Damaged";
    m.body = u"short";
    m.html = "<html><body><p>See the file.</p></body></html>";
    m.attachments.push_back({u"big.bin", Bytes(40000, 9), u"application/octet-stream", {}});
    b.AddMessage(inbox, m);
    b.AddDamage(fx::Damage::DataTreeSelfLoop());  // the attachment's data tree
    const std::shared_ptr<ScanState> scan = RecoveredStore(b);
    const std::vector<PreviewRow> rows = ListFolder(*scan, ItemNamed(*scan, u"Inbox"));
    ASSERT_EQ(rows.size(), 1u);
    const std::string folder = PreviewFolder(scan->WorkFolder());
    PstClass& reader = *scan->m_pReader;

    {
        WriteFailureScope failures;
        const ItemPreview p = BuildItemPreview(reader, 1, rows[0], folder);
        ASSERT_TRUE(p.page);
        EXPECT_NE(p.page->html.find("See the file."), std::string::npos);
        EXPECT_EQ(p.ShownAttachments(), std::vector<std::u16string>{u"big.bin"});
        EXPECT_TRUE(failures.Empty()) << failures.Reasons();
        EXPECT_NE(FileBytes(p.mhtPath).find("big.bin"), std::string::npos);
    }
    WriteFailureScope failures;
    std::unique_ptr<ItemRecord> item = reader.ReadMessageWithEntryId(reader.m_nodes[rows[0].rowData].m_nid);
    ASSERT_TRUE(item);
    reader.SaveAsEml(item.get(), Utf8ToUtf16(folder + "saved.eml"), 0, 0, Utf8ToUtf16(folder));
    EXPECT_NE(failures.Reasons().find("cannot be read whole"), std::string::npos) << failures.Reasons();
    reader.FreeItemRecord(item);
}

// A preview stopped while it is built shows nothing.
TEST(ItemPreviewStop, AStoppedPreviewIsNotRead) {
    fx::PstBuilder b(fx::Layout::Unicode, fx::Encoding::Permute);
    const fx::Nid inbox = b.AddFolder(fx::PstBuilder::kIpmSubtree, u"Inbox");
    fx::MessageData m;
    m.subject = u"Stopped";
    m.body = u"text";
    b.AddMessage(inbox, m);
    const std::shared_ptr<ScanState> scan = RecoveredStore(b);
    const std::vector<PreviewRow> rows = ListFolder(*scan, ItemNamed(*scan, u"Inbox"));
    ASSERT_EQ(rows.size(), 1u);
    const std::string folder = PreviewFolder(scan->WorkFolder());
    EXPECT_TRUE(BuildItemPreview(*scan->m_pReader, 1, rows[0], folder).read);
    StoppableWork stoppable;
    BusyFlag() = false;
    EXPECT_FALSE(BuildItemPreview(*scan->m_pReader, 1, rows[0], folder).read);
    BusyFlag() = true;
}

TEST_P(ItemPreviewTest, PlainMailShowsItsTextAndRtfWithoutAnAttachmentsLabel) {
    const ItemPreview p = Preview(u"Inbox", u"Plain words");
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.kind, kPreviewMail);
    EXPECT_FALSE(p.htmlBody);
    EXPECT_FALSE(p.page);
    EXPECT_EQ(p.to, u"Erik");
    EXPECT_EQ(p.from, u"Dora");
    EXPECT_EQ(p.plainText, u"Hello,\r\nplain b\u00F6dy.");
    // The EML writer's "rtf-body.rtf" gets no icon, so no label either.
    EXPECT_EQ(p.attachments, (std::vector<std::u16string>{u"rtf-body.rtf"}));
    EXPECT_EQ(p.AttachmentsLabel(), u"");
    EXPECT_TRUE(p.ShownAttachments().empty());
    const std::string rtf = "{\\rtf1\\ansi Rich {\\b words}.}";
    EXPECT_EQ(p.rtf, rtf);
    ASSERT_FALSE(p.rtfPath.empty());
    EXPECT_EQ(FileBytes(p.rtfPath), rtf);
    EXPECT_EQ(p.rtfPath.substr(0, p.rtfPath.size() - 4) + ".mht", p.mhtPath);

    const ItemPreview odd = Preview(u"Inbox", u"Almost a list");
    EXPECT_EQ(odd.kind, kPreviewMail);
    EXPECT_EQ(odd.plainText, u"text");
    EXPECT_EQ(odd.AttachmentsLabel(), u"");
}

// A preview folder that cannot take the files (the disk full; here a file
// size limit): an HTML mail falls back to its plain text and a plain one
// shows no RTF body, each saying why above the text.
TEST_P(ItemPreviewTest, AFullPreviewFolderIsNamedAboveThePlainText) {
    std::string folder = m_folder;
    folder.pop_back();
    const std::u16string why = u": unable to write to work folder \"" + Utf8ToUtf16(folder) + u"\": File too large.]";
    test::FileSizeLimit limit;
    const ItemPreview html = Preview(u"Inbox", u"Pictures");
    ASSERT_TRUE(html.read);
    EXPECT_FALSE(html.htmlBody);
    EXPECT_FALSE(html.page);
    EXPECT_EQ(html.note, u"[Shown as plain text" + why);
    EXPECT_EQ(html.ShownPlainText(), html.note + u"\n\nplain twin");

    const ItemPreview plain = Preview(u"Inbox", u"Plain words");
    ASSERT_TRUE(plain.read);
    EXPECT_FALSE(plain.htmlBody);
    EXPECT_TRUE(plain.rtf.empty());
    EXPECT_EQ(plain.note, u"[The RTF body is not shown" + why);
    EXPECT_EQ(plain.ShownPlainText(), plain.note + u"\n\nHello,\r\nplain b\u00F6dy.");
}

TEST_P(ItemPreviewTest, ContactRowsFollowTheLabelsInOrderAndThePictureIsSaved) {
    const ItemPreview p = Preview(u"Contacts", u"Zoe Doe");
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.kind, kPreviewContact);
    const std::vector<std::u16string> labels = {
        u"Full Name", u"Company", u"Job Title", u"Email Address1", u"Email Address2", u"Email Address3",
        u"Home Page", u"Note", u"Business Fax Number", u"Business Phone Number", u"Business Phone Number 2",
        u"Car Phone Number", u"Home Fax Number", u"Home Phone Number", u"Home Phone Number 2",
        u"ISDN Phone Number", u"Mobile Phone Number", u"Other Phone Number", u"Pager phone Number",
        u"Primary Fax Number", u"Primary Phone Number", u"Radio Phone Number", u"Telex Number",
        u"TTY/TDD Number", u"Callback Number", u"Company Main Phone Number", u"Assistant Phone Number",
        u"Home Street", u"Home City", u"Home State", u"Home Postal Code", u"Home Country", u"Business Street",
        u"Business City", u"Business State", u"Business Postal Code", u"Business Country", u"Other Street",
        u"Other City", u"Other State", u"Other Postal Code", u"Other Country", u"Department", u"Manager Name",
        u"Assistant Name", u"Office Location", u"Profession", u"NickName", u"Spouse/Partner Name",
        u"Display Name prefix", u"Display Name Suffix", u"Birthday", u"Wedding Anniversary",
        u"Internet Free Busy Address"};
    ASSERT_EQ(labels.size(), 54u);
    std::vector<std::u16string> got;
    for (const DetailRow& d : p.details) got.push_back(d.first);
    EXPECT_EQ(got, labels);
    EXPECT_EQ(Value(p, u"Full Name"), "Zoe Doe ");  // each part followed by a blank
    EXPECT_EQ(Value(p, u"Company"), "Acme");
    EXPECT_EQ(Value(p, u"Job Title"), "Chief");
    EXPECT_EQ(Value(p, u"Email Address1"), "Zoe (zoe@example.com)");
    EXPECT_EQ(Value(p, u"Note"), "Met at the fair");
    EXPECT_EQ(Value(p, u"Mobile Phone Number"), "+49 170 5678");
    EXPECT_EQ(Value(p, u"Business Street"), "Work St 5");
    EXPECT_EQ(Value(p, u"Business City"), "Berlin");
    EXPECT_EQ(Value(p, u"NickName"), "Z");
    EXPECT_EQ(Value(p, u"Birthday"), "1965,03,02");
    EXPECT_EQ(Value(p, u"Wedding Anniversary"), "");
    EXPECT_EQ(Value(p, u"Internet Free Busy Address"), "http://fb.example.com/zoe");
    EXPECT_EQ(Value(p, u"Home Street"), "");

    EXPECT_EQ(p.ShownAttachments(), std::vector<std::u16string>{u"ContactPicture.jpg"});
    EXPECT_EQ(p.contactPicturePath, m_folder + "ContactPicture.jpg");
    EXPECT_EQ(FileBytes(p.contactPicturePath), std::string(300, '\x09'));
}

TEST_P(ItemPreviewTest, AppointmentRowsTakeTheirFormats) {
    const ItemPreview p = Preview(u"Calendar", u"Review");
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.kind, kPreviewAppointment);
    std::vector<std::u16string> labels;
    for (const DetailRow& d : p.details) labels.push_back(d.first);
    EXPECT_EQ(labels, (std::vector<std::u16string>{u"Time Zone String", u"Appointment Start", u"Appointment End",
                                                   u"Location", u"Show As", u"Label", u"Alarm Minutes",
                                                   u"Importance", u"Summary", u"Description", u"Date Created",
                                                   u"Modify date"}));
    // TZ is Europe/Berlin.
    EXPECT_EQ(Value(p, u"Time Zone String"), "(UTC+01:00) Amsterdam, Berlin");
    EXPECT_EQ(Value(p, u"Appointment Start"), "2013/03/05 14:00:00");
    EXPECT_EQ(Value(p, u"Appointment End"), "2013/03/05 15:30:00");
    EXPECT_EQ(Value(p, u"Location"), "Room 5");
    EXPECT_EQ(Value(p, u"Show As"), "STATUS:TENTATIVE");
    EXPECT_EQ(Value(p, u"Label"), "CATEGORIES:PERSONAL");
    EXPECT_EQ(Value(p, u"Alarm Minutes"), "15");
    EXPECT_EQ(Value(p, u"Importance"), "2");
    EXPECT_EQ(Value(p, u"Summary"), "Review");
    EXPECT_EQ(Value(p, u"Description"), "Bring the numbers");
    EXPECT_EQ(Value(p, u"Date Created"), "20130110T0905Z");
    EXPECT_EQ(Value(p, u"Modify date"), "20130710T1106Z");
}

TEST_P(ItemPreviewTest, DistributionListShowsItsMembersInOrder) {
    const ItemPreview p = Preview(u"Contacts", u"Team");
    ASSERT_TRUE(p.read);
    EXPECT_EQ(p.kind, kPreviewDistList);
    EXPECT_EQ(p.details, (std::vector<DetailRow>{{u"Ann Lee", u"SMTP ann@example.org Incoming Member"},
                                                 {u"Bob", u"SMTP bob@example.org Incoming Member"},
                                                 {u"Cy", u"EX /o=Org/cn=cy Incoming Member"}}));
}

TEST_P(ItemPreviewTest, ARowWithoutItemGivesNothingAndTheFilesStayInTheirFolder) {
    PreviewRow row;
    row.rowData = 0xFFFFFFF0u;
    EXPECT_FALSE(BuildItemPreview(*m_scan->m_pReader, 1, row, m_folder).read);
    EXPECT_FALSE(BuildItemPreview(*m_scan->m_pReader, 3, row, m_folder).read);

    // The preview folder lies inside the work folder; emptying it leaves the
    // scan's work file alone.
    const std::string work = m_scan->WorkFolder();
    EXPECT_EQ(m_folder, work + "preview/");
    std::ofstream(work + kStandardWorkFile) << "records";
    Preview(u"Inbox", u"Plain words");
    EXPECT_FALSE(fs::is_empty(m_folder));
    CleanPreviewFolder(m_folder);
    EXPECT_TRUE(fs::is_empty(m_folder));
    EXPECT_EQ(FileBytes(work + kStandardWorkFile), "records");
}

TEST(ItemPreviewFiles, BlankPageAndUniqueNames) {
    const std::string folder = PreviewFolder(TempDir() + "/");
    ASSERT_FALSE(folder.empty());
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::string page = CreateBlankPreviewPage(folder);
    EXPECT_EQ(page.rfind(folder + "Tmp", 0), 0u);
    EXPECT_EQ(page.substr(page.size() - 5), ".html");
    const std::string bytes = FileBytes(page);
    EXPECT_EQ(bytes, "\xFF\xFE" + Utf16ToLeBytes(u"<html><head><title></title></head><body></body></html>"));
    EXPECT_EQ(HtmlBytesToUtf8(bytes), "<html><head><title></title></head><body></body></html>");
    // No ".tmp" reservation is left behind, and names do not repeat.
    const std::string a = UniquePreviewName(folder), b = UniquePreviewName(folder);
    EXPECT_NE(a, b);
    for (const auto& e : fs::directory_iterator(folder)) EXPECT_NE(e.path().extension(), ".tmp");

    // A link in the preview folder's place is not used.
    const std::string other = TempDir() + "/";
    fs::create_directory_symlink(TempDir(), other + "preview");
    EXPECT_EQ(PreviewFolder(other), "");
    EXPECT_EQ(PreviewFolder(""), "");
}

TEST(ItemPreviewPanes, EdgesOfTheNameAndAlarmRows) {
    ItemRecord contact;
    contact.m_pContact = std::make_unique<ContactRecord>();
    auto rows = ContactDetails(contact, false);
    ASSERT_EQ(rows.size(), 54u);
    EXPECT_EQ(rows[0], (DetailRow{u"Full Name", u""}));
    // The alternative address stands in for the first e-mail address in
    // Unicode files only.
    const std::string alt = Utf16ToLeBytes(u"alt@example.com") + std::string(2, '\0');
    contact.m_pContact->m_pAltEmailAddress = Bytes(alt.begin(), alt.end());
    EXPECT_EQ(ContactDetails(contact, false)[3].second, u"alt@example.com");
    EXPECT_EQ(ContactDetails(contact, true)[3].second, u"");
    // A birthday that cannot be converted (before 1900) reads "Unknown".
    Bytes bad;
    AppendLe(bad, FileTimeUtc(1850, 5, 1), 8);
    bad.push_back(0);
    bad.push_back(0);
    contact.m_pContact->m_pBirthday = bad;
    EXPECT_EQ(ContactDetails(contact, false)[51], (DetailRow{u"Birthday", u"Unknown"}));
    EXPECT_TRUE(ContactDetails(ItemRecord(), false).empty());

    ItemRecord appointment;
    appointment.m_pAppointment = std::make_unique<AppointmentRecord>();
    appointment.m_pAppointment->m_reminderSet = 1;
    appointment.m_pAppointment->m_appointmentColor = 11;
    auto a = AppointmentDetails(appointment, false);
    ASSERT_EQ(a.size(), 12u);
    EXPECT_EQ(a[6], (DetailRow{u"Alarm Minutes", u""}));  // delta 0
    EXPECT_EQ(a[5], (DetailRow{u"Label", u""}));          // outside 0-10
    EXPECT_EQ(a[4], (DetailRow{u"Show As", u""}));        // no busy status
    EXPECT_EQ(a[1], (DetailRow{u"Appointment Start", u""}));
    EXPECT_TRUE(AppointmentDetails(ItemRecord(), false).empty());
    EXPECT_TRUE(DistListMemberRows(ItemRecord()).empty());
}

TEST(ItemPreviewMht, APlainMessageBecomesAPreformattedPage) {
    const std::string mht =
        "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain; "
        "charset=\"UTF-8\"\r\n\r\n<b>not markup</b>\r\n--b1--\r\n";
    const std::optional<PreviewDocument> doc = ReadMhtDocument(mht);
    ASSERT_TRUE(doc);
    EXPECT_NE(doc->html.find("&lt;b&gt;not markup&lt;/b&gt;"), std::string::npos) << doc->html;
    EXPECT_FALSE(ReadMhtDocument(""));
    EXPECT_FALSE(ReadMhtDocument("garbage without a header"));
}

// Deep mode: the item is read at its hit, with what its subnodes hold (the
// attachments) and its named properties, as Standard mode shows it.
TEST(ItemPreviewDeep, TheHitIsReadAtItsOffset) {
    const fx::Variant v{fx::Layout::Unicode, fx::Encoding::Permute, ""};
    auto scan = ScanOf(BuildStore(fx::Layout::Unicode), v, 3);
    RecordingSink sink;
    BusyFlag() = true;
    ASSERT_EQ(RunRecoveryWorker(*scan, sink), 1);
    const std::string folder = PreviewFolder(scan->WorkFolder());
    bool plainSeen = false;
    for (const PreviewRow& row : RowsOf(sink.rows)) {
        const ItemPreview p = BuildItemPreview(*scan->m_pReader, 3, row, folder);
        EXPECT_TRUE(p.read) << Utf16ToUtf8(row.subject);
        std::vector<std::u16string> shown = p.ShownAttachments();
        std::sort(shown.begin(), shown.end());
        if (row.subject == u"Pictures")
            EXPECT_EQ(shown, (std::vector<std::u16string>{u"banner.gif", u"logo.png", u"report.pdf"}));
        else if (row.subject == u"Zoe Doe")
            EXPECT_EQ(shown, std::vector<std::u16string>{u"ContactPicture.jpg"});
        else
            EXPECT_TRUE(shown.empty()) << Utf16ToUtf8(row.subject);
        if (row.subject == u"Zoe Doe") {  // a named property
            const auto d = std::find_if(p.details.begin(), p.details.end(),
                                        [](const DetailRow& r) { return r.first == u"Email Address1"; });
            ASSERT_NE(d, p.details.end());
            EXPECT_EQ(d->second, u"Zoe (zoe@example.com)");
        }
        if (row.subject == u"Plain words") {
            plainSeen = true;
            EXPECT_EQ(p.AttachmentsLabel(), u"");  // only the RTF body's entry
            EXPECT_EQ(p.plainText, u"Hello,\r\nplain b\u00F6dy.");
        }
    }
    EXPECT_TRUE(plainSeen);
    BusyFlag() = true;
}

// Every item of the first 20 rows of every folder of every sample file: read,
// written and shown with every attachment name of the item.
TEST(ItemPreviewCorpus, FirstRowsOfEveryFolderPreview) {
    const std::vector<CorpusFile> files = CorpusFiles();
    if (files.empty()) GTEST_SKIP() << "no sample files";
    std::size_t previewed = 0, pages = 0, attachments = 0;
    for (const CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        auto scan = std::make_shared<ScanState>();
        scan->m_strPstFilePath = Utf8ToUtf16(f.path);
        RecoverySettings& s = scan->m_settings;
        s.m_strPstFilePath = f.path;
        s.m_strTempFolderPath = TempDir();
        s.m_nRecoveryMode = 1;
        s.m_nPstFileType = f.layout == "ANSI" ? 1 : 2;
        s.m_nEncryptionType = f.layout == "Unicode4K" ? 3 : f.cryptMethod;
        s.m_bSupportNonEnglish = true;
        scan->m_pReader = CreateReader(s);
        RecordingSink scanSink;
        BusyFlag() = true;
        if (RunRecoveryWorker(*scan, scanSink) != 1) continue;  // the recovery tests judge that
        PstClass& reader = *scan->m_pReader;
        const std::string folder = PreviewFolder(scan->WorkFolder());
        const bool ansi = reader.m_nPstFileType == 1;
        for (std::size_t id = 0; id < scan->m_pTree->Size(); ++id) {
            if (scan->m_pTree->Item(static_cast<int>(id)).m_kind != FolderItemKind::Node) continue;
            std::vector<PreviewRow> rows = ListFolder(*scan, static_cast<int>(id));
            if (rows.size() > 20) rows.resize(20);
            for (const PreviewRow& row : rows) {
                SCOPED_TRACE(Utf16ToUtf8(row.subject));
                BusyFlag() = true;
                CleanPreviewFolder(folder);
                const ItemPreview p = BuildItemPreview(reader, 1, row, folder);
                ASSERT_TRUE(p.read);
                ++previewed;
                // The attachment names of the item as read on its own.
                auto item = reader.ReadMessageWithEntryId(reader.m_nodes[row.rowData].m_nid);
                ASSERT_TRUE(item);
                std::vector<std::u16string> names;
                for (const AttachmentRecord* a = item->m_pAttachments.get(); a; a = a->m_pNext.get()) {
                    std::u16string name = FieldText(a->m_pLongFileName ? a->m_pLongFileName : a->m_pFileName, false, 0);
                    if (!name.empty()) names.push_back(name);
                }
                EXPECT_EQ(p.ShownAttachments(), names);
                attachments += names.size();
                EXPECT_EQ(p.AttachmentsLabel().empty(), p.ShownAttachments().empty());
                if (p.kind == kPreviewMail) {
                    EXPECT_FALSE(p.mhtPath.empty());
                    if (p.htmlBody) {
                        EXPECT_TRUE(p.page);
                        pages += p.page ? 1 : 0;
                    }
                }
                const int expected = DecidePreviewKind(item->m_kind, FieldText(item->m_pClass, ansi, 0));
                EXPECT_EQ(p.kind, expected);
                if (p.kind == kPreviewContact) {
                    EXPECT_EQ(p.details.size(), item->m_pContact ? 54u : 0u);
                }
                reader.FreeItemRecord(item);
            }
        }
    }
    EXPECT_GT(previewed, 50u);
    EXPECT_GT(pages, 0u);
    EXPECT_GT(attachments, 0u);
    BusyFlag() = true;
}

}  // namespace
}  // namespace qt
