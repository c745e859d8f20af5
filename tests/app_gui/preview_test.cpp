// The item preview on the real frame: a folder listed, its first row
// previewed once the listing has ended, then clicks on an HTML mail, a plain
// mail, a contact and an appointment, each shown in "File Viewer".
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <atomic>
#include <thread>

#include "app/core/item_preview.h"
#include "app/core/viewer_geometry.h"
#include "app/ui/korvid_grid.h"
#include "app/ui/korvid_tools_web_browser.h"
#include "app/ui/static_viewer.h"
#include "open_fixture.h"

namespace qt {
namespace {

using namespace qt::open_test;
using namespace qt::fixtures;
using gui_test::Pump;
using gui_test::WaitUntil;

const Guid kPsetidAppointment = GuidFromString("00062002-0000-0000-C000-000000000046");

std::string SolidPng(int w, int h, unsigned char r, unsigned char g, unsigned char b) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), r, g, b);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_PNG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

int CountPixels(const std::string& png, unsigned char r, unsigned char g, unsigned char b) {
    wxImage image(png, wxBITMAP_TYPE_PNG);
    int n = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (image.GetRed(x, y) == r && image.GetGreen(x, y) == g && image.GetBlue(x, y) == b) ++n;
    return n;
}

// The screen's cached cairo surface is marked dirty first, so that each
// screenshot shows what is on the screen now.
std::string Screenshot(wxWindow* window, const std::string& name) {
    Pump(100);
    {
        wxScreenDC screen;
        using GetTarget = void* (*)(void*);
        using MarkDirty = void (*)(void*);
        auto getTarget = reinterpret_cast<GetTarget>(dlsym(RTLD_DEFAULT, "cairo_get_target"));
        auto markDirty = reinterpret_cast<MarkDirty>(dlsym(RTLD_DEFAULT, "cairo_surface_mark_dirty"));
        void* cairo = screen.GetImpl() ? screen.GetImpl()->GetCairoContext() : nullptr;
        if (cairo && getTarget && markDirty) markDirty(getTarget(cairo));
    }
    return gui_test::Screenshot(window, name);
}

// Pixels of exactly this colour in a screenshot of the window, taken again
// until at least `atLeast` show: a page reports itself loaded before WebKit
// has painted it, and on a busy machine the paint comes late.
int PaintedPixels(wxWindow* window, const std::string& name, unsigned char r, unsigned char g, unsigned char b,
                  int atLeast) {
    int n = 0;
    WaitUntil([&] {
        n = CountPixels(Screenshot(window, name), r, g, b);
        return n >= atLeast;
    });
    return n;
}

Bytes RtfStream(const std::string& text) {
    Bytes s;
    AppendLe(s, 12 + text.size(), 4);
    AppendLe(s, text.size(), 4);
    AppendLe(s, 0x414C454D, 4);
    AppendLe(s, 0, 4);
    s.insert(s.end(), text.begin(), text.end());
    return s;
}

