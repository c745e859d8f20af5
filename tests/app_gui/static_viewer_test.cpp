/*
 * Drives the message preview viewer and its web browser inside real frames: header texts,
 * attachment icons, plain-text, RTF and name/value bodies, the layout after a reset, and HTML
 * previews. Most tests build a ViewerFrame, which shows one viewer and destroys it at scope end,
 * feed the viewer through its setters, pump events, and then check the controls' visibility, text,
 * styles and geometry. HTML checks first wait for the page to report itself loaded and, where
 * pixels matter, retake screenshots until the painted colour shows. A LoopbackListener counts
 * every connection a hostile page makes, and the tests expect none.
 */
#include <gtest/gtest.h>
#include <wx/dcscreen.h>
#include <wx/frame.h>
#include <wx/html/htmlwin.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/webview.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/ui/korvid_tools_web_browser.h"
#include "app/ui/static_viewer.h"
#include "gui_support.h"
#include "test_support.h"

namespace qt {
namespace {

using gui_test::Pump;
using gui_test::WaitUntil;

// The toolkit reads the screen through one cached cairo surface, and cairo
// keeps the first image it read from it: later screenshots would show the
// first one again. Marking the surface dirty makes the next read fresh.
std::string Screenshot(wxWindow* window, const std::string& name) {
    // Lets pending paints reach the screen before anything is captured.
    Pump(100);
    {
        // The screen DC is needed only inside this block, to reach the cairo context the toolkit
        // reads the screen through.
        wxScreenDC screen;
        using GetTarget = void* (*)(void*);
        using MarkDirty = void (*)(void*);
        // The cairo functions are looked up at run time with dlsym, so the test does not link
        // against cairo; if either is missing, or the DC has no cairo context, nothing is marked
        // and the capture may repeat an earlier image.
        auto getTarget = reinterpret_cast<GetTarget>(dlsym(RTLD_DEFAULT, "cairo_get_target"));
        auto markDirty = reinterpret_cast<MarkDirty>(dlsym(RTLD_DEFAULT, "cairo_surface_mark_dirty"));
        void* cairo = screen.GetImpl() ? screen.GetImpl()->GetCairoContext() : nullptr;
        if (cairo && getTarget && markDirty) markDirty(getTarget(cairo));
    }
    // The capture itself is the harness's; this wrapper only refreshes cairo's cached copy first.
    return gui_test::Screenshot(window, name);
}

// A TCP listener on the loopback interface that counts the connections it is
// offered. It lives for one test and never longer than a minute.
class LoopbackListener {
public:
    LoopbackListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(m_fd, 16) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            return;
        m_port = ntohs(addr.sin_port);
        // The serving thread starts only once the socket is bound and listening.
        m_thread = std::thread([this] { Serve(); });
    }
    // Serve sees the stop flag within its 50 ms poll timeout, so the join returns soon; the socket
    // is closed only after the thread has finished using it.
    ~LoopbackListener() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) close(m_fd);
    }
    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    // Polls with a 50 ms timeout instead of blocking in accept, so that m_stop is noticed. Each
    // accepted connection is counted and closed at once without reading the request, so an attempt
    // counts whatever it asked for.
    void Serve() {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                int c = accept(m_fd, nullptr, nullptr);
                if (c >= 0) {
                    ++m_connections;
                    close(c);
                }
            }
        }
    }
    // Stays -1 when socket() fails; the destructor closes it only when it was opened.
    int m_fd = -1;
    // 0 means the listener could not be set up.
    int m_port = 0;
    // Set on the test thread in the destructor and read on the serving thread.
    std::atomic<bool> m_stop{false};
    // Incremented on the serving thread and read on the test thread through Connections().
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A PNG of one solid colour, as an attachment part would hold it.
std::string SolidPng(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    // Saving as PNG needs its image handler; it is registered on the first call and kept for later
    // ones.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(w, h);
    // Every pixel gets the one colour, so counting that colour in a screenshot tells how much of
    // the image was painted.
    image.SetRGB(wxRect(0, 0, w, h), r, g, b);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    // The encoded stream is copied into a string of exactly its size; the string holds binary PNG
    // bytes, not text.
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// Pixels of exactly this colour in a screenshot.
int CountPixels(const std::string& png, unsigned char r, unsigned char g, unsigned char b) {
    wxImage image(png, wxBITMAP_TYPE_PNG);
    int n = 0;
    // Only exact matches count, so blended edge pixels of a scaled or smoothed image are left out.
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) == r && image.GetGreen(x, y) == g && image.GetBlue(x, y) == b) ++n;
    return n;
}

