#include "main/webkit_host.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <optional>

#include "config/app_config.hpp"
#include "main/app.hpp"
#include "main/embedded_pages.hpp"
#include "media_listener/media_server.hpp"
#include "main/messages.hpp"
#include "main/navigation.hpp"
#include "main/page_policy.hpp"
#include "main/placement.hpp"
#include "util/glib_holders.hpp"
#include "util/trace.hpp"

namespace tavrino::app {

namespace {

struct PageSite {
  const char* scheme;
  std::string_view origin;  // what navigation and messages must stay on
  const char* start;
};

PageSite site_of(HostedPage page) {
  switch (page) {
    case HostedPage::tp_bar:
      return {"tavrino-tpbar", "tavrino-tpbar://localhost", "tavrino-tpbar://localhost/"};
    case HostedPage::tp_canvas:
      return {"tavrino-tpcanv", "tavrino-tpcanv://localhost", "tavrino-tpcanv://localhost/"};
    case HostedPage::main:
      break;
  }
  return {"tavrino-ui", kMainPageOrigin, "tavrino-ui://localhost/"};
}

template <typename T>
using GPtr = util::GObjectPtr<T>;

// The page a view serves, built once by its host with the media origin in its policy. The view
// holds a reference (dropped with the view); each response's stream holds its own.
constexpr const char* k_page_key = "tavrino-page";

void serve_main_page(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* page = view ? static_cast<GBytes*>(g_object_get_data(G_OBJECT(view), k_page_key)) : nullptr;
  if (!page) {
    // A view of this context that no host gave a page to: nothing to show.
    util::GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no page for this view"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const gsize size = g_bytes_get_size(page);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(page));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), "text/html");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "text/html; charset=utf-8");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// One web context for the process: the data folder and the page schemes are per context.
WebKitWebContext* shared_context() {
  static WebKitWebContext* ctx = [] {
    std::string dir = (config::app_data_dir() / "webview_cache").string();
    GPtr<WebKitWebsiteDataManager> data(
        webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr));
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(data.get());
    // Every scheme answers with the page its view was given, whatever the path.
    for (HostedPage page : {HostedPage::main, HostedPage::tp_bar, HostedPage::tp_canvas})
      webkit_web_context_register_uri_scheme(c, site_of(page).scheme, serve_main_page, nullptr, nullptr);
    return c;
  }();
  return ctx;
}

std::string user_script_source(const std::string& media_base) {
  return "(function(){var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.ipc;"
         "Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:function(t){if(h)h.postMessage(String(t));}}),"
         "writable:false,configurable:false});"
         "window.__tavrinoMediaBase=" +
         js_string(media_base) + ";})();";
}

}  // namespace

struct WebHost::Impl {
  WebKitWebView* view = nullptr;  // owned by its container
  std::string_view origin = kMainPageOrigin;
  std::unique_ptr<media_listener::MediaListener> media;
  std::function<void(std::string)> on_failed;
  bool loaded_once = false;
  bool failed = false;

  void fail(std::string why) {
    if (loaded_once || failed) return;
    failed = true;
    if (on_failed) on_failed(std::move(why));
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Only our own page may send commands.
    const char* uri = webkit_web_view_get_uri(self->view);
    if (!uri || !is_allowed_navigation(uri, self->origin)) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    // As bytes, so that text with a NUL in it arrives whole (and is then refused as a command).
    GBytes* bytes = jsc_value_to_string_as_bytes(value);
    if (!bytes) return;
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    post_to_main(PageCommand{std::string(chars ? chars : "", size)});
    g_bytes_unref(bytes);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);  // the program opens no browser windows
      return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    if (!uri || !is_allowed_navigation(uri, self->origin)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) {
      auto* self = static_cast<Impl*>(data);
      if (!self->failed) self->loaded_once = true;
    }
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A navigation we cancelled ourselves is not a failure of the page.
    if (error && g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
      return FALSE;
    if (error && g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    self->fail(error && error->message ? error->message : "page load failed");
    return FALSE;
  }

  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        self->fail("the web process crashed");
        break;
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        self->fail("the web process exceeded its memory limit");
        break;
      default:
        self->fail("the web process ended");
        break;
    }
  }