std::string BuildPreviewMailbox() {
    PstBuilder b(Layout::Unicode, Encoding::Permute);
    auto named = [&](const Guid& g, std::uint32_t lid) { return b.NamedPropertyId({g, lid, {}}); };
    const Nid inbox = b.AddFolder(PstBuilder::kIpmSubtree, u"Inbox");

    MessageData plain;
    plain.subject = u"Plain status";
    plain.senderName = u"Dora Lead";
    plain.senderEmail = u"dora@example.com";
    plain.displayTo = u"Team";
    plain.body = u"Dear team,\r\nthe first milestone is done.\r\nDora";
    plain.extra.SetBinary(0x1009, RtfStream("{\\rtf1\\ansi {\\b Project status}\\par the first milestone is "
                                            "{\\i done}.\\par Dora\\par}"));
    b.AddMessage(inbox, plain);

    // Only a plain body, with a paragraph longer than any pane is wide.
    MessageData plainOnly;
    plainOnly.subject = u"Plain only";
    plainOnly.senderName = u"A sender whose name is far too long for the From column of the item grid at any size";
    plainOnly.senderEmail = u"long.sender@example.com";
    plainOnly.displayTo = u"Team";
    std::u16string paragraph;
    for (int i = 0; i < 40; ++i) paragraph += u"This sentence repeats so that the line must wrap. ";
    plainOnly.body = u"Hello,\r\n" + paragraph + u"\r\nEnd of the mail.";
    b.AddMessage(inbox, plainOnly);

    // Only an RTF body.
    MessageData rtfOnly;
    rtfOnly.subject = u"Rich only";
    rtfOnly.senderName = u"Rita Rich";
    rtfOnly.displayTo = u"Team";
    rtfOnly.extra.SetBinary(0x1009, RtfStream("{\\rtf1\\ansi {\\b Rich} body only.\\par}"));
    b.AddMessage(inbox, rtfOnly);

    MessageData html;
    html.subject = u"Quarterly results";
    html.senderName = u"Alice Example";
    html.senderEmail = u"alice@example.com";
    html.displayTo = u"Bob Builder; Carol Singer; Dan Drummer; Eve Evans; Frank Fisher; Gina Gardner; "
                     u"Hal Hunter; Ida Irving; Jack Jones; Kim King; Lou Lane; Max Miller; Ned North; "
                     u"Olga Olsen; Pat Price; Quinn Quarry; Rose Reed";
    html.body = u"Revenue grew.";
    html.html =
        "<html><head><title>Quarterly</title></head><body style=\"font-family:sans-serif\">"
        "<h2 style=\"color:#1d4e89\">Quarterly results</h2><p>Revenue grew by <b>12%</b> this quarter.</p>"
        "<img src=\"cid:chart@example\" width=\"160\" height=\"60\"><p>Regards,<br>Alice</p></body></html>";
    const std::string chart = SolidPng(160, 60, 255, 0, 255);
    AttachmentData image{u"chart.png", Bytes(chart.begin(), chart.end()), u"image/png", {}};
    image.extra.SetString(0x3712, u"chart@example");
    html.attachments.push_back(image);
    html.attachments.push_back({u"report.pdf", Bytes(2048, 7), u"application/pdf", {}});
    b.AddMessage(inbox, html);

    const Nid contacts = b.AddFolder(PstBuilder::kIpmSubtree, u"Contacts", u"IPF.Contact");
    MessageData c;
    c.messageClass = u"IPM.Contact";
    c.subject = u"Zoe Doe";
    c.senderName = u"Zoe Doe";
    c.body = u"Met at the fair";
    c.extra.SetString(pid::kDisplayName, u"Zoe Doe");
    c.extra.SetString(0x3A06, u"Zoe");
    c.extra.SetString(0x3A11, u"Doe");
    c.extra.SetString(0x3A16, u"Acme");
    c.extra.SetString(0x3A1C, u"+49 170 5678");
    c.extra.SetString(named(kPsetidAddress, 0x8084), u"Zoe (zoe@example.com)");
    b.AddMessage(contacts, c);

    const Nid calendar = b.AddFolder(PstBuilder::kIpmSubtree, u"Calendar", u"IPF.Appointment");
    MessageData a;
    a.messageClass = u"IPM.Appointment";
    a.subject = u"Review";
    a.senderName = u"Dora Lead";
    a.body = u"Bring the numbers";
    a.extra.SetTime(named(kPsetidAppointment, 0x820D), 130069620000000000ULL);  // 2013-03-05 13:00 UTC
    a.extra.SetTime(named(kPsetidAppointment, 0x820E), 130069674000000000ULL);  // 14:30 UTC
    a.extra.SetString(named(kPsetidAppointment, 0x8208), u"Room 5");
    a.extra.SetInt32(named(kPsetidAppointment, 0x8205), 2);
    b.AddMessage(calendar, a);
    const std::string path = test::TempDir() + "/preview.pst";
    b.BuildToFile(path);
    return path;
}

class PreviewTest : public OpenRecoveryTest {
protected:
    CKorvidStaticViewer* Viewer() const { return frame->GetViewer(); }