// Pixels of exactly this colour in a screenshot of the window, taken again
// until at least `atLeast` show: a page reports itself loaded before WebKit
// has painted it, and on a busy machine the paint comes late.
int PaintedPixels(wxWindow* window, const std::string& name, unsigned char r, unsigned char g, unsigned char b,
                  int atLeast) {
    int n = 0;
    // Each try takes a fresh screenshot; n keeps the count of the latest one, so if WaitUntil
    // gives up the caller still gets a count and its expectation fails with that number.
    WaitUntil([&] {
        n = CountPixels(Screenshot(window, name), r, g, b);
        return n >= atLeast;
    });
    return n;
}

// A frame holding one viewer, destroyed with the test.
struct ViewerFrame {
    ViewerFrame() {
        // Placed at the origin with a fixed 1000 by 700 size, and the viewer fills it through the
        // sizer, so the layout checks work from a known client area.
        frame = new wxFrame(nullptr, wxID_ANY, "viewer", wxPoint(0, 0), wxSize(1000, 700));
        viewer = new CKorvidStaticViewer(frame, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(viewer, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        WaitUntil([&] { return frame->IsShownOnScreen(); });
        // Laid out again once the frame is on screen, so the sizer sizes the viewer to the frame's
        // real client area.
        frame->Layout();
        Pump(100);
    }
    ~ViewerFrame() {
        // Destroy is deferred to idle time; the pump lets the frame actually go before the next
        // test starts.
        frame->Destroy();
        Pump(100);
    }
    wxFrame* frame;
    CKorvidStaticViewer* viewer;
};

// Returns whether the page reported itself loaded within WaitUntil's time; the 300 ms pump runs in
// either case.
bool WaitForPage(const CKorvidToolsWebBrowser& browser) {
    bool loaded = WaitUntil([&] { return browser.IsPageLoaded(); });
    Pump(300);  // let the page paint
    return loaded;
}

const char* const kRtfSample =
    R"({\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0\fswiss\fcharset0 Arial;}{\f1\fmodern\fcharset0 Courier New;}})"
    R"({\colortbl;\red192\green0\blue0;\red0\green96\blue160;})"
    R"(\viewkind4\uc1\pard\fs28\b Project status\b0\fs20\par\par )"
    R"(Dear team,\par the \i first\i0  milestone is \ul done\ulnone ; the \cf1\b second\b0\cf0  is late.\par)"
    R"(\tab Budget:\tab {\cf2 12\'a0400 \'80}\par)"
    R"({\f1 code\line sample}\par\qc Centred \u8364? line\par})";

TEST(StaticViewer, ShowsAnHtmlMailWithItsInlineImage) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    // Starts from the reset state so the header, attachments and body set below are the only
    // content.
    v->ResetView();
    v->SetHeaderTexts("Quarterly results", "Alice Example <alice@example.com>",
                      "Bob Builder; Carol Singer", "05/03/2024 14:22");
    // Six names, of which the RTF body's own entry and the empty name get no icon, leaving four in
    // the given order.
    v->SetAttachments({"report.pdf", "photo.jpg", "rtf-body.rtf", "", "notes", "data.xlsx"});
    v->ShowBody(ViewerBody::Browser);

    PreviewDocument doc;
    doc.html =
        "<html><head><title>Quarterly</title></head>"
        "<body style=\"font-family:sans-serif\"><h2 style=\"color:#1d4e89\">Quarterly results</h2>"
        "<p>Revenue grew by <b>12%</b> in the first quarter.</p>"
        "<img src=\"cid:chart@example\" width=\"160\" height=\"60\">"
        "<p>Regards,<br>Alice</p></body></html>";
    // Keyed by the Content-ID without its cid: prefix; the page's img asks for cid:chart@example
    // and is served this magenta PNG from memory.
    doc.partsByContentId["chart@example"] = {"image/png", SolidPng(160, 60, 255, 0, 255)};
    v->ShowHtmlDocument(doc);
    ASSERT_TRUE(WaitForPage(*v->GetBrowser()));

    EXPECT_EQ(v->GetBrowser()->GetPageTitle(), "Quarterly");
    EXPECT_TRUE(v->GetBrowser()->GetPageText().Contains("Revenue grew by 12% in the first quarter."));
    EXPECT_EQ(v->GetAttachmentsLabel(), "Attachments: ");
    ASSERT_EQ(v->GetAttachmentList()->GetItemCount(), 4);  // no icon for the RTF body or a nameless one
    EXPECT_EQ(v->GetAttachmentList()->GetItemText(0), "report.pdf");
    // Index 2 is notes because the two entries without an icon are dropped: report.pdf, photo.jpg,
    // notes, data.xlsx.
    EXPECT_EQ(v->GetAttachmentList()->GetItemText(2), "notes");
    // With the browser body the rich and plain text panes stay hidden.
    EXPECT_FALSE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());