  // The view in `container`, serving `page` on its own scheme.
  std::expected<void, std::string> build(GtkWidget* container, std::string_view page, const std::string& media_base,
                                         HostedPage page_kind, double scale) {
    const PageSite site = site_of(page_kind);
    origin = site.origin;
    GPtr<WebKitUserContentManager> ucm(webkit_user_content_manager_new());
    g_signal_connect(ucm.get(), "script-message-received::ipc", G_CALLBACK(&Impl::on_script_message), this);
    if (!webkit_user_content_manager_register_script_message_handler(ucm.get(), "ipc"))
      return std::unexpected(std::string("cannot register the page message handler"));
    std::string source = user_script_source(media_base);
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm.get(), script);
    webkit_user_script_unref(script);

    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shared_context(),
                                                "user-content-manager", ucm.get(), nullptr));
    if (!widget) return std::unexpected(std::string("cannot create the webview"));
    view = WEBKIT_WEB_VIEW(widget);
    g_object_set_data_full(G_OBJECT(widget), k_page_key, g_bytes_new(page.data(), page.size()),
                           +[](gpointer p) { g_bytes_unref(static_cast<GBytes*>(p)); });

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    g_signal_connect(widget, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), this);
    g_signal_connect(widget, "load-changed", G_CALLBACK(&Impl::on_load_changed), this);
    g_signal_connect(widget, "load-failed", G_CALLBACK(&Impl::on_load_failed), this);
    g_signal_connect(widget, "web-process-terminated", G_CALLBACK(&Impl::on_process_terminated), this);
    // No browser context menu: the page is the program's own interface (and a popped-up menu
    // would hold the keyboard, blocking the hotkeys).
    g_signal_connect(widget, "context-menu", G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                                             WebKitHitTestResult*, gpointer) -> gboolean { return TRUE; }),
                     nullptr);

    gtk_container_add(GTK_CONTAINER(container), widget);
    // The toolkit already draws at its window scale and WebKit zooms by the font resolution;
    // the zoom makes up the rest, so that one CSS pixel is `scale` physical pixels.
    GdkScreen* screen = gtk_widget_get_screen(container);
    webkit_web_view_set_zoom_level(view, page_zoom_for(scale, gtk_widget_get_scale_factor(container),
                                                       screen ? gdk_screen_get_resolution(screen) : -1));
    gtk_widget_show(widget);
    if (page_kind != HostedPage::main) {
      const GdkRGBA clear{0, 0, 0, 0};  // the page paints its own panels; the desktop shows around them
      webkit_web_view_set_background_color(view, &clear);
    }
    webkit_web_view_load_uri(view, site.start);
    return {};
  }
};

WebHost::WebHost() : impl_(std::make_unique<Impl>()) {}

WebHost::~WebHost() {
  if (impl_->view) {
    g_signal_handlers_disconnect_by_data(impl_->view, impl_.get());
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(impl_->view);
    g_signal_handlers_disconnect_by_data(ucm, impl_.get());
  }
}

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::create_main(GtkWidget* container, double scale,
                                                                          std::function<void(std::string)> on_failed) {
#ifdef TAVRINO_TEST_BUILD
  // WebKit offers no way to make its start fail on purpose; tests of the fallback ask for it.
  if (const char* forced = std::getenv("TAVRINO_TEST_WEBVIEW_ERROR"); forced && *forced)
    return std::unexpected(std::string(forced));
#endif
  std::unique_ptr<WebHost> host(new WebHost());
  Impl* impl = host->impl_.get();
  impl->on_failed = std::move(on_failed);

  // Without a listener the page still runs; its policy then allows no media at all.
  std::optional<std::string> origin;
  std::string media_base;
  if (auto media = media_listener::MediaListener::start()) {
    auto o = media_origin((*media)->base_url());
    if (!o) return std::unexpected(o.error());
    origin = std::move(*o);
    media_base = (*media)->base_url();
    impl->media = std::move(*media);
  } else {
    util::trace("media listener: " + media.error());
  }
  const auto embedded = tavrino::web::embedded_index_html();
  auto page = page_with_media_origin(
      std::string_view(reinterpret_cast<const char*>(embedded.data()), embedded.size()), origin);
  if (!page) return std::unexpected("main page: " + page.error());

  if (auto built = impl->build(container, *page, media_base, HostedPage::main, scale); !built) return std::unexpected(built.error());
  return host;
}

std::expected<std::unique_ptr<WebHost>, std::string> WebHost::create_page(GtkWidget* container, HostedPage page,
                                                                          double scale) {
  const auto embedded = page == HostedPage::tp_canvas ? tavrino::web::embedded_tp_canvas_html()
                                                      : tavrino::web::embedded_tp_bar_html();
  std::unique_ptr<WebHost> host(new WebHost());
  const std::string_view text(reinterpret_cast<const char*>(embedded.data()), embedded.size());
  if (auto built = host->impl_->build(container, text, "", page, scale); !built) return std::unexpected(built.error());
  return host;
}

void WebHost::evaluate(const std::string& script) {
  if (!impl_->view) return;
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* WebHost::widget() const { return impl_->view ? GTK_WIDGET(impl_->view) : nullptr; }
const media_listener::MediaListener* WebHost::media() const { return impl_->media.get(); }

}  // namespace tavrino::app