    // Screenshots are named by the window's size.
    std::string Shot(const std::string& name) {
        const wxSize size = frame->GetSize();
        return Screenshot(frame, name + "_" + std::to_string(size.x) + "x" + std::to_string(size.y));
    }
    // The viewer's body panes that are shown, with their rectangles.
    static wxRect BodyRect(wxWindow* w) { return w->IsShown() ? w->GetRect() : wxRect(); }
    void ListFolder(const wxString& name) {
        ClickLabel(FindItem(name));
        WaitForEnd();
    }
    // The display row whose Subject cell reads subject, or -1.
    int RowOf(const wxString& subject) const {
        CKorvidGridCtrl* grid = frame->GetItemGrid();
        for (int r = 0; r < grid->GetNumberRows(); ++r)
            if (grid->GetCellValue(r, 4) == subject) return r;
        return -1;
    }
    void ClickRow(const wxString& subject) {
        const int row = RowOf(subject);
        ASSERT_GE(row, 0) << subject;
        ClickRowAt(row);
    }
    void ClickRowAt(int row) {
        CKorvidGridCtrl* grid = frame->GetItemGrid();
        grid->MakeCellVisible(row, 4);
        Pump(50);
        const wxRect rect = grid->CellToRect(row, 4);
        const wxPoint client = grid->CalcScrolledPosition(wxPoint(rect.x + rect.width / 2, rect.y + rect.height / 2));
        frame->Raise();
        wxUIActionSimulator sim;
        sim.MouseMove(grid->GetGridWindow()->ClientToScreen(client));
        Pump(50);
        gui_test::Deliver([&] { sim.MouseClick(); });
        WaitForEnd();
    }
    bool FileViewerInFront() const {
        wxAuiNotebook* tabs = frame->GetOutputTabs();
        return tabs->GetPageText(static_cast<std::size_t>(tabs->GetSelection())) == "File Viewer";
    }
};