    // The inline image came from memory.
    EXPECT_GT(PaintedPixels(f.frame, "viewer_html", 255, 0, 255, 160 * 60 / 2 + 1), 160 * 60 / 2);
}

TEST(StaticViewer, ShowsAnRtfBodyBesideThePlainText) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    v->ResetView();
    v->SetHeaderTexts("Project status", "Dana Lead", "Team", "06/03/2024 09:05");
    v->SetAttachments({"rtf-body.rtf"});
    v->ShowBody(ViewerBody::TextAndRtf);
    // The CRLF line ends come back as single newlines, as the GetValue check below expects.
    v->SetPlainText("Dear team,\r\nthe first milestone is done; the second is late.\r\n");
    v->SetRtfBody(kRtfSample);
    Pump(200);

    // The RTF body's own entry gets no icon, so there is no label either.
    EXPECT_EQ(v->GetAttachmentsLabel(), "");
    EXPECT_EQ(v->GetAttachmentList()->GetItemCount(), 0);
    EXPECT_TRUE(v->GetRichEdit()->IsShown());
    EXPECT_TRUE(v->GetTextEdit()->IsShown());
    EXPECT_FALSE(v->GetDetailsList()->IsShown());
    EXPECT_FALSE(v->GetBrowser()->IsShown());
    // Both text bodies are read-only.
    EXPECT_FALSE(v->GetTextEdit()->IsEditable());
    EXPECT_FALSE(v->GetRichEdit()->IsEditable());
    EXPECT_EQ(v->GetTextEdit()->GetValue(), "Dear team,\nthe first milestone is done; the second is late.\n");

    wxRichTextCtrl* rich = v->GetRichEdit();
    // The whole rich text, in which Find gives the first position of each word whose style is
    // checked.
    const wxString text = rich->GetValue();
    EXPECT_EQ(text, wxString::FromUTF8("Project status\n\nDear team,\nthe first milestone is done; the second "
                                       "is late.\n\tBudget:\t12\xC2\xA0" "400 \xE2\x82\xAC\ncode\nsample\n"
                                       "Centred \xE2\x82\xAC line"));
    // Reads the style at the first occurrence of a word; if GetStyle fails, the EXPECT names the
    // word and the default attribute returned makes the checks on it fail as well.
    auto styleOf = [&](const char* word) {
        wxRichTextAttr attr;
        EXPECT_TRUE(rich->GetStyle(text.Find(word), attr)) << word;
        return attr;
    };
    EXPECT_EQ(styleOf("status").GetFontWeight(), wxFONTWEIGHT_BOLD);
    // \fs values are in half-points: \fs28 gives 14 here and \fs20 gives the 10 checked for Dear.
    EXPECT_EQ(styleOf("status").GetFontSize(), 14);
    EXPECT_EQ(styleOf("Dear").GetFontWeight(), wxFONTWEIGHT_NORMAL);
    EXPECT_EQ(styleOf("Dear").GetFontSize(), 10);
    EXPECT_EQ(styleOf("second").GetFontWeight(), wxFONTWEIGHT_BOLD);
    // \cf1 selects the first colour after the table's leading empty entry, 192,0,0; \cf2 gives the
    // 0,96,160 checked for the budget figure.
    EXPECT_EQ(styleOf("second").GetTextColour(), wxColour(192, 0, 0));
    EXPECT_EQ(styleOf("first").GetFontStyle(), wxFONTSTYLE_ITALIC);
    EXPECT_TRUE(styleOf("done").GetFontUnderlined());
    EXPECT_EQ(styleOf("400").GetTextColour(), wxColour(0, 96, 160));
    // \f1 is the font table's Courier New.
    EXPECT_EQ(styleOf("code").GetFontFaceName(), "Courier New");
    EXPECT_EQ(styleOf("Centred").GetAlignment(), wxTEXT_ALIGNMENT_CENTRE);
    // \qc applies only to the last paragraph; the ones before it stay left-aligned.
    EXPECT_EQ(styleOf("Dear").GetAlignment(), wxTEXT_ALIGNMENT_LEFT);

    Screenshot(f.frame, "viewer_rtf");
}

