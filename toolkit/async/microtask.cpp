#include "toolkit/async/microtask.h"

#include <glib.h>

#include <deque>

#include "toolkit/log/logger.h"

namespace velmarin::async {

namespace {

struct Queue {
    std::deque<Task> tasks;
    guint sourceId = 0;
};

// Never destroyed: futures completed by static objects at exit still queue
// their continuations, which must not land in a destroyed queue.
Queue& queue() {
    static Queue* q = new Queue;
    return *q;
}

gboolean drainSource(gpointer) {
    queue().sourceId = 0;
    drainMicrotasks();
    return G_SOURCE_REMOVE;
}

}  // namespace

void scheduleMicrotask(Task task) {
    Queue& q = queue();
    q.tasks.push_back(std::move(task));
    if (q.sourceId == 0) {
        q.sourceId = g_idle_add_full(G_PRIORITY_HIGH, drainSource, nullptr, nullptr);
    }
}

void drainMicrotasks() {
    Queue& q = queue();
    // Re-entrant by design: a microtask that spins a nested loop keeps the
    // queue moving in FIFO order.
    while (!q.tasks.empty()) {
        Task task = std::move(q.tasks.front());
        q.tasks.pop_front();
        try {
            task();
        } catch (...) {
            std::string text = log::describeException(std::current_exception());
            log::Logger("velmarin.async").warning("unhandled error in a microtask: " + text, text);
        }
    }
}

bool hasPendingMicrotasks() {
    return !queue().tasks.empty();
}

void runUntilIdle() {
    GMainContext* ctx = g_main_context_default();
    for (;;) {
        drainMicrotasks();
        if (!g_main_context_iteration(ctx, FALSE) && !hasPendingMicrotasks()) break;
    }
}

void runUntil(const std::function<bool()>& done) {
    GMainContext* ctx = g_main_context_default();
    drainMicrotasks();
    while (!done()) {
        g_main_context_iteration(ctx, TRUE);
        drainMicrotasks();
    }
}

}  // namespace velmarin::async
