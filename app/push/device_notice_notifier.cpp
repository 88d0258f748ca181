/*
 * Announces device events as desktop notices and remembers each event's key, so a repeated event
 * is not drawn again. The on... methods fill a DeviceNotice and pass it to announce; withdraw and
 * reconcile take notices back. All of them run as jobs on one chain and share map_, which holds a
 * list of keys per kind, oldest first, with true for announced and false for withdrawn. Every job
 * calls load first, which merges the keyring's copy into map_ once it can be read, and save writes
 * the whole map back.
 */
#include "app/push/device_notice_notifier.h"

#include <algorithm>
#include <chrono>

#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.notifications");

// Returns end() for an unknown key. A found key may carry either flag, so callers that care about
// withdrawn notices must look at the value.
NoticeKeys::iterator findKey(NoticeKeys& keys, const std::string& key) {
    return std::find_if(keys.begin(), keys.end(), [&](const auto& e) { return e.first == key; });
}

// What this run learnt before the keyring could be read goes over what the
// keyring held: it is the newer knowledge.
DeviceNoticeMap merged(DeviceNoticeMap stored, const DeviceNoticeMap& learnt) {
    // A key known to both sides keeps its stored position and takes the learnt flag; a new key
    // goes to the end. Stored a:true with learnt a:false and b:true gives a:false, b:true.
    for (DeviceNoticeKind kind : kDeviceNoticeKinds) {
        NoticeKeys& keys = stored.of(kind);
        for (const auto& [key, flag] : learnt.of(kind)) {
            auto it = findKey(keys, key);
            if (it != keys.end()) {
                it->second = flag;
            } else {
                keys.emplace_back(key, flag);
            }
        }
    }
    return stored;
}

}  // namespace

DeviceNoticeNotifier::DeviceNoticeNotifier(std::shared_ptr<NotificationRenderer> renderer,
                                           PrefsReader prefs,
                                           std::shared_ptr<keyring::KeyValueStore> store)
    : renderer_(std::move(renderer)), prefs_(std::move(prefs)), store_(std::move(store)) {}

std::string DeviceNoticeNotifier::shellPushEventKey(async::WallTime now) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    // Rounds down for times before the epoch too: second 61 is in period 2, second -1 in period
    // -1. Plain division would put -1 into period 0 together with second 1.
    const auto period = seconds >= 0 ? seconds / 30 : (seconds - 29) / 30;
    return "push:" + std::to_string(period);
}

async::Future<void> DeviceNoticeNotifier::onResetScheduled(std::string address,
                                                           std::string requestId,
                                                           DateTime scheduledFor) {
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::resetScheduled;
    // The address is copied into the subject before the next line moves it away; the other way
    // round the subject would be built from a moved-from string.
    notice.subject = address;
    notice.address = std::move(address);
    notice.at = scheduledFor;
    notice.requestId = std::move(requestId);
    return announce(std::move(notice), std::string(kLegacyResetKey));
}

async::Future<void> DeviceNoticeNotifier::onSiblingEnrolled(std::string address,
                                                            std::string deviceLabel, DateTime at,
                                                            std::string enrolledEnrollmentId,
                                                            std::string ownEnrollmentId) {
    // This device's own enrolment also arrives as an event and needs no notice.
    if (enrolledEnrollmentId == ownEnrollmentId) return async::Future<void>::ready();
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::deviceJoined;
    notice.address = std::move(address);
    notice.subject = std::move(deviceLabel);
    notice.at = at;
    notice.enrolledEnrollmentId = std::move(enrolledEnrollmentId);
    return announce(std::move(notice), std::nullopt);
}

async::Future<void> DeviceNoticeNotifier::onShellHostLinked(std::string address,
                                                            std::string machineName, DateTime at,
                                                            std::string machineId) {
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::shellHostLinked;
    notice.address = std::move(address);
    notice.subject = std::move(machineName);
    notice.at = at;
    notice.machineKey = std::move(machineId);
    return announce(std::move(notice), std::nullopt);
}

