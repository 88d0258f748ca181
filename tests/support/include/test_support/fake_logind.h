#pragma once

// logind for tests: on a connection of its own to the private system bus
// (scripts/test-env --system-bus, DBUS_SYSTEM_BUS_ADDRESS) it owns
// org.freedesktop.login1, answers GetSessionByPID with its one session and
// serves that session's LockedHint, which a test flips.

#include <gio/gio.h>

#include <chrono>
#include <string>

namespace velmarin::test {

class FakeLogind {
public:
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/_31";

    // `answers` false: owns the name but answers no method (a logind that
    // does not know the caller).
    explicit FakeLogind(bool answers = true);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    // True once the bus name is owned (waits up to `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Sets LockedHint and emits PropertiesChanged.
    void setLocked(bool locked);
    int sessionLookups() const { return lookups_; }

private:
    static void onMethod(GDBusConnection*, const char*, const char*, const char*,
                         const char* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* onProperty(GDBusConnection*, const char*, const char*, const char*,
                                const char* property, GError** error, gpointer self);

    bool answers_;
    bool locked_ = false;
    int lookups_ = 0;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    unsigned manager_ = 0, session_ = 0, owner_ = 0;
    bool owned_ = false, lost_ = false;
};

}  // namespace velmarin::test