// Each \line shows as a break, also one that follows a change of style in
// the middle of a line (a forwarded mail's "To:" bold, the address plain): each
// header line lies below the one before it, in a pane wide enough for all of
// them on one line.
TEST(StaticViewer, EveryLineBreakOfAnRtfBodyShows) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    v->ResetView();
    v->ShowBody(ViewerBody::TextAndRtf);
    v->SetRtfBody(R"({\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Calibri;}})"
                  R"({\b From:}{ Allison, Timothy B. \line }{\b Sent:}{ Wednesday 3:26 PM\line })"
                  R"({\b To:}{ Allison, Timothy B. <tallison@mitre.org>\line }{\b Subject:}{ original email)"
                  R"(\par }{plain\line {\i next}\line last\par}})");
    Pump(200);
    wxRichTextCtrl* rich = v->GetRichEdit();
    // Forces a layout so every line has a position before positions are read.
    rich->LayoutContent();
    const wxString text = rich->GetValue();
    std::vector<int> tops;
    // Words in reading order, each expected on a line strictly below the line of the word before
    // it, so two words sharing a line would fail the check.
    for (const char* word : {"From:", "Sent:", "To:", "Subject:", "plain", "next", "last"}) {
        const int at = text.Find(word);
        ASSERT_NE(at, wxNOT_FOUND) << word;
        // Maps a character position to its laid-out line; null means that position has no line.
        const wxRichTextLine* line = rich->GetBuffer().GetLineAtPosition(at);
        ASSERT_TRUE(line) << word;
        if (!tops.empty()) { EXPECT_GT(line->GetAbsolutePosition().y, tops.back()) << word; }
        tops.push_back(line->GetAbsolutePosition().y);
    }
    // The first headers keep the space written before their \line.
    EXPECT_EQ(text, "From: Allison, Timothy B. \nSent: Wednesday 3:26 PM\nTo: Allison, Timothy B. "
                    "<tallison@mitre.org>\nSubject: original email\nplain\nnext\nlast");
    wxRichTextAttr attr;
    // The bold of the header label survives next to the plain group after it.
    ASSERT_TRUE(rich->GetStyle(text.Find("Subject"), attr));
    EXPECT_EQ(attr.GetFontWeight(), wxFONTWEIGHT_BOLD);
}

TEST(StaticViewer, ShowsNameValueRowsAndAttachmentIcons) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    v->ResetView();
    v->SetHeaderTexts("Jane Public", "", "", "");
    // Six names, none of them the RTF body or empty, so each gets an icon, including an unknown
    // extension and a name without one.
    v->SetAttachments({"ContactPicture.jpg", "card.vcf", "archive.zip", "setup.exe", "README", "odd.zzqq"});
    v->ShowBody(ViewerBody::DetailsAndRtf);
    // Fourteen rows, several with empty values and one note with a CRLF inside.
    std::vector<std::pair<wxString, wxString>> rows = {
        {"Full Name", "Jane Q Public "}, {"Company", "Example Ltd"}, {"Job Title", "Engineer"},
        {"Email Address1", "jane@example.com"}, {"Email Address2", ""}, {"Email Address3", ""},
        {"Home Page", "https://example.com/jane"}, {"Note", "Met at the\r\nconference"},
        {"Business Fax Number", ""}, {"Business Phone Number", "+49 30 1234567"},
        {"Mobile Phone Number", "+49 170 7654321"}, {"Business City", "Berlin"},
        {"Birthday", "1985,04,12"}, {"Internet Free Busy Address", ""}};
    v->SetDetails(rows);
    v->SetRtfBody(R"({\rtf1\ansi Notes on {\b Jane}:\par met at the {\i conference}.})");
    Pump(200);

    wxListCtrl* details = v->GetDetailsList();
    // Rows with empty values are kept: one list row per pair.
    ASSERT_EQ(details->GetItemCount(), static_cast<int>(rows.size()));
    EXPECT_EQ(details->GetItemText(7, 0), "Note");
    // The CRLF in the note shows as two spaces in the single-line cell: "Met at the\r\nconference"
    // becomes "Met at the  conference".
    EXPECT_EQ(details->GetItemText(7, 1), "Met at the  conference");
    EXPECT_EQ(details->GetItemText(13, 0), "Internet Free Busy Address");
    // Beside the RTF body; the values take the list's width beside the names.
    EXPECT_LE(details->GetColumnWidth(0), 200);
    // The name and value columns together fill the client width exactly.
    EXPECT_EQ(details->GetColumnWidth(0) + details->GetColumnWidth(1), details->GetClientSize().x);
    // Same top as the RTF pane, and placed to its right.
    EXPECT_EQ(details->GetRect().y, v->GetRichEdit()->GetRect().y);
    EXPECT_GT(details->GetRect().x, v->GetRichEdit()->GetRect().GetRight());
    wxListItem column;
    column.SetMask(wxLIST_MASK_TEXT);
    ASSERT_TRUE(details->GetColumn(1, column));
    EXPECT_EQ(column.GetText(), "Value");
    // The list shows its last row.
    EXPECT_GE(details->GetTopItem() + details->GetCountPerPage(), details->GetItemCount());

    wxListCtrl* icons = v->GetAttachmentList();
    ASSERT_EQ(icons->GetItemCount(), 6);
    // Each entry must carry an image index of 0 or more; -1 is the list's value for an item
    // without an image.
    for (int i = 0; i < icons->GetItemCount(); ++i) {
        wxListItem item;
        item.SetId(i);
        item.SetMask(wxLIST_MASK_IMAGE);
        ASSERT_TRUE(icons->GetItem(item));
        EXPECT_GE(item.GetImage(), 0) << icons->GetItemText(i);
    }
    EXPECT_TRUE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());
    // The \par becomes a newline, and the bold and italic groups leave only their text.
    EXPECT_EQ(v->GetRichEdit()->GetValue(), "Notes on Jane:\nmet at the conference.");

    Screenshot(f.frame, "viewer_details");
}

