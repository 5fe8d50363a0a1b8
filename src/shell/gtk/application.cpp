#include "shell/gtk/application.hpp"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include <unistd.h>

#include "shell/asset_serving.hpp"
#include "shell/gtk/memory_watch.hpp"
#include "shell/gtk/process.hpp"
#include "shell/gtk/widgets.hpp"
#include "shell/history_state.hpp"
#include "shell/invoke.hpp"
#include "shell/memory_limit.hpp"
#include "shell/script_api.hpp"
#include "shell/timeline.hpp"

namespace qvl::shell::gtk {
namespace {

constexpr std::string_view asset_scheme = "asset";
constexpr std::string_view asset_origin = "asset://localhost";
constexpr gsize max_ipc_body = 4 * 1024 * 1024;

unsigned pool_size() {
  unsigned cores = std::thread::hardware_concurrency();
  return std::clamp(cores, 2u, 4u);
}

// Runs posted work on the main loop; the work's owner lives in the idle source. Nothing thrown
// may cross into the toolkit's C code.
gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "main loop: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "main loop: unknown error\n");
  }
  return G_SOURCE_REMOVE;
}

// A reference that may be dropped on any thread; the object itself is let go on the main loop,
// since WebKit objects must not be finalised elsewhere.
template <class T>
std::shared_ptr<T> main_thread_ref(T* object) {
  g_object_ref(object);
  return std::shared_ptr<T>(object, [](T* held) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          g_object_unref(data);
          return G_SOURCE_REMOVE;
        },
        held);
  });
}
void free_posted(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type,
            const std::vector<std::pair<std::string, std::string>>& headers,
            std::vector<std::uint8_t> body) {
  // The stream takes the answer's buffer over instead of a copy of it.
  const auto size = body.size();
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), size,
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  auto response = GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers)
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkApp*>(data)->serve_asset_request(request);
}
void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<GtkApp*>(data)->serve_ipc_request(request);
}

// Only for a request that carried the invoke key: the engine's body call is not safe for every
// body (one with a Blob part ends the process inside it), and only the shell's own script, which
// always sends text, knows the key.
std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return std::nullopt;
  std::string body;
  char buffer[16384];
  for (;;) {
    gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got < 0) return std::nullopt;
    if (got == 0) return body;
    if (body.size() + static_cast<gsize>(got) > max_ipc_body) return std::nullopt;
    body.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// Nothing in this process draws with GL: the views never use hardware acceleration. Yet the
// toolkit probes the GL driver while it starts, and the engine's context opens an EGL display of
// its own (the driver and its shader compiler: about 115 ms and 20 MB here) for accelerated
// views only. Both read their switch once, at the calls below, so the switches are taken back at
// once: no process started later may inherit them, least of all the web processes, which draw
// through their own display. A value the user set stays as it is.
class GlSwitchedOffWhileStarting {
 public:
  GlSwitchedOffWhileStarting() {
    toolkit_ = switch_off("GDK_GL", "disable");
    engine_ = switch_off("__EGL_VENDOR_LIBRARY_DIRS", "/dev/null");  // a driver list with none
  }
  ~GlSwitchedOffWhileStarting() {
    if (toolkit_) g_unsetenv("GDK_GL");
    if (engine_) g_unsetenv("__EGL_VENDOR_LIBRARY_DIRS");
  }
  GlSwitchedOffWhileStarting(const GlSwitchedOffWhileStarting&) = delete;
  GlSwitchedOffWhileStarting& operator=(const GlSwitchedOffWhileStarting&) = delete;

 private:
  static bool switch_off(const char* name, const char* value) {
    return g_getenv(name) == nullptr && g_setenv(name, value, FALSE);
  }
  bool toolkit_ = false;
  bool engine_ = false;
};

// The one web context of the process, made at start-up and kept until the process ends.
WebKitWebContext* engine_context = nullptr;

std::uint32_t memory_ceiling_mib() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  std::uint32_t ceiling =
      web_memory_ceiling_mib(pages > 0 && page_size > 0 ? static_cast<std::uint64_t>(pages) *
                                                              static_cast<std::uint64_t>(page_size)
                                                        : 0);
#ifdef QVL_TEST_HOOKS
  // Lets the tests reach the limit in a moment; release builds never read it.
  if (const char* text = std::getenv("QVL_TEST_WEB_MEMORY_CEILING_MIB"))
    if (auto mib = parse_memory_ceiling_mib(text)) ceiling = *mib;
#endif
  return ceiling;
}

