#include "app/ui/korvid_tools_web_browser.h"

#include <wx/filesys.h>
#include <wx/html/htmlwin.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/webview.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace qt {

namespace {

// A page as we serve it, with the parts it may reference.
struct ServedDocument {
    PreviewDocument doc;
    std::string page;  // doc.html behind our policy
};

// The documents on show, by id. Requests for a page or its parts come from
// the engine on the UI thread; a document is removed once no browser shows it.
class PreviewStore {
public:
    static PreviewStore& Get() {
        static PreviewStore store;
        return store;
    }

    int Add(std::shared_ptr<const ServedDocument> doc) {
        do {
            m_nNextId = m_nNextId >= 999999999 ? 1 : m_nNextId + 1;
        } while (Find(m_nNextId));
        m_docs.emplace_back(m_nNextId, std::move(doc));
        return m_nNextId;
    }

    void Remove(int id) {
        std::erase_if(m_docs, [id](const auto& entry) { return entry.first == id; });
    }

    std::shared_ptr<const ServedDocument> Find(int id) const {
        for (const auto& [docId, doc] : m_docs)
            if (docId == id) return doc;
        return nullptr;
    }

    // A "cid:" URL names no document: the newest document that has the part
    // answers.
    const PreviewPart* FindContentId(std::string_view cid) const {
        for (auto it = m_docs.rbegin(); it != m_docs.rend(); ++it)
            if (const PreviewPart* part = FindPartByContentId(it->second->doc, cid)) return part;
        return nullptr;
    }

private:
    int m_nNextId = 0;
    std::vector<std::pair<int, std::shared_ptr<const ServedDocument>>> m_docs;
};

bool StartsWithNoCase(const wxString& s, const char* prefix) {
    return s.Lower().StartsWith(prefix);
}

bool IsOurUrl(const wxString& url) {
    return StartsWithNoCase(url, "cid:") ||
           StartsWithNoCase(url, (std::string(kPreviewScheme) + ":").c_str());
}

// A part's type as the message gives it is untrusted text.
std::string SafeMimeType(const std::string& type) {
    if (type.empty() || type.size() > 100) return "application/octet-stream";
    for (char c : type) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view("!#$&^_.+-/;= ").find(c) != std::string_view::npos;
        if (!ok) return "application/octet-stream";
    }
    return type;
}

// The file for one of our URLs: a stream over the store's bytes (read at once
// by the caller), or null when the URL names nothing we hold.
wxFSFile* OpenOurUrl(const wxString& url) {
    const std::string u(url.utf8_str());
    const std::string* bytes = nullptr;
    std::string mime;
    if (StartsWithNoCase(url, "cid:")) {
        if (const PreviewPart* part = PreviewStore::Get().FindContentId(std::string_view(u).substr(4))) {
            bytes = &part->bytes;
            mime = SafeMimeType(part->mimeType);
        }
    } else if (auto parsed = ParsePreviewUrl(u)) {
        std::shared_ptr<const ServedDocument> doc = PreviewStore::Get().Find(parsed->documentId);
        if (!doc) return nullptr;
        if (parsed->path == kPreviewPageName) {
            bytes = &doc->page;
            mime = "text/html; charset=utf-8";
        } else if (const PreviewPart* part = FindPartByLocation(doc->doc, parsed->path)) {
            bytes = &part->bytes;
            mime = SafeMimeType(part->mimeType);
        }
    }
    // An empty body is answered as missing: the engine cannot take one.
    if (!bytes || bytes->empty()) return nullptr;
    return new wxFSFile(new wxMemoryInputStream(bytes->data(), bytes->size()), url,
                        wxString::FromUTF8(mime), wxString(), wxDateTime::Now());
}

class PreviewSchemeHandler : public wxWebViewHandler {
public:
    explicit PreviewSchemeHandler(const wxString& scheme) : wxWebViewHandler(scheme) {}
    wxFSFile* GetFile(const wxString& uri) override { return OpenOurUrl(uri); }
};

class PreviewFsHandler : public wxFileSystemHandler {
public:
    bool CanOpen(const wxString& location) override { return IsOurUrl(location); }
    wxFSFile* OpenFile(wxFileSystem&, const wxString& location) override { return OpenOurUrl(location); }
};

void RegisterOurSchemes() {
    static bool done = false;
    if (done) return;
    done = true;
    wxFileSystem::AddHandler(new PreviewFsHandler);  // owned by wxFileSystem
    if (!wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) return;
    // WebKitGTK takes a URL scheme once per process, and the toolkit answers
    // its requests through the web view object that registered it. That
    // object must outlive every web view: it is one that is never created as
    // a window and never deleted.
    static wxWebView* const anchor = wxWebView::New();
    if (!anchor) return;
    anchor->RegisterHandler(wxSharedPtr<wxWebViewHandler>(
        new PreviewSchemeHandler(wxString::FromUTF8(std::string(kPreviewScheme)))));
    anchor->RegisterHandler(wxSharedPtr<wxWebViewHandler>(new PreviewSchemeHandler("cid")));
}

