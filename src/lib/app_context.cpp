#include "lib/app_context.h"

#include <pthread.h>

#include "common/os_error.h"
#include "sync/recorders.h"

namespace lumaret {
namespace {

constexpr std::string_view APP_AUTHORS = "Lumaret";
constexpr std::string_view APP_DESCRIPTION =
    "Lumaret \u2014 local-first Markdown knowledge base and note-taking app";
constexpr std::string_view APP_PACKAGE_NAME = "lumaret";
constexpr size_t STARTUP_STACK_BYTES = 8 * 1024 * 1024;

WindowConfig main_window_config() {
    WindowConfig w;
    w.label = std::string(MAIN_WINDOW_LABEL);
    w.create = true;
    w.url = "index.html";
    w.title = "Lumaret";
    w.width = 1360;
    w.height = 860;
    w.min_width = 900;
    w.min_height = 600;
    w.drag_drop_enabled = false;
    w.zoom_hotkeys_enabled = false;
    return w;
}

struct StartupJob {
    Result<AppContext> result = fail("application context was not built");
};

void* run_startup_job(void* arg) {
    static_cast<StartupJob*>(arg)->result = build_app_context();
    return nullptr;
}

}  // namespace

Result<AppContext> build_app_context() {
    AppContext ctx;
    ctx.product_name = std::string(APP_PRODUCT_NAME);
    ctx.version = std::string(APP_VERSION);
    ctx.identifier = std::string(APP_IDENTIFIER);
    ctx.windows.push_back(main_window_config());
    ctx.package.name = std::string(APP_PRODUCT_NAME);
    ctx.package.version = TRY(parse_semantic_version(APP_VERSION));
    ctx.package.authors = std::string(APP_AUTHORS);
    ctx.package.description = std::string(APP_DESCRIPTION);
    ctx.package.package_name = std::string(APP_PACKAGE_NAME);
    ctx.icon_name = std::string(APP_ICON_NAME);
    ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.svg"};
    return ctx;
}

Result<AppContext> build_app_context_on_startup_thread() {
    // The context is built on a thread of its own with a generous stack, so that its construction
    // never depends on how much stack the host's main thread happens to have.
    // Both hosts start here, so this is where the vault store's change reports are connected to
    // the synchronisation's bookkeeping, before any command can change a vault.
    sync::install_sync_bookkeeping();
    StartupJob job;
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) {
        return fail(std::string(STARTUP_THREAD_FAILED) + ": " + os_error_text(rc));
    }
    pthread_attr_setstacksize(&attr, STARTUP_STACK_BYTES);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, run_startup_job, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return fail(std::string(STARTUP_THREAD_FAILED) + ": " + os_error_text(rc));
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

const AppContext& app_context() {
    // Built once; a fixed value that fails to parse is a build defect, reported by the start-up
    // path through `build_app_context`, so here the context is simply taken as built.
    static const AppContext context = [] {
        auto built = build_app_context();
        return built.ok() ? std::move(built).value() : AppContext{};
    }();
    return context;
}

const WindowConfig* find_main_window(const std::vector<WindowConfig>& windows) {
    for (const auto& w : windows) {
        if (w.label == MAIN_WINDOW_LABEL) {
            return &w;
        }
    }
    return nullptr;
}

bool take_main_window_creation(std::vector<WindowConfig>& windows) {
    for (auto& w : windows) {
        if (w.label == MAIN_WINDOW_LABEL) {
            w.create = false;
            return true;
        }
    }
    return false;
}

}  // namespace lumaret