// The memory limit is fixed when the context is made, and applies to every web process it
// starts. Nothing here asks the engine for more than a default context costs.
WebKitWebContext* make_engine_context() {
  const WebMemoryLimit limit = web_memory_limit(memory_ceiling_mib());
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, limit.limit_mib);
  // Each threshold must lie between its neighbours when it is set: from the top down, starting
  // from the engine's defaults.
  webkit_memory_pressure_settings_set_kill_threshold(settings, limit.kill);
  webkit_memory_pressure_settings_set_strict_threshold(settings, limit.strict);
  webkit_memory_pressure_settings_set_conservative_threshold(settings, limit.conservative);
  webkit_memory_pressure_settings_set_poll_interval(settings, limit.poll_seconds);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr));
  webkit_memory_pressure_settings_free(settings);
  return context;
}

bool start_toolkit_and_engine() {
  GlSwitchedOffWhileStarting gl_off;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  timeline_mark("toolkit ready");
  engine_context = make_engine_context();  // set up further by GtkApp::web_context()
  return true;
}

}  // namespace

GtkApp::GtkApp(AppContext context, std::string invoke_key, CommandHandler handler,
               std::vector<WindowEventHandler> window_handlers)
    : context_(std::move(context)),
      invoke_key_(std::move(invoke_key)),
      handler_(std::move(handler)),
      window_handlers_(std::move(window_handlers)),
      pool_(pool_size()),
      asset_pool_(1) {
  injected_script_ = bind_invoke_key(context_.global_scripts, invoke_key_);
  if (context_.window_icon && context_.window_icon->width > 0) {
    const auto& icon = *context_.window_icon;
    GBytes* bytes = g_bytes_new(icon.pixels.data(), icon.pixels.size());
    auto pixbuf = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                  static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(pixbuf.get());
  }
}

GtkApp::~GtkApp() = default;

