// The preview's web browser: a wxWebView (WebKitGTK) where a web view
// backend exists, a wxHtmlWindow otherwise. Mail HTML is hostile, so the
// browser only ever shows pages we serve from memory:
// - each page carries a content security policy that forbids scripts and
//   every load from outside our own parts (see preview_document.h);
// - scripts are switched off in the engine's settings as well, and no script
//   is ever run on a page;
// - every navigation away from the shown page is vetoed, no new window opens,
//   the context menu is off and there is no history.
// Pages and their parts are served through the "qtpreview" and "cid" URL
// schemes from a process-wide store, so nothing touches the disk or network.
// All members are for the UI thread.
#pragma once

#include <wx/panel.h>

#include <memory>
#include <string>
#include <vector>

#include "app/core/preview_document.h"

class wxWebView;
class wxWebViewEvent;
class wxHtmlWindow;

namespace qt {

// The listener that a web view's engine backend keeps for the page process's
// helper, and the field of the view it writes to when the helper connects;
// both null where the backend keeps none. See the source for why it matters.
struct EngineListener {
    void* server = nullptr;
    void* target = nullptr;
};
EngineListener EngineListenerOf(wxWebView* view);
// Disconnects that listener from the view, so that a connection announced
// after the view is gone writes nowhere. Called before the view is destroyed.
void DetachEngineListener(wxWebView* view);

class CKorvidToolsWebBrowser : public wxPanel {
public:
    // allowWebView false: always the wxHtmlWindow (no web engine process).
    CKorvidToolsWebBrowser(wxWindow* parent, wxWindowID id, bool allowWebView = true);
    ~CKorvidToolsWebBrowser() override;
    CKorvidToolsWebBrowser(const CKorvidToolsWebBrowser&) = delete;
    CKorvidToolsWebBrowser& operator=(const CKorvidToolsWebBrowser&) = delete;

    // Shows a page with its parts, replacing the page on show.
    void ShowDocument(PreviewDocument doc);
    // Shows UTF-8 HTML without parts.
    void ShowHtml(std::string utf8Html);

    bool UsesWebView() const { return m_webView != nullptr; }
    // The page last asked for has finished loading (or failed to).
    bool IsPageLoaded() const { return m_bLoaded; }
    // Our URL of the page on show; empty before the first page.
    wxString GetPageUrl() const { return m_strPageUrl; }
    // Read from the engine, never through script.
    wxString GetPageTitle() const;
    wxString GetPageText() const;

    wxWebView* GetWebView() const { return m_webView; }
    wxHtmlWindow* GetHtmlWindow() const { return m_htmlWindow; }

private:
    // Puts a document in the store as the page on show; the previous one goes.
    void AddDocument(PreviewDocument doc);
    void OnNavigating(wxWebViewEvent& event);
    void OnNewWindow(wxWebViewEvent& event);
    void OnLoaded(wxWebViewEvent& event);
    void OnError(wxWebViewEvent& event);

    wxWebView* m_webView = nullptr;
    wxHtmlWindow* m_htmlWindow = nullptr;
    int m_nDocumentId = 0;
    wxString m_strPageUrl;
    bool m_bLoaded = false;
    std::vector<wxString> m_awaitedUrls;  // our loads not yet asked for, oldest first
};

}  // namespace qt