async::Future<void> DeviceNoticeNotifier::onShellAttention(std::string address,
                                                           std::string eventKey, DateTime at,
                                                           std::string host,
                                                           std::optional<std::string> profileLabel,
                                                           std::optional<std::string> state) {
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::shellAttention;
    notice.address = std::move(address);
    // Must be built before host and state are moved below. Host "nas", no state and event "push:2"
    // give "nas||push:2"; a change of state gives a new key and thus a new notice.
    notice.machineKey = host + "|" + state.value_or("") + "|" + eventKey;
    notice.subject = std::move(host);
    notice.at = at;
    notice.state = std::move(state);
    notice.profileLabel = std::move(profileLabel);
    return announce(std::move(notice), std::nullopt);
}

async::Future<void> DeviceNoticeNotifier::onJoinRequested(std::string address,
                                                          std::string deviceLabel,
                                                          DateTime createdAt, std::string requestId,
                                                          std::optional<std::string> state) {
    DeviceNotice notice;
    notice.kind = DeviceNoticeKind::joinRequested;
    notice.address = std::move(address);
    notice.subject = std::move(deviceLabel);
    notice.at = createdAt;
    notice.requestId = std::move(requestId);
    notice.state = std::move(state);
    return announce(std::move(notice), std::string(kLegacyJoinKey));
}

// The job holds a shared pointer to the notifier and its own copies of the arguments, since it may
// start after the caller has returned.
async::Future<void> DeviceNoticeNotifier::announce(DeviceNotice notice,
                                                   std::optional<std::string> legacyKey) {
    auto self = shared_from_this();
    return chain_.run([self, notice, legacyKey] { return announceJob(self, notice, legacyKey); });
}

async::Future<void> DeviceNoticeNotifier::withdraw(DeviceNoticeKind kind, std::string key) {
    auto self = shared_from_this();
    return chain_.run([self, kind, key] { return withdrawJob(self, kind, key); });
}

async::Future<void> DeviceNoticeNotifier::reconcile(DeviceNoticeKind kind,
                                                    std::set<std::string> liveKeys) {
    auto self = shared_from_this();
    return chain_.run([self, kind, liveKeys] { return reconcileJob(self, kind, liveKeys); });
}

// Covers the deviceJoined kind. The empty set of live keys makes each of its announced notices
// stale and also withdraws the legacy one.
async::Future<void> DeviceNoticeNotifier::withdrawAll() {
    return reconcile(DeviceNoticeKind::deviceJoined, {});
}

// Drops the oldest entries from the front. A dropped key is forgotten, so the same event would be
// announced again if it came back.
void DeviceNoticeNotifier::trim(NoticeKeys& keys) {
    if (keys.size() > kKeysPerKind)
        keys.erase(keys.begin(), keys.end() - static_cast<std::ptrdiff_t>(kKeysPerKind));
}

async::Future<void> DeviceNoticeNotifier::load() {
    if (read_) co_return;
    auto self = shared_from_this();
    std::optional<std::string> text;
    try {
        async::Future<std::optional<std::string>> reading = store_->read(kStoreKey);
        text = co_await reading;
    } catch (...) {
        // Go on with what this run knows; the next job reads again.
        co_return;
    }
    // An absent entry counts as an empty map and still completes the load. Merging can push a list
    // over its limit, hence the trim afterwards.
    map_ = merged(text ? decodeDeviceNotices(*text) : DeviceNoticeMap{}, map_);
    for (auto& keys : map_.kinds)
        trim(keys);
    read_ = true;
}

async::Future<void> DeviceNoticeNotifier::save() {
    // Writing before a read succeeded would replace every stored key.
    if (!read_) co_return;
    auto self = shared_from_this();
    try {
        // A failed write is ignored because map_ stays correct in memory, and the next save writes
        // all of it again.
        async::Future<void> writing = store_->write(kStoreKey, encodeDeviceNotices(map_));
        co_await writing;
    } catch (...) {
    }
}