// The toolkit has no switch for scripts. WebKitGTK's own settings are reached
// through its C API, looked up at run time so that building needs no WebKit
// headers; a missing function is skipped.
void SwitchOffScripts(wxWebView* view) {
    if (wxString(view->GetClassInfo()->GetClassName()) != "wxWebViewWebKit") return;
    void* native = view->GetNativeBackend();
    if (!native) return;
    using GetSettings = void* (*)(void*);
    using SetFlag = void (*)(void*, int);
    auto getSettings = reinterpret_cast<GetSettings>(dlsym(RTLD_DEFAULT, "webkit_web_view_get_settings"));
    if (!getSettings) return;
    void* settings = getSettings(native);
    if (!settings) return;
    for (const char* name : {"webkit_settings_set_enable_javascript",
                             "webkit_settings_set_javascript_can_open_windows_automatically",
                             "webkit_settings_set_enable_html5_local_storage",
                             "webkit_settings_set_enable_html5_database",
                             "webkit_settings_set_enable_webgl"}) {
        if (auto set = reinterpret_cast<SetFlag>(dlsym(RTLD_DEFAULT, name))) set(settings, 0);
    }
}

// GLib calls, looked up at run time like the WebKit ones above.
template <class Fn>
Fn GLibFunction(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

// wxWidgets 3.2's WebKit backend gives each view a D-Bus server for the page
// process's helper and lets the server write the helper's proxy into the
// view's last member when the helper connects. The view's destructor stops
// the server but leaves that handler connected, and a connection accepted
// just before the stop is still announced from the main loop afterwards: the
// proxy pointer then lands in freed memory. The server and the view's own
// field are the class's last two members (wx/gtk/webview_webkit.h of 3.2).
EngineListener EngineListenerOf(wxWebView* view) {
#if wxCHECK_VERSION(3, 2, 0) && !wxCHECK_VERSION(3, 3, 0)
    if (!view) return {};
    const wxClassInfo* info = view->GetClassInfo();
    if (!info || wxString(info->GetClassName()) != "wxWebViewWebKit") return {};
    const auto size = static_cast<std::size_t>(info->GetSize());
    if (size < 2 * sizeof(void*)) return {};
    auto* object = static_cast<char*>(dynamic_cast<void*>(view));
    void* server = nullptr;
    std::memcpy(&server, object + size - 2 * sizeof(void*), sizeof server);
    using TypeGetter = std::size_t (*)();
    using IsA = int (*)(void*, std::size_t);
    auto serverType = GLibFunction<TypeGetter>("g_dbus_server_get_type");
    auto isA = GLibFunction<IsA>("g_type_check_instance_is_a");
    if (!server || !serverType || !isA || !isA(server, serverType())) return {};
    return {server, object + size - sizeof(void*)};
#else
    (void)view;
    return {};
#endif
}

void DetachEngineListener(wxWebView* view) {
    const EngineListener listener = EngineListenerOf(view);
    if (!listener.server) return;
    using Disconnect = unsigned (*)(void*, int, unsigned, unsigned, void*, void*, void*);
    constexpr int kMatchData = 1 << 4;  // G_SIGNAL_MATCH_DATA
    if (auto disconnect = GLibFunction<Disconnect>("g_signal_handlers_disconnect_matched"))
        disconnect(listener.server, kMatchData, 0, 0, nullptr, nullptr, listener.target);
}

namespace {

// The fallback view: it runs no script and opens nothing but our URLs.
class PreviewHtmlWindow : public wxHtmlWindow {
public:
    explicit PreviewHtmlWindow(wxWindow* parent)
        : wxHtmlWindow(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHW_SCROLLBAR_AUTO) {}

    wxHtmlOpeningStatus OnOpeningURL(wxHtmlURLType, const wxString& url, wxString*) const override {
        return IsOurUrl(url) ? wxHTML_OPEN : wxHTML_BLOCK;
    }
    void OnLinkClicked(const wxHtmlLinkInfo&) override {}
};

}  // namespace

CKorvidToolsWebBrowser::CKorvidToolsWebBrowser(wxWindow* parent, wxWindowID id, bool allowWebView)
    : wxPanel(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE) {
    RegisterOurSchemes();
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    if (allowWebView && wxWebView::IsBackendAvailable(wxWebViewBackendDefault)) {
        // The first page is an empty one of ours, not the engine's about:blank.
        AddDocument(PreviewDocument());
        m_webView = wxWebView::New(this, wxID_ANY, m_strPageUrl, wxDefaultPosition, wxDefaultSize,
                                   wxWebViewBackendDefault, wxBORDER_NONE);
    }
    if (m_webView) {
        SwitchOffScripts(m_webView);
        m_webView->EnableContextMenu(false);
        m_webView->EnableHistory(false);
        m_webView->Bind(wxEVT_WEBVIEW_NAVIGATING, &CKorvidToolsWebBrowser::OnNavigating, this);
        m_webView->Bind(wxEVT_WEBVIEW_NEWWINDOW, &CKorvidToolsWebBrowser::OnNewWindow, this);
        m_webView->Bind(wxEVT_WEBVIEW_LOADED, &CKorvidToolsWebBrowser::OnLoaded, this);
        m_webView->Bind(wxEVT_WEBVIEW_ERROR, &CKorvidToolsWebBrowser::OnError, this);
        sizer->Add(m_webView, 1, wxEXPAND);
    } else {
        m_htmlWindow = new PreviewHtmlWindow(this);
        sizer->Add(m_htmlWindow, 1, wxEXPAND);
    }
    SetSizer(sizer);
}

CKorvidToolsWebBrowser::~CKorvidToolsWebBrowser() {
    if (m_webView) {
        // The view goes with this panel's children, right after this body.
        DetachEngineListener(m_webView);
        m_webView->Unbind(wxEVT_WEBVIEW_NAVIGATING, &CKorvidToolsWebBrowser::OnNavigating, this);
        m_webView->Unbind(wxEVT_WEBVIEW_NEWWINDOW, &CKorvidToolsWebBrowser::OnNewWindow, this);
        m_webView->Unbind(wxEVT_WEBVIEW_LOADED, &CKorvidToolsWebBrowser::OnLoaded, this);
        m_webView->Unbind(wxEVT_WEBVIEW_ERROR, &CKorvidToolsWebBrowser::OnError, this);
    }
    if (m_nDocumentId) PreviewStore::Get().Remove(m_nDocumentId);
}

void CKorvidToolsWebBrowser::AddDocument(PreviewDocument doc) {
    auto served = std::make_shared<ServedDocument>();
    served->page = WithContentSecurityPolicy(doc.html);
    served->doc = std::move(doc);
    const int previous = m_nDocumentId;
    m_nDocumentId = PreviewStore::Get().Add(std::move(served));
    m_strPageUrl = wxString::FromUTF8(PreviewPageUrl(m_nDocumentId));
    m_bLoaded = false;
    m_awaitedUrls.push_back(m_strPageUrl);
    if (m_awaitedUrls.size() > 8) m_awaitedUrls.erase(m_awaitedUrls.begin());
    if (previous) PreviewStore::Get().Remove(previous);
}

void CKorvidToolsWebBrowser::ShowDocument(PreviewDocument doc) {
    AddDocument(std::move(doc));
    if (m_webView) {
        m_webView->LoadURL(m_strPageUrl);
    } else {
        m_awaitedUrls.clear();
        m_htmlWindow->LoadPage(m_strPageUrl);
        m_bLoaded = true;
    }
}

void CKorvidToolsWebBrowser::ShowHtml(std::string utf8Html) {
    PreviewDocument doc;
    doc.html = std::move(utf8Html);
    ShowDocument(std::move(doc));
}

wxString CKorvidToolsWebBrowser::GetPageTitle() const {
    if (m_webView) return m_webView->GetCurrentTitle();
    return m_htmlWindow->GetOpenedPageTitle();
}

wxString CKorvidToolsWebBrowser::GetPageText() const {
    if (m_webView) return m_webView->GetPageText();
    return m_htmlWindow->ToText();
}

void CKorvidToolsWebBrowser::OnNavigating(wxWebViewEvent& event) {
    // Only the loads that we started go ahead, each once: links, forms,
    // refreshes, frames and reloads of the page itself are all vetoed. A load
    // overtaken by a later one may still be asked for; it is let through so
    // that vetoing it cannot cancel the later one.
    auto it = std::find(m_awaitedUrls.begin(), m_awaitedUrls.end(), event.GetURL());
    if (it != m_awaitedUrls.end() && event.GetTarget().empty()) {
        m_awaitedUrls.erase(m_awaitedUrls.begin(), it + 1);
        return;
    }
    event.Veto();
}

void CKorvidToolsWebBrowser::OnNewWindow(wxWebViewEvent&) {
    // No window is ever opened for a page.
}

void CKorvidToolsWebBrowser::OnLoaded(wxWebViewEvent& event) {
    if (event.GetURL() == m_strPageUrl) m_bLoaded = true;
}

void CKorvidToolsWebBrowser::OnError(wxWebViewEvent& event) {
    if (event.GetURL() == m_strPageUrl) m_bLoaded = true;
}

}  // namespace qt