TEST_F(PreviewTest, ClickedItemsOfEachKindShowInFileViewer) {
    OpenAndWait(BuildPreviewMailbox(), kStandard);
    CKorvidStaticViewer* v = Viewer();
    ASSERT_NE(v, nullptr);

    // The listing's first row is previewed once the listing has ended, as
    // an operation of its own.
    std::atomic<bool> hold{true}, held{false};
    frame->m_beforePreviewWorker = [&] {
        held = true;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    ClickLabel(FindItem("Inbox"));
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
    EXPECT_TRUE(Gate().IsRunning());
    EXPECT_EQ(frame->GetItemGrid()->GetNumberRows(), 4);
    EXPECT_TRUE(Logged(u"Click on emails items to see preview."));
    EXPECT_EQ(frame->GetCaptionBar()->GetLabel(), "Inbox [4]");
    EXPECT_EQ(frame->GetPreviewRowId(), 0);
    // A click meanwhile is refused.
    const std::size_t prompts = Prompter().Texts().size();
    wxThreadEvent* click = MakeUwmEvent(EVT_UWM_PREVIEW_ITEM, 1, 0);
    DeliverUwm(frame, click);
    ASSERT_EQ(Prompter().Texts().size(), prompts + 1);
    EXPECT_EQ(Prompter().Texts().back(), u"Please stop the running process to continue the process.");
    hold = false;
    WaitForEnd();
    frame->m_beforePreviewWorker = nullptr;
    EXPECT_TRUE(FileViewerInFront());
    EXPECT_EQ(v->GetSubject(), frame->GetItemGrid()->GetCellValue(0, 4));

    // An HTML mail: the page from the MHTML file, its inline image served
    // from memory, the attachments beside the label.
    ClickRow("Quarterly results");
    EXPECT_EQ(AppCore().m_nPreviewKind, kPreviewMail);
    EXPECT_EQ(v->GetSubject(), "Quarterly results");
    EXPECT_EQ(v->GetFrom(), "Alice Example <alice@example.com>");
    EXPECT_TRUE(v->GetTo().StartsWith("Bob Builder; Carol Singer; "));
    EXPECT_FALSE(v->GetDate().empty());
    EXPECT_EQ(v->GetAttachmentsLabel(), "Attachments: ");
    ASSERT_EQ(v->GetAttachmentList()->GetItemCount(), 2);
    EXPECT_TRUE(frame->m_strPreviewFilePath.EndsWith(".mht"));
    ASSERT_TRUE(WaitUntil([&] { return v->GetBrowser()->IsPageLoaded(); }));
    gui_test::Settle();
    EXPECT_TRUE(v->GetBrowser()->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());
    EXPECT_TRUE(
        WaitUntil([&] { return v->GetBrowser()->GetPageText().Contains("Revenue grew by 12% this quarter."); }));
    // The output pane starts at half the window; the body takes the room
    // under the header, well over half the viewer.
    const int paneTop = frame->GetOutputWnd()->GetScreenPosition().y - frame->GetScreenPosition().y;
    EXPECT_NEAR(paneTop, frame->GetSize().y / 2, 12);
    const wxSize client = v->GetClientSize();
    EXPECT_GE(v->GetBrowser()->GetSize().y, 0.6 * client.y);
    EXPECT_EQ(v->GetBrowser()->GetSize().x, client.x - 20);
    if (v->GetBrowser()->UsesWebView()) {
        // The inline image came from memory.
        EXPECT_GT(PaintedPixels(frame, "preview_html_mail", 255, 0, 255, 160 * 60 / 2 + 1), 160 * 60 / 2);
    } else {
        Screenshot(frame, "preview_html_mail");
    }

    // A plain mail: its text beside the RTF body; "rtf-body.rtf" gets no
    // icon, and no label.
    ClickRow("Plain status");
    EXPECT_EQ(v->GetSubject(), "Plain status");
    EXPECT_EQ(v->GetTo(), "Team");
    EXPECT_EQ(v->GetAttachmentsLabel(), "");
    EXPECT_EQ(v->GetAttachmentList()->GetItemCount(), 0);
    EXPECT_FALSE(v->GetBrowser()->IsShown());
    EXPECT_TRUE(v->GetTextEdit()->IsShown());
    EXPECT_TRUE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetDetailsList()->IsShown());
    EXPECT_EQ(v->GetTextEdit()->GetValue(), "Dear team,\nthe first milestone is done.\nDora");
    EXPECT_TRUE(v->GetRichEdit()->GetValue().Contains("Project status"));
    // Side by side, the RTF body on the left, together the body's width.
    const wxRect rich = v->GetRichEdit()->GetRect(), text = v->GetTextEdit()->GetRect();
    EXPECT_EQ(rich.x, 10);
    EXPECT_EQ(text.GetRight(), client.x - 11);
    EXPECT_NEAR(rich.width, text.width, 1);
    EXPECT_EQ(rich.y, text.y);
    EXPECT_GE(text.height, 0.6 * client.y);
    EXPECT_EQ(text.GetBottom(), client.y - 11);
    Shot("preview_plain_mail");

    // Only a plain body: it takes the whole width, and wraps there.
    ClickRow("Plain only");
    EXPECT_TRUE(v->GetTextEdit()->IsShown());
    EXPECT_FALSE(v->GetRichEdit()->IsShown());
    EXPECT_EQ(v->GetTextEdit()->GetRect().width, client.x - 20);
    EXPECT_FALSE(v->GetTextEdit()->HasFlag(wxHSCROLL));
    EXPECT_TRUE(v->GetTextEdit()->GetValue().Contains("End of the mail."));
    Shot("preview_plain_only");

    // Only an RTF body: the rich edit takes the whole width.
    ClickRow("Rich only");
    EXPECT_TRUE(v->GetRichEdit()->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());
    EXPECT_EQ(v->GetRichEdit()->GetRect().width, client.x - 20);
    EXPECT_TRUE(v->GetRichEdit()->GetValue().Contains("Rich body only."));
    Shot("preview_rtf_only");

    // A contact: 54 Name/Value rows beside the (empty) RTF body.
    ListFolder("Contacts");
    ClickRow("Zoe Doe");
    EXPECT_EQ(AppCore().m_nPreviewKind, kPreviewContact);
    wxListCtrl* details = v->GetDetailsList();
    EXPECT_TRUE(details->IsShown());
    EXPECT_FALSE(v->GetTextEdit()->IsShown());
    ASSERT_EQ(details->GetItemCount(), 54);
    EXPECT_EQ(details->GetItemText(0, 0), "Full Name");
    EXPECT_EQ(details->GetItemText(0, 1), "Zoe Doe ");
    EXPECT_EQ(details->GetItemText(3, 1), "Zoe (zoe@example.com)");
    EXPECT_EQ(details->GetItemText(53, 0), "Internet Free Busy Address");
    // The list opens at its first row and, without an RTF body, takes the
    // whole width.
    EXPECT_EQ(details->GetTopItem(), 0);
    EXPECT_FALSE(v->GetRichEdit()->IsShown());
    EXPECT_EQ(details->GetRect().width, client.x - 20);
    EXPECT_GE(details->GetRect().height, 0.6 * client.y);
    Shot("preview_contact");

    // An appointment: 12 rows.
    ListFolder("Calendar");
    ClickRow("Review");
    EXPECT_EQ(AppCore().m_nPreviewKind, kPreviewAppointment);
    ASSERT_EQ(details->GetItemCount(), 12);
    EXPECT_EQ(details->GetItemText(1, 0), "Appointment Start");
    EXPECT_EQ(details->GetItemText(1, 1), "2013/03/05 14:00:00");
    EXPECT_EQ(details->GetItemText(3, 1), "Room 5");
    EXPECT_EQ(details->GetItemText(4, 1), "STATUS:CONFIRMED");
    EXPECT_EQ(details->GetItemText(8, 1), "Review");
    EXPECT_EQ(details->GetTopItem(), 0);
    Shot("preview_appointment");

    // The preview's files stay in their own folder; the scan's work file is
    // untouched by the clean-ups.
    const std::string previews = frame->GetPreviewFolder();
    ASSERT_TRUE(previews.ends_with("/preview/"));
    // After every click the process folder keeps its lock (another copy of
    // the program would otherwise take it for a left one), and nothing in it
    // is open to group or others.
    const std::string work = previews.substr(0, previews.size() - std::strlen("preview/"));
    EXPECT_TRUE(std::filesystem::exists(work + ".lock"));
    for (const auto& e : std::filesystem::recursive_directory_iterator(work)) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u) << e.path();
    }
}

