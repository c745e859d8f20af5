// The body-text writer of both readers: which body is written, in which
// form, and the failure paths.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "items/message_record.h"
#include "storage/pst_class.h"
#include "vcard_icalendar_support.h"

namespace qt {
namespace {

FieldBuffer Stored(const std::string& bytes) {
    Bytes b(bytes.begin(), bytes.end());
    b.push_back(0);
    b.push_back(0);
    return b;
}

struct Bodies {
    std::optional<std::string> plain;   // as stored (UTF-16LE or 8-bit)
    std::uint64_t plainLength = ~0ull;  // ~0: the stored length
    std::optional<std::string> html;
    std::int32_t codePage = 0;
    bool message = true;

    Bodies& Plain(std::string b, std::uint64_t length = ~0ull) {
        plain = std::move(b);
        plainLength = length;
        return *this;
    }
    Bodies& Html(std::string b, std::int32_t cp = 0) {
        html = std::move(b);
        codePage = cp;
        return *this;
    }
    Bodies& NoMessage() {
        message = false;
        return *this;
    }
};

std::unique_ptr<ItemRecord> Item(const Bodies& b) {
    auto item = std::make_unique<ItemRecord>();
    if (!b.message) return item;
    item->m_pMessage = std::make_unique<MessageRecord>();
    MessageRecord& m = *item->m_pMessage;
    if (b.plain) {
        m.m_pBody = Stored(*b.plain);
        m.m_cbBody = b.plainLength == ~0ull ? b.plain->size() : b.plainLength;
    }
    if (b.html) {
        m.m_pHtml = Stored(*b.html);
        m.m_cbHtml = b.html->size();
    }
    m.m_internetCodepage = b.codePage;
    return item;
}

const std::string kHi16("H\0i\0", 4);
const std::string kCafe16("c\0a\0f\0\xE9\0", 8);

TEST(BodyTextWriter, WhichBodyAndWhichForm) {
    const struct {
        const char* name;
        bool ansi;
        Bodies bodies;
        std::string file;
    } cases[] = {
        {"plain, Unicode", false, Bodies().Plain(kHi16), "\xFF\xFE" + kHi16},
        {"plain, ANSI", true, Bodies().Plain("Hi"), "Hi"},
        {"both bodies", false, Bodies().Plain(kHi16).Html("<p>x</p>"), "\xFF\xFE" + kHi16},
        {"both bodies, ANSI", true, Bodies().Plain("Hi").Html("<p>x</p>"), "Hi"},
        // A plain body of length 0 gives way to the HTML body, which the
        // Unicode writer converts from its code page (0 meaning 1252).
        {"empty plain, HTML 1252", false, Bodies().Plain("").Html("caf\xE9", 1252), "\xFF\xFE" + kCafe16},
        {"HTML without code page", false, Bodies().Html("caf\xE9"), "\xFF\xFE" + kCafe16},
        {"HTML in UTF-8", false, Bodies().Html("caf\xC3\xA9", 65001), "\xFF\xFE" + kCafe16},
        {"HTML, ANSI", true, Bodies().Html("caf\xE9", 65001), "caf\xE9"},
        {"no body", false, Bodies{}, "\xFF\xFE"},
        {"no body, ANSI", true, Bodies{}, ""},
        {"no message", false, Bodies().NoMessage(), "\xFF\xFE"},
        // A length beyond the stored bytes writes the stored bytes only.
        {"length beyond the value", false, Bodies().Plain(kHi16, 1000), "\xFF\xFE" + kHi16},
        {"shorter length", true, Bodies().Plain("Hello", 2), "He"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PstClass> r = c.ansi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
        const std::string path = test::TempDir() + "/body.txt";
        auto item = Item(c.bodies);
        EXPECT_EQ(r->SaveBodyAsText(item.get(), Utf8ToUtf16(path)), 1);
        EXPECT_EQ(r->m_nLastWriteResult, 1);
        ASSERT_TRUE(test::FileExists(path));
        EXPECT_EQ(test::FileText(path), c.file);
    }
}

TEST(BodyTextWriter, FailuresReturnZeroAndLeaveNoFile) {
    for (bool ansi : {false, true}) {
        std::unique_ptr<PstClass> r = ansi ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
        test::LogRecorder log;
        r->m_hProgressWnd = &log;
        auto item = Item(Bodies().Plain(std::string(200, 'x')));
        EXPECT_EQ(r->SaveBodyAsText(item.get(), Utf8ToUtf16(test::TempDir() + "/no/such/body.txt")), 0);
        EXPECT_EQ(r->m_nLastWriteResult, -1);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_NE(log.lines[0].find("Failed to write text file"), std::string::npos);

        const std::string full = test::TempDir() + "/full.txt";
        int result;
        {
            test::FileSizeLimit limit(10);
            result = r->SaveBodyAsText(item.get(), Utf8ToUtf16(full));
        }
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(test::FileExists(full));
        EXPECT_EQ(log.lines.size(), 2u);
    }
}

}  // namespace
}  // namespace qt