WebKitWebContext* GtkApp::web_context() {
  if (web_context_) return web_context_;
  if (!engine_context) engine_context = make_engine_context();
  web_context_ = engine_context;
  webkit_web_context_set_sandbox_enabled(web_context_, TRUE);
  // The web process extension beside the program runs the history guard in every frame's window
  // object, an iframe's first empty document included, which gets no user script.
  const std::string program = program_path();
  const std::string extensions =
      program.substr(0, program.find_last_of('/') + 1) + "web-extensions";
  webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      web_context_, g_variant_new_string(history_state_guard_script().c_str()));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  for (std::string_view scheme : {asset_scheme, ipc_scheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_, std::string(asset_scheme).c_str(),
                                         on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_, std::string(ipc_scheme).c_str(),
                                         on_ipc_request, this, nullptr);
  // The launcher writes no files: nothing a page offers is saved.
  g_signal_connect(web_context_, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  // The engine's processes start with the first view; the watch finds them on its own thread.
  memory_watch_ = std::make_unique<MemoryWatch>(
      static_cast<int>(getpid()), process_memory_limits(memory_ceiling_mib()),
      [this](const MemoryWatchEvent& event) {
        if (event.kind == MemoryWatchEvent::Kind::network_started)
          post_to_main([this] { give_certificate_allowances(); });
        else if (event.kind == MemoryWatchEvent::Kind::network_ended)
          post_to_main([this] { after_network_process_ended(); });
      });
  timeline_mark("web context ready");
  return web_context_;
}

// A new network process knows nothing of the allowances the last one was given, and the pages'
// connections ended with the old one: the allowances are given again (now, and once the watch
// sees the new process: until the engine has noticed the end, what is sent now may go to the old
// one) and every view showing a page from the network loads it again, through the same bounded
// reload as after a web process ended. A load that still meets the new process first is retried
// once the allowance is given (on_load_failed_with_tls_errors). A view on the launcher's own page
// keeps it: that page is served here, not through the network process, and keeps its state.
void GtkApp::after_network_process_ended() {
  std::fprintf(stderr, "network process ended; loading the views again\n");
  give_certificate_allowances();
  for (auto& [label, view] : webviews_) {
    const char* uri = webkit_web_view_get_uri(view->view());
    auto parsed = url::parse(uri ? uri : "");
    if (parsed && parsed->scheme == asset_scheme) continue;
    view->reload_within_budget();
  }
}

void GtkApp::give_certificate_allowances() {
  for (const auto& [certificate, host] : trusted_certificates_)
    webkit_web_context_allow_tls_certificate_for_host(web_context(), certificate.get(),
                                                      host.c_str());
}

bool GtkApp::allowed_certificate(const std::string& host, GTlsCertificate* certificate) const {
  for (const auto& [trusted, trusted_host] : trusted_certificates_)
    if (trusted_host == host && certificate &&
        g_tls_certificate_is_same(trusted.get(), certificate))
      return true;
  return false;
}

std::string GtkApp::label_of(WebKitWebView* view) const {
  for (const auto& [label, impl] : webviews_)
    if (impl->view() == view) return label;
  return "";
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second;
}

std::shared_ptr<WebView> GtkApp::webview(std::string_view label) {
  auto found = webviews_.find(label);
  return found == webviews_.end() ? nullptr : found->second;
}

std::shared_ptr<TrayIcon> GtkApp::tray(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  auto found = trays_.find(id);
  return found == trays_.end() ? nullptr : found->second;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowAttributes& attributes) {
  if (windows_.count(attributes.label))
    return fail("a window labelled " + attributes.label + " already exists");
  auto created = GtkWindowImpl::create(*this, attributes);
  if (!created) return fail(created.error());
  windows_[attributes.label] = *created;
  return std::shared_ptr<Window>(*created);
}

Result<std::shared_ptr<WebView>> GtkApp::add_webview(Window& parent, WebViewAttributes attributes,
                                                     LogicalPosition position, LogicalSize size) {
  if (webviews_.count(attributes.label))
    return fail("a web view labelled " + attributes.label + " already exists");
  auto found = windows_.find(parent.label());
  if (found == windows_.end()) return fail("no window labelled " + parent.label());
  std::string label = attributes.label;
  auto created = GtkWebViewImpl::create(*this, web_context(), *found->second, std::move(attributes),
                                        injected_script_, position, size);
  if (!created) return fail(created.error());
  webviews_[label] = *created;
  timeline_mark("view " + label + " created");
  return std::shared_ptr<WebView>(*created);
}

Result<std::shared_ptr<TrayIcon>> GtkApp::create_tray(TrayAttributes attributes) {
  std::string id = attributes.id;
  auto created = GtkTrayImpl::create(*this, std::move(attributes));
  if (!created) return fail(created.error());
  std::lock_guard lock(trays_mutex_);
  trays_[id] = *created;
  return std::shared_ptr<TrayIcon>(*created);
}

Result<std::string> GtkApp::browser_version() const {
  // The engine here reports no browser version of the kind the site user agent carries.
  return fail("no browser runtime version available");
}

Status GtkApp::trust_certificate_for_host(const std::string& pem_file, const std::string& host) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_file(pem_file.c_str(), &error);
  if (!certificate) {
    std::string text = error ? error->message : "cannot read certificate";
    g_clear_error(&error);
    return fail(text);
  }
  // Kept, since a network process started later has to be given it again.
  trusted_certificates_.emplace_back(GRef<GTlsCertificate>::adopt(certificate), host);
  webkit_web_context_allow_tls_certificate_for_host(web_context(), certificate, host.c_str());
  return {};
}

void GtkApp::request_exit(int code) {
  post_to_main([this, code] {
    exit_code_ = code;
    // Run from inside a nested loop (a modal dialog's), leaving the outer loop would wait until
    // that dialog is answered: end here, as the end of the outer loop would.
    if (g_main_depth() > 1) {
      for (auto& extension : extensions_) extension->release();
      std::fflush(nullptr);
      _exit(code);
    }
    gtk_main_quit();
  });
}

void GtkApp::request_restart() {
  post_to_main([this] {
    restart_requested_ = true;
    exit_code_ = 0;
    gtk_main_quit();
  });
}

void GtkApp::post_to_main(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(work)),
                  free_posted);
}

void GtkApp::spawn(std::function<void()> work) {
  pool_.spawn(std::move(work));
}

void GtkApp::dispatch_window_event(Window& window, WindowEvent& event) {
  for (auto& handler : window_handlers_) handler(*this, window, event);
}