// The grid fits its columns to the window and shows a selected row in the
// theme's selection colours; the output pane's edge can be dragged and keeps
// its share of the window through resizes.
TEST_F(PreviewTest, GridColumnsFitTheWindowAndThePaneEdgeCanBeDragged) {
    OpenAndWait(BuildPreviewMailbox(), kStandard);
    ListFolder("Inbox");
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    auto checkColumns = [&] {
        Pump(100);
        int sum = 0;
        for (int c = 0; c < 6; ++c) sum += grid->GetColSize(c);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(grid->GetColSize(c), 20) << c;
        EXPECT_EQ(sum, grid->GetClientSize().x - grid->GetRowLabelSize());
        // From, Subject and Date/Time keep their shares 3:4:4.
        EXPECT_NEAR(grid->GetColSize(3) * 4.0 / 3, grid->GetColSize(4), 2);
        EXPECT_NEAR(grid->GetColSize(4), grid->GetColSize(5), 2);
    };
    checkColumns();
    const int wideSubject = grid->GetColSize(4);

    // The selected row in the selection colours, while the viewer has the
    // focus.
    ClickRow("Plain only");
    ASSERT_TRUE(WaitUntil([&] { return !Gate().IsRunning(); }));
    Viewer()->GetTextEdit()->SetFocus();
    gui_test::Settle();
    const int row = RowOf("Plain only");
    const wxRect cell = grid->CellToRect(row, 4);
    const wxPoint at = grid->GetGridWindow()->ClientToScreen(grid->CalcScrolledPosition(cell.GetTopLeft())) -
                       frame->GetScreenPosition() + wxPoint(1, cell.height / 2);
    const std::string png = Shot("grid_selection");
    wxImage image(png, wxBITMAP_TYPE_PNG);
    const wxColour highlight = grid->GetSelectionBackground();
    EXPECT_EQ(highlight, wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT));
    EXPECT_EQ(wxColour(image.GetRed(at.x, at.y), image.GetGreen(at.x, at.y), image.GetBlue(at.x, at.y)), highlight);

    // Drag the output pane's edge 120 pixels up: the pane grows by as much.
    wxWindow* output = frame->GetOutputWnd();
    const int before = output->GetSize().y;
    const wxRect view = frame->GetView()->GetScreenRect();
    const int sashY = (view.GetBottom() + output->GetScreenPosition().y) / 2;
    frame->Raise();
    wxUIActionSimulator sim;
    sim.MouseMove(view.x + view.width / 2, sashY);
    Pump(50);
    sim.MouseDown();
    Pump(50);
    for (int dy = 20; dy <= 120; dy += 20) {
        sim.MouseMove(view.x + view.width / 2, sashY - dy);
        Pump(30);
    }
    gui_test::Deliver([&] { sim.MouseUp(); });
    WaitUntil([&] { return std::abs(output->GetSize().y - (before + 120)) <= 6; });
    EXPECT_NEAR(output->GetSize().y, before + 120, 6);
    const double share = frame->GetDockManager().GetOutputShare();
    EXPECT_GT(share, 0);

    // A smaller window: the pane keeps its share of the dock host, and the
    // columns fit the new width.
    const int hostBefore = output->GetParent()->GetClientSize().y;
    frame->SetSize(wxSize(1100, 760));
    ASSERT_TRUE(WaitUntil([&] { return output->GetParent()->GetClientSize().y < hostBefore - 100; }));
    // The dock lays the pane out again after the host's new size.
    auto dockSize = [&] { return frame->GetDockManager().GetDockSize(frame->GetDockManager().GetPane(output)); };
    WaitUntil([&] { return std::abs(dockSize() - share * output->GetParent()->GetClientSize().y) <= 2; });
    const int host = output->GetParent()->GetClientSize().y;
    EXPECT_GE(frame->GetView()->GetSize().y, kMinGridHeight - 10);
    EXPECT_NEAR(dockSize(), share * host, 2);
    checkColumns();
    EXPECT_LT(grid->GetColSize(4), wideSubject);
    Shot("grid_after_resize");
}

