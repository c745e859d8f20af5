/*
 * Tests how a preview page is prepared: the Content-Security-Policy meta tag placed at its head,
 * the conversion of an HTML file's bytes to UTF-8, the qtpreview URLs that name a document's
 * files, and lookup of its parts by content id or by location.
 */
#include <gtest/gtest.h>

#include "app/core/preview_document.h"
#include "platform/text.h"

namespace qt {
namespace {

// The charset and policy tags that WithContentSecurityPolicy is expected to insert.
const std::string kHead =
    "<meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"" +
    PreviewContentSecurityPolicy() + "\">";

TEST(PreviewDocument, PolicyForbidsScriptsAndRemoteLoads) {
    std::string csp = PreviewContentSecurityPolicy();
    // rfind from position 0 only checks whether the policy starts with that text.
    EXPECT_EQ(csp.rfind("default-src 'none';", 0), 0u);
    EXPECT_EQ(csp.find("script-src"), std::string::npos);
    EXPECT_EQ(csp.find("http"), std::string::npos);
    EXPECT_EQ(csp.find('*'), std::string::npos);
    EXPECT_NE(csp.find("img-src cid: data: qtpreview:;"), std::string::npos);
    EXPECT_NE(csp.find("base-uri 'none'"), std::string::npos);
}

TEST(PreviewDocument, PolicyComesFirstAfterAnyDoctype) {
    struct Case {
        std::string html;
        std::string served;
    };
    // The head goes right after the first '>' of a leading doctype, even one inside quotes, with
    // leading spaces kept before it; an unclosed or later doctype puts it at the very start.
    const Case cases[] = {
        {"<html><body>x</body></html>", kHead + "<html><body>x</body></html>"},
        {"", kHead},
        {"  <!DOCTYPE html><p>x", "  <!DOCTYPE html>" + kHead + "<p>x"},
        {"<!doctype html public \"a>b\"><p>x", "<!doctype html public \"a>" + kHead + "b\"><p>x"},
        {"<!DOCTYPE html", kHead + "<!DOCTYPE html"},
        {"<script>x</script><!DOCTYPE html>", kHead + "<script>x</script><!DOCTYPE html>"},
    };
    for (const Case& c : cases) EXPECT_EQ(WithContentSecurityPolicy(c.html), c.served) << c.html;
}

TEST(PreviewDocument, HtmlFileBytesBecomeUtf8) {
    SetAnsiCodePage(1252);
    struct Case {
        std::string bytes;
        std::string utf8;
    };
    // UTF-16 byte order marks in either order select that encoding and a UTF-8 mark is dropped;
    // valid UTF-8 passes through, and anything else, such as a cut or surrogate sequence, is read
    // in the ANSI code page set above.
    const Case cases[] = {
        {std::string("\xFF\xFE<\0p\0>\0\xE9\0", 10), "<p>\xC3\xA9"},
        {std::string("\xFE\xFF\0<\0\xE9", 6), "<\xC3\xA9"},
        {"\xEF\xBB\xBFq\xC3\xA9", "q\xC3\xA9"},
        {"plain \xC3\xA9", "plain \xC3\xA9"},
        {"ansi \xE9", "ansi \xC3\xA9"},
        {"cut \xC3", "cut \xC3\x83"},
        {"surrogate \xED\xA0\x80", "surrogate \xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {std::string("\xFF\xFE", 2), ""},
    };
    for (const Case& c : cases) EXPECT_EQ(HtmlBytesToUtf8(c.bytes), c.utf8);
}

TEST(PreviewDocument, PreviewUrlsRoundTripAndRejectOtherForms) {
    EXPECT_EQ(PreviewPageUrl(7), "qtpreview://doc/7/index.html");
    // The path is percent-decoded, and the query and fragment are dropped.
    auto u = ParsePreviewUrl("qtpreview://doc/7/images/a%20b.png?x=1#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->documentId, 7);
    EXPECT_EQ(u->path, "images/a b.png");
    // Rejected: an empty or non-numeric id, no path after the id, another host or scheme, and an
    // id with too many digits.
    for (const char* bad : {"qtpreview://doc//index.html", "qtpreview://doc/x/index.html",
                            "qtpreview://doc/7", "qtpreview://other/7/a", "http://doc/7/index.html",
                            "qtpreview://doc/12345678901/a"})
        EXPECT_FALSE(ParsePreviewUrl(bad)) << bad;
}

TEST(PreviewDocument, PartsAreFoundByContentIdAndLocation) {
    PreviewDocument doc;
    doc.partsByContentId["image001.png@01D2"] = {"image/png", "PNG"};
    doc.partsByLocation["file:///C:/Temp/pic.gif"] = {"image/gif", "GIF"};
    doc.partsByLocation["styles/site.css"] = {"text/css", "CSS"};
    doc.partsByLocation["a/dup.png"] = {"image/png", "1"};
    doc.partsByLocation["b/dup.png"] = {"image/png", "2"};

    ASSERT_TRUE(FindPartByContentId(doc, "image001.png@01D2"));
    // Content ids are percent-decoded and lose encoded angle brackets, but they compare with case.
    EXPECT_EQ(FindPartByContentId(doc, "image001.png%4001D2")->bytes, "PNG");
    EXPECT_EQ(FindPartByContentId(doc, "%3Cimage001.png@01D2%3E")->bytes, "PNG");
    EXPECT_FALSE(FindPartByContentId(doc, "IMAGE001.png@01D2"));
    EXPECT_FALSE(FindPartByContentId(doc, ""));

    EXPECT_EQ(FindPartByLocation(doc, "styles/site.css")->bytes, "CSS");
    // A bare name matches the location ending in it only when exactly one location does.
    EXPECT_EQ(FindPartByLocation(doc, "pic.gif")->bytes, "GIF");
    EXPECT_FALSE(FindPartByLocation(doc, "dup.png"));  // two candidates
    EXPECT_EQ(FindPartByLocation(doc, "a/dup.png")->bytes, "1");
    EXPECT_FALSE(FindPartByLocation(doc, "missing.png"));
    EXPECT_FALSE(FindPartByLocation(doc, ""));
}

}  // namespace
}  // namespace qt