// The hostile parts of a preview sample, each aimed at the local listener.
std::string HostilePage(const LoopbackListener& net) {
    // Each hostile part aims at its own path on the listener: a stylesheet, a DNS prefetch, a meta
    // refresh after 1 second, a remote image, an iframe, a script that retitles the page and
    // requests an image, an error handler that retitles it, a form and a link. Only cid:pic is
    // served locally. The title stays "Original" only if neither the script nor the handler runs.
    return "<html><head><title>Original</title>"
           "<link rel=\"stylesheet\" href=\"" + net.Url("/style.css") + "\">"
           "<link rel=\"dns-prefetch\" href=\"" + net.Url("/") + "\">"
           "<meta http-equiv=\"refresh\" content=\"1;url=" + net.Url("/refresh") + "\">"
           "</head><body><p>Visible preview text</p>"
           "<img src=\"" + net.Url("/remote.png") + "\">"
           "<img src=\"cid:pic\" width=\"50\" height=\"50\">"
           "<iframe src=\"" + net.Url("/frame") + "\"></iframe>"
           "<script>document.title = 'changed by script'; new Image().src = '" + net.Url("/js") + "';</script>"
           "<img src=\"missing\" onerror=\"document.title = 'changed by handler'\">"
           "<form action=\"" + net.Url("/form") + "\"><input name=\"q\"></form>"
           "<a href=\"" + net.Url("/link") + "\">a link</a></body></html>";
}

TEST(StaticViewer, APreviewRunsNoScriptAndLoadsNothingFromTheNetwork) {
    LoopbackListener net;
    ASSERT_GT(net.Port(), 0);
    ViewerFrame f;
    f.viewer->ResetView();
    CKorvidToolsWebBrowser* browser = f.viewer->GetBrowser();
    PreviewDocument doc;
    doc.html = HostilePage(net);
    doc.partsByContentId["pic"] = {"image/png", SolidPng(50, 50, 255, 0, 255)};
    f.viewer->ShowHtmlDocument(doc);
    ASSERT_TRUE(WaitForPage(*browser));
    Pump(2500);  // past the refresh's second

    EXPECT_EQ(browser->GetPageTitle(), "Original");
    EXPECT_TRUE(browser->GetPageText().Contains("Visible preview text"));
    // No part of the page reached the listener, neither by fetch nor by refresh.
    EXPECT_EQ(net.Connections(), 0);
    // The checks on the view itself run only when a web engine backs the browser.
    if (browser->GetWebView()) {
        // Still on the page the browser loaded, so the refresh did not navigate away.
        EXPECT_EQ(browser->GetWebView()->GetCurrentURL(), browser->GetPageUrl());
        // A navigation away from the page is vetoed, whoever starts it.
        browser->GetWebView()->LoadURL(net.Url("/navigate"));
        // Long enough for a started navigation to have changed the current URL.
        Pump(1500);
        EXPECT_EQ(browser->GetWebView()->GetCurrentURL(), browser->GetPageUrl());
        EXPECT_EQ(browser->GetPageTitle(), "Original");
        // The context menu stays off as well.
        EXPECT_FALSE(browser->GetWebView()->IsContextMenuEnabled());
    }
    EXPECT_EQ(net.Connections(), 0);
    Screenshot(f.frame, "viewer_hostile");
}