// Sample files with HTML, plain and RTF mails, a contact and an appointment:
// every item of every folder that holds items is previewed; each shown body
// takes the room under the header, and the pictures are kept.
TEST_F(PreviewTest, CorpusItemsOfEachKindFillTheViewer) {
    const std::vector<test::CorpusFile> files = test::CorpusFiles();
    std::vector<const test::CorpusFile*> picks;
    for (const char* want : {"testPST_variousBodyTypes.pst", "pst_contacts.pst", "go-pst__data_32-bit.pst"})
        for (const test::CorpusFile& f : files)
            if (f.name.ends_with(want)) {
                picks.push_back(&f);
                break;
            }
    if (picks.empty()) GTEST_SKIP() << "no corpus";
    CKorvidStaticViewer* v = Viewer();
    CKorvidGridCtrl* grid = frame->GetItemGrid();
    for (const test::CorpusFile* file : picks) {
        SCOPED_TRACE(file->name);
        OpenAndWait(file->path, kStandard);
        CXHtmlTree* tree = frame->GetFolderTree();
        std::vector<wxTreeItemId> folders;
        for (wxTreeItemId i = tree->GetRootItem(); i.IsOk(); i = tree->GetNextShown(i))
            if (i != tree->GetRootItem() && tree->GetItemBold(i)) folders.push_back(i);
        ASSERT_FALSE(folders.empty());
        for (std::size_t f = 0; f < folders.size(); ++f) {
            ClickLabel(folders[f]);
            WaitForEnd();
            for (int r = 0; r < std::min(grid->GetNumberRows(), 6); ++r) {
                const wxString subject = grid->GetCellValue(r, 4);
                ClickRowAt(r);
                EXPECT_EQ(frame->GetPreviewRowId(), grid->RowIdAt(r));
                if (v->GetBrowser()->IsShown()) {
                    EXPECT_TRUE(WaitUntil([&] { return v->GetBrowser()->IsPageLoaded(); }));
                    Pump(500);
                }
                const wxSize client = v->GetClientSize();
                int shown = 0;
                for (wxWindow* body : {static_cast<wxWindow*>(v->GetBrowser()), static_cast<wxWindow*>(v->GetTextEdit()),
                                       static_cast<wxWindow*>(v->GetRichEdit()),
                                       static_cast<wxWindow*>(v->GetDetailsList())}) {
                    if (!body->IsShown()) continue;
                    ++shown;
                    EXPECT_GE(body->GetSize().y, 0.6 * client.y) << subject;
                    EXPECT_EQ(body->GetRect().GetBottom(), client.y - 11) << subject;
                }
                EXPECT_GE(shown, 1) << subject;
                if (v->GetDetailsList()->IsShown()) { EXPECT_EQ(v->GetDetailsList()->GetTopItem(), 0); }
                std::string name = file->name.substr(0, 24) + "_" + std::to_string(f) + "_" + std::to_string(r) + "_" +
                                   std::to_string(AppCore().m_nPreviewKind);
                for (char& c : name)
                    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                Shot("corpus_" + name);
            }
        }
    }
}

}  // namespace
}  // namespace qt