// Failures are logged and not passed on, so that withdrawJob and reconcileJob carry on with their
// remaining keys and still save.
async::Future<void> DeviceNoticeNotifier::withdrawShown(DeviceNoticeKind kind, std::string key) {
    auto self = shared_from_this();
    try {
        async::Future<void> withdrawing = renderer_->withdrawDeviceNotice(kind, std::move(key));
        co_await withdrawing;
    } catch (...) {
        kLog.warning("device notice not withdrawn (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

// Records the key before drawing. A notice that fails to draw, or that comes while notifications
// are disabled, is therefore not shown later when the same event repeats.
async::Future<void> DeviceNoticeNotifier::announceJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                                      DeviceNotice notice,
                                                      std::optional<std::string> legacyKey) {
    const std::string key = notice.key();
    async::Future<void> loading = self->load();
    co_await loading;
    // The flag does not matter here: a key already withdrawn also stays silent.
    if (findKey(self->map_.of(notice.kind), key) != self->map_.of(notice.kind).end()) co_return;
    if (legacyKey) {
        std::optional<std::string> legacy;
        try {
            async::Future<std::optional<std::string>> reading = self->store_->read(*legacyKey);
            legacy = co_await reading;
        } catch (...) {
            legacy.reset();
        }
        // The legacy entry holds a single key. A match means the event was announced before, while
        // a failed read counts as no match, so the notice is shown rather than lost.
        if (legacy == key) co_return;
    }
    NoticeKeys& keys = self->map_.of(notice.kind);
    keys.emplace_back(key, true);
    trim(keys);
    async::Future<void> saving = self->save();
    co_await saving;
    try {
        async::Future<NotificationPrefs> reading = self->prefs_();
        const NotificationPrefs prefs = co_await reading;
        if (!prefs.enabled) co_return;
        async::Future<void> drawing = self->renderer_->showDeviceNotice(notice, prefs);
        co_await drawing;
    } catch (...) {
        kLog.warning("device notice not drawn (" +
                     log::exceptionTypeName(std::current_exception()) + ")");
    }
}

// Leaves a false entry even for a key that was never announced, so an announcement arriving after
// its withdrawal is dropped by announceJob.
async::Future<void> DeviceNoticeNotifier::withdrawJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                                      DeviceNoticeKind kind, std::string key) {
    async::Future<void> loading = self->load();
    co_await loading;
    NoticeKeys& keys = self->map_.of(kind);
    std::optional<bool> flag;
    if (auto it = findKey(keys, key); it != keys.end()) {
        flag = it->second;
        keys.erase(it);
    }
    // Erasing and appending moves the key to the newest end, where trim removes it last.
    keys.emplace_back(key, false);
    trim(keys);
    async::Future<void> withdrawing = self->withdrawShown(kind, key);
    co_await withdrawing;
    // Skips the write when the key was already marked withdrawn, as only its position changed. For
    // an unknown key flag is empty, which does not equal false, so the new entry is saved.
    if (flag == false) co_return;
    async::Future<void> saving = self->save();
    co_await saving;
}

// Withdraws the announced notices whose keys are not in liveKeys. With a and b announced and only
// b live, a is marked false and withdrawn. Live keys that are not in the map are left alone;
// announcing them is up to the on... methods.
async::Future<void> DeviceNoticeNotifier::reconcileJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                                       DeviceNoticeKind kind,
                                                       std::set<std::string> liveKeys) {
    async::Future<void> loading = self->load();
    co_await loading;
    std::vector<std::string> stale;
    for (auto& [key, shown] : self->map_.of(kind)) {
        if (shown && !liveKeys.count(key)) {
            shown = false;
            // Keys are collected first and withdrawn in a second loop, so the list in map_ is not
            // being iterated while the coroutine is suspended.
            stale.push_back(key);
        }
    }
    for (const auto& key : stale) {
        async::Future<void> withdrawing = self->withdrawShown(kind, key);
        co_await withdrawing;
    }
    // A legacy notice cannot be matched to a key here, so it is withdrawn only when nothing of
    // this kind is live. This happens even if no key was stale.
    if (liveKeys.empty()) {
        try {
            async::Future<void> withdrawing = self->renderer_->withdrawLegacyDeviceNotice(kind);
            co_await withdrawing;
        } catch (...) {
            kLog.warning("legacy device notice not withdrawn (" +
                         log::exceptionTypeName(std::current_exception()) + ")");
        }
    }
    if (stale.empty()) co_return;
    async::Future<void> saving = self->save();
    co_await saving;
}

}  // namespace velmarin::push