// The engine backend announces its page process's helper to a listener that
// writes into the view. A browser closed before the helper has connected must
// take that listener with it: a late announcement would write into freed
// memory (seen as heap corruption in later tests).
TEST(StaticViewer, AClosedBrowserLeavesNoEngineListenerBehind) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "short-lived", wxPoint(0, 0), wxSize(400, 300));
    // Passing true lets the browser use a web engine when one is available; the next check skips
    // the test when none is.
    auto* browser = new CKorvidToolsWebBrowser(frame, wxID_ANY, true);
    if (!browser->UsesWebView()) {
        // Deleting the frame deletes the browser it owns as a child.
        delete frame;
        GTEST_SKIP() << "no web engine";
    }
    // The server object and the pointer registered with it as signal data, as the support helper
    // reads them from the view.
    const EngineListener listener = EngineListenerOf(browser->GetWebView());
#if wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    ASSERT_NE(listener.server, nullptr);
#else
    if (!listener.server) {
        delete frame;
        GTEST_SKIP() << "this toolkit version keeps no such listener";
    }
#endif
    using Ref = void* (*)(void*);
    using Unref = void (*)(void*);
    using Find = unsigned long (*)(void*, int, unsigned, unsigned, void*, void*, void*);
    // GLib functions resolved at run time, so the test needs neither GLib headers nor linking
    // against it.
    auto ref = reinterpret_cast<Ref>(dlsym(RTLD_DEFAULT, "g_object_ref"));
    auto unref = reinterpret_cast<Unref>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    auto find = reinterpret_cast<Find>(dlsym(RTLD_DEFAULT, "g_signal_handler_find"));
    ASSERT_TRUE(ref && unref && find);
    constexpr int kMatchData = 1 << 4;  // G_SIGNAL_MATCH_DATA
    ref(listener.server);               // the server outlives the view, as a pending announcement keeps it
    // While the frame lives, a handler on the server has the target as its data;
    // g_signal_handler_find returns its id, or 0 when none matches.
    EXPECT_NE(find(listener.server, kMatchData, 0, 0, nullptr, nullptr, listener.target), 0ul);
    delete frame;  // at once, before the page process can have connected
    // After the frame is deleted, no handler matching that data is left on the server.
    EXPECT_EQ(find(listener.server, kMatchData, 0, 0, nullptr, nullptr, listener.target), 0ul);
    // Drops the extra reference taken above, after the last lookup on the server.
    unref(listener.server);
    Pump(100);
}

TEST(StaticViewer, TheFallbackBrowserShowsTheTextAndOpensNothing) {
    LoopbackListener net;
    ASSERT_GT(net.Port(), 0);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "fallback", wxPoint(0, 0), wxSize(600, 400));
    // false asks for the fallback browser even where a web engine exists, as the UsesWebView check
    // confirms.
    auto* browser = new CKorvidToolsWebBrowser(frame, wxID_ANY, false);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(browser, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    ASSERT_TRUE(WaitUntil([&] { return frame->IsShownOnScreen(); }));
    frame->Layout();
    EXPECT_FALSE(browser->UsesWebView());

    PreviewDocument doc;
    doc.html = HostilePage(net);
    doc.partsByContentId["pic"] = {"image/png", SolidPng(50, 50, 255, 0, 255)};
    browser->ShowDocument(doc);
    ASSERT_TRUE(WaitForPage(*browser));
    // 1.5 seconds covers the meta refresh's 1 second.
    Pump(1500);

    EXPECT_EQ(browser->GetPageTitle(), "Original");
    EXPECT_TRUE(browser->GetPageText().Contains("Visible preview text"));
    // The cid:pic image is painted from memory in the fallback too: more than half of its 50 by 50
    // pixels, so at least 1251, must show magenta.
    EXPECT_GT(PaintedPixels(frame, "browser_fallback", 255, 0, 255, 50 * 50 / 2 + 1), 50 * 50 / 2);
    EXPECT_EQ(net.Connections(), 0);
    frame->Destroy();
    Pump(100);
}