void GtkApp::serve_asset_request(WebKitURISchemeRequest* request) {
  auto held = GRef<WebKitURISchemeRequest>::retain(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  // Decoding happens on a worker; only the answer itself goes back through the main loop.
  // Page files have workers of their own, so they never wait behind a slow network task.
  asset_pool_.spawn([this, held = std::move(held), uri = std::move(uri)]() mutable {
    AssetResponse answer = serve_asset(context_.page_files, context_.config.content_security_policy,
                                       uri, asset_origin);
    post_to_main([held = std::move(held), answer = std::move(answer)]() mutable {
      finish(held.get(), answer.status, answer.content_type, answer.headers,
             std::move(answer.body));
    });
  });
}

void GtkApp::serve_ipc_request(WebKitURISchemeRequest* request) {
  WebKitWebView* sender = webkit_uri_scheme_request_get_web_view(request);
  std::string label = label_of(sender);
  std::string origin = header(request, "Origin");
  std::string allow_origin = origin.empty() ? "*" : origin;

  const char* path = webkit_uri_scheme_request_get_path(request);
  char* decoded =
      g_uri_unescape_string(path && *path == '/' ? path + 1 : (path ? path : ""), nullptr);
  std::string command = decoded ? decoded : "";
  g_free(decoded);

  if (label.empty()) {
    std::fprintf(stderr, "ipc: discarded a request for \"%s\" (unknown sender)\n",
                 printable(command).c_str());
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_INVALID_DATA, "discarded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }

  auto view = webviews_.find(label)->second;
  const char* page = webkit_web_view_get_uri(sender);
  std::string page_url = page ? page : "";
  auto parsed_page = url::parse(page_url);
  bool local = parsed_page && parsed_page->scheme == asset_scheme;

  InvokeRequest invoke;
  invoke.command = command;
  invoke.webview_label = label;
  invoke.window_label = view->window_label();
  invoke.app = this;
  auto held = main_thread_ref(request);
  invoke.responder = Responder([this, held, allow_origin](CommandReply reply) {
    WireReply wire = to_wire(reply);
    post_to_main([held, allow_origin, wire = std::move(wire)] {
      finish(held.get(), wire.status, "application/json",
             {{"Access-Control-Allow-Origin", allow_origin}},
             std::vector<std::uint8_t>(wire.body.begin(), wire.body.end()));
    });
  });
  invoke.open_channel = [this, label](const Json& value) -> Result<Channel> {
    const Json* id =
        value.is_object() && value.contains("__channel__") ? &value["__channel__"] : nullptr;
    if (!id || !id->is_number_unsigned()) return fail("expected a channel");
    auto channel_id = id->get<unsigned long long>();
    return Channel([this, label, channel_id](Json message) {
      std::string script = channel_delivery_script(channel_id, to_wire(message));
      post_to_main([this, label, script = std::move(script)] {
        if (auto target = webview(label)) (void)target->evaluate_script(script);
      });
    });
  };

  // Views into strings that outlive the request, which is moved on below.
  Caller caller{view->window_label(), label, local, page_url};
  InvokeRouting routing{invoke_key_, &context_.permissions, &handler_};
  const std::string presented_key = header(request, std::string(invoke_key_header).c_str());
  if (route_invoke(
          routing, presented_key, [request] { return read_body(request); }, caller,
          std::move(invoke)) == InvokeOutcome::discarded) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "discarded");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  }
}

}  // namespace qvl::shell::gtk

namespace qvl::shell {

Error run_application(Builder builder, AppContext context) {
  const std::string program = gtk::program_path();  // before anything can replace the file
  if (!gtk::start_toolkit_and_engine()) return fail("cannot open the display");

  auto app = std::make_unique<gtk::GtkApp>(std::move(context), builder.invoke_key(),
                                           std::move(builder.invoke_handler_),
                                           std::move(builder.window_event_handlers_));
  for (auto& register_state : builder.initial_state_) register_state(*app);

  for (auto& extension : builder.extensions_) {
    if (auto status = extension->setup(*app); !status) return fail(status.error());
  }
  app->set_extensions(std::move(builder.extensions_));

  struct SetupCall {
    gtk::GtkApp* app;
    SetupHook hook;
  };
  auto* call = new SetupCall{app.get(), std::move(builder.setup_)};
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<SetupCall*>(data);
        timeline_mark("setup hook entered");
        if (call->hook) {
          if (auto status = call->hook(*call->app); !status) {
            std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                         status.error().c_str());
            std::abort();
          }
        }
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<SetupCall*>(data); });

  gtk_main();

  if (app->restart_requested()) {
    for (auto& extension : app->extensions()) extension->release();
    if (auto started = gtk::start_program_again(program); !started)
      std::fprintf(stderr, "restart: %s\n", started.error().c_str());
    std::fflush(nullptr);
    _exit(0);
  }
  for (auto& extension : app->extensions()) extension->release();
  // Workers may be inside a transfer; process-wide clean-up under their feet could crash the exit.
  std::fflush(nullptr);
  _exit(app->exit_code());
}

}  // namespace qvl::shell
