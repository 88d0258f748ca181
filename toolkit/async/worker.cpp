/*
 * Carries a job from the caller to a pool thread and back to the default main context.
 * postToWorker queues a heap-allocated Job, runJob runs its `work` on one of at most four threads,
 * and finishOnLoop runs `done` on the loop and frees the job.
 */
#include "toolkit/async/worker.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>

namespace velmarin::async::detail {

namespace {

struct Job {
    std::function<void()> work;
    std::function<void()> done;
    GMainContext* context;
};

gboolean finishOnLoop(gpointer p) {
    Job* job = static_cast<Job*>(p);
    {
        // The inner scope makes the microtasks queued by `done` run before the job is deleted.
        DrainOnExit drain;
        job->done();
    }
    g_main_context_unref(job->context);
    delete job;
    return G_SOURCE_REMOVE;
}

void runJob(gpointer p, gpointer) {
    Job* job = static_cast<Job*>(p);
    job->work();
    // Must precede the attach: from then on the loop may run finishOnLoop and delete the job at
    // any moment.
    job->work = nullptr;
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, which would hold results back behind ordinary loop
    // events.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, finishOnLoop, job, nullptr);
    g_source_attach(source, job->context);
    g_source_unref(source);
}

GThreadPool* pool() {
    static GThreadPool* p = [] {
        GError* error = nullptr;
        GThreadPool* created = g_thread_pool_new(runJob, nullptr, 4, FALSE, &error);
        if (created == nullptr) {
            std::fprintf(stderr, "cannot start the worker pool: %s\n",
                         error ? error->message : "unknown error");
            std::abort();
        }
        return created;
    }();
    return p;
}

}  // namespace

void postToWorker(std::function<void()> work, std::function<void()> done) {
    auto* job =
        new Job{std::move(work), std::move(done), g_main_context_ref(g_main_context_default())};
    g_thread_pool_push(pool(), job, nullptr);
}

}  // namespace velmarin::async::detail