TEST(StaticViewer, ResetClearsTheViewAndPutsTheBrowserBelowTheHeader) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    const wxSize client = v->GetClientSize();
    // As created: the browser covers the pane, everything else is hidden.
    EXPECT_TRUE(v->IsBrowserOnly());
    // As created the browser is inset by 10 pixels on every side; for example a 980 by 660 client
    // gives a rectangle at 10,10 sized 960 by 640.
    EXPECT_EQ(v->GetBrowser()->GetRect(), wxRect(10, 10, client.x - 20, client.y - 20));
    EXPECT_FALSE(v->GetAttachmentList()->IsShown());
    EXPECT_FALSE(v->GetRichEdit()->IsShown());

    v->ResetView();
    v->SetHeaderTexts("S", "F", "T", "D");
    v->SetAttachments({"a.txt"});
    v->ShowBody(ViewerBody::DetailsAndRtf);
    v->SetDetails({{"Name", "Value"}});
    v->SetPlainText("text");
    v->SetRtfBody(R"({\rtf1 rich})");
    v->ShowBrowser(true, false);

    // This reset follows a view with every part filled, so each part must be cleared by it.
    v->ResetView();
    EXPECT_FALSE(v->IsBrowserOnly());
    // Below the header, which without attachments has three lines.
    const wxRect below = v->GetBrowser()->GetRect();
    EXPECT_EQ(below.x, 10);
    EXPECT_EQ(below.width, client.x - 20);
    // GetBottom is y + height - 1, so client.y - 11 means the browser ends 10 pixels above the
    // pane's bottom edge; for a 660 high client that is row 649.
    EXPECT_EQ(below.GetBottom(), client.y - 11);
    // Three header lines put the browser's top between 50 and 110 pixels.
    EXPECT_GT(below.y, 50);
    EXPECT_LT(below.y, 110);
    EXPECT_TRUE(v->GetBrowser()->IsShown());
    EXPECT_TRUE(v->GetSubject().empty() && v->GetFrom().empty() && v->GetTo().empty() &&
                v->GetDate().empty() && v->GetAttachmentsLabel().empty());
    EXPECT_FALSE(v->GetAttachmentList()->IsShown());  // no attachments line in the header
    EXPECT_EQ(v->GetAttachmentList()->GetItemCount(), 0);
    EXPECT_EQ(v->GetDetailsList()->GetItemCount(), 0);
    EXPECT_TRUE(v->GetRichEdit()->GetValue().empty());
    EXPECT_TRUE(v->GetTextEdit()->GetValue().empty());
    EXPECT_FALSE(v->GetDetailsList()->IsShown());
    EXPECT_FALSE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());

    // With attachments the header grows by their line and the body below
    // follows.
    v->SetAttachments({"a.txt"});
    EXPECT_TRUE(v->GetAttachmentList()->IsShown());
    EXPECT_GT(v->GetAttachmentList()->GetRect().width, 0);
    // The browser starts at or below the attachments line.
    EXPECT_GE(v->GetBrowser()->GetRect().y, v->GetAttachmentList()->GetRect().GetBottom());
    EXPECT_GT(v->GetBrowser()->GetRect().y, below.y);
}

