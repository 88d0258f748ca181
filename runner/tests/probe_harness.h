#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

extern "C" {
#include "runner/app_host.h"
#include "runner/keyring_probe.h"
}

// One recorded answer of a method call.
struct Reply {
    VelmarinReplyKind kind;
    bool hasResult;
    std::string code;
    std::string message;
};

// A host in a hidden window with the keyring probe registered, and a way to
// call methods on it and wait for the answers on the main loop.
class ProbeHarness {
public:
    ProbeHarness();
    ~ProbeHarness();

    // Starts a call; its answer is appended to replies() when it arrives.
    void invoke(const char* channel, const char* method);
    // Runs the main loop until `count` answers arrived or `timeoutMs` passed.
    bool waitForReplies(size_t count, int timeoutMs);
    // Runs the main loop for `ms` milliseconds.
    void runFor(int ms);

    const std::vector<Reply>& replies() const { return replies_; }
    AppHost* host() { return host_; }

private:
    static void onReply(void* data, VelmarinReplyKind kind, GVariant* result, const char* code,
                        const char* message);
    GtkWidget* window_;
    AppHost* host_;
    std::vector<Reply> replies_;
};
