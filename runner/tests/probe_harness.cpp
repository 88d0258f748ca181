/*
 * Sends method calls to an app host and records their answers while turning the default main
 * context by hand.
 */
#include "probe_harness.h"

ProbeHarness::ProbeHarness() {
    gtk_init(nullptr, nullptr);
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    host_ = app_host_new(GTK_WINDOW(window_), nullptr, nullptr);
    keyring_probe_register(host_);
}

ProbeHarness::~ProbeHarness() {
    app_host_free(host_);
    gtk_widget_destroy(window_);
}

void ProbeHarness::onReply(void* data, VelmarinReplyKind kind, GVariant* result, const char* code,
                           const char* message) {
    auto* self = static_cast<ProbeHarness*>(data);
    // Only the presence of a result is kept; a null code or message becomes an empty string, since
    // std::string cannot be built from null.
    self->replies_.push_back({kind, result != nullptr, code ? code : "", message ? message : ""});
}

void ProbeHarness::invoke(const char* channel, const char* method) {
    const VelmarinAppHost* record = app_host_record(host_);
    record->invoke_method(record->host_data, channel, method, nullptr, onReply, this);
}

bool ProbeHarness::waitForReplies(size_t count, int timeoutMs) {
    // Microseconds: 500 ms gives 500000; widening first keeps the product from overflowing int.
    gint64 end = g_get_monotonic_time() + gint64{timeoutMs} * 1000;
    while (replies_.size() < count && g_get_monotonic_time() < end) {
        // Does not block, so the deadline is still checked when no event comes.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return replies_.size() >= count;
}

void ProbeHarness::runFor(int ms) {
    gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
    // Answers do not end this loop, so late or second ones get recorded too.
    while (g_get_monotonic_time() < end) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}