TEST(StaticViewer, OnlyTheBodiesWithTextAreShownAndShareTheWidth) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    // The pane's width less the 10-pixel inset on each side.
    const int width = v->GetClientSize().x - 20;
    struct Case {
        ViewerBody body;
        const char* text;
        const char* rtf;
        bool textShown, rtfShown, detailsShown;
    };
    // Blank text, meaning only spaces and line ends or an RTF with no text, counts as no text;
    // when neither body has text the plain pane is kept as the one shown.
    const Case cases[] = {
        {ViewerBody::TextAndRtf, "Plain", R"({\rtf1 Rich})", true, true, false},
        {ViewerBody::TextAndRtf, "Plain", "", true, false, false},
        {ViewerBody::TextAndRtf, "Plain", R"({\rtf1\ansi \par \par })", true, false, false},  // blank RTF
        {ViewerBody::TextAndRtf, " \r\n", R"({\rtf1 Rich})", false, true, false},              // blank text
        {ViewerBody::TextAndRtf, "", "", true, false, false},  // neither: the empty text pane
        {ViewerBody::DetailsAndRtf, "", "", false, false, true},
        {ViewerBody::DetailsAndRtf, "", R"({\rtf1 Notes})", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.rtf);
        v->ResetView();
        v->ShowBody(c.body);
        v->SetPlainText(c.text);
        v->SetRtfBody(c.rtf);
        // Details are filled only for the body that has a details list.
        if (c.body == ViewerBody::DetailsAndRtf) v->SetDetails({{"Name", "Value"}});
        EXPECT_EQ(v->GetTextEdit()->IsShown(), c.textShown);
        EXPECT_EQ(v->GetRichEdit()->IsShown(), c.rtfShown);
        EXPECT_EQ(v->GetDetailsList()->IsShown(), c.detailsShown);
        EXPECT_FALSE(v->GetBrowser()->IsShown());
        int sum = 0, shown = 0;
        for (wxWindow* w : {static_cast<wxWindow*>(v->GetTextEdit()), static_cast<wxWindow*>(v->GetRichEdit()),
                            static_cast<wxWindow*>(v->GetDetailsList())})
            if (w->IsShown()) {
                sum += w->GetSize().x;
                ++shown;
            }
        // The shown panes fill the width with 6-pixel gaps between them: two panes give sum + 6 ==
        // width, a single pane sum == width.
        EXPECT_EQ(sum + 6 * (shown - 1), width);
    }
}

TEST(StaticViewer, EncapsulatedHtmlInTheRtfBodyIsShownAsHtml) {
    ViewerFrame f;
    CKorvidStaticViewer* v = f.viewer;
    v->ResetView();
    v->ShowBody(ViewerBody::TextAndRtf);
    // The \fromhtml1 body holds HTML in its htmltag groups, so the viewer renders it in the HTML
    // view instead of the rich edit, with "Hello HTML body" as its page text.
    v->SetRtfBody(
        R"({\rtf1\ansi\fromhtml1 {\*\htmltag19 <html>}{\*\htmltag50 <body>}\htmlrtf {\htmlrtf0 Hello )"
        R"({\*\htmltag0 <b>}HTML{\*\htmltag0 </b>} body\htmlrtf }\htmlrtf0 {\*\htmltag58 </body>}})");
    EXPECT_TRUE(v->IsRtfShownAsHtml());
    EXPECT_TRUE(v->GetRtfHtmlView()->IsShown());
    EXPECT_FALSE(v->GetRichEdit()->IsShown());
    EXPECT_TRUE(v->GetRtfHtmlView()->GetPageText().Contains("Hello HTML body"));

    // A plain RTF body switches back to the rich edit and hides the HTML view.
    v->SetRtfBody(R"({\rtf1 plain again})");
    EXPECT_FALSE(v->IsRtfShownAsHtml());
    EXPECT_TRUE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetRtfHtmlView()->IsShown());
    // An empty body clears the rich edit.
    v->SetRtfBody("");
    EXPECT_TRUE(v->GetRichEdit()->GetValue().empty());
}

TEST(StaticViewer, NavigateToShowsALocalHtmlFile) {
    ViewerFrame f;
    const std::filesystem::path file = std::filesystem::path(test::TempDir()) / "page.html";
    {
        // A page as the preview writes it: FF FE and UTF-16LE text.
        std::u16string text = u"<html><head><title>Blank</title></head><body>Caf\u00E9 page</body></html>";
        std::ofstream out(file, std::ios::binary);
        // The byte order mark for UTF-16LE.
        out.write("\xFF\xFE", 2);
        // Each UTF-16 unit is written low byte first.
        for (char16_t c : text) {
            out.put(static_cast<char>(c & 0xFF));
            out.put(static_cast<char>(c >> 8));
        }
    }
    f.viewer->NavigateTo(wxString(file.string()));
    ASSERT_TRUE(WaitForPage(*f.viewer->GetBrowser()));
    EXPECT_EQ(f.viewer->GetBrowser()->GetPageTitle(), "Blank");
    EXPECT_TRUE(f.viewer->GetBrowser()->GetPageText().Contains(wxString::FromUTF8("Caf\xC3\xA9 page")));
    std::filesystem::remove(file);

    // A missing file shows an empty page.
    f.viewer->NavigateTo("/nonexistent/qt-viewer-missing.html");
    // A missing file still ends in a loaded page, with an empty title.
    ASSERT_TRUE(WaitForPage(*f.viewer->GetBrowser()));
    EXPECT_TRUE(f.viewer->GetBrowser()->GetPageTitle().empty());
}

}  // namespace
}  // namespace qt
