/*
 * Trims a typed name and creates a member with it, one call at a time for each MemberCreator. add
 * answers at once with `skipped` when it can't start; otherwise it raises the shared busy flag and
 * hands it to run. That coroutine turns the answer or an exception into a MemberAdded and lowers
 * the flag.
 */
#include "app/features/members/add_person_model.h"

#include <glib.h>

#include "app/providers/clients_providers.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::members {

namespace {

const log::Logger kLog("velmarin.members");

// Everything comes in by value: the coroutine holds its own share of the api and the flag, so it
// can finish after the MemberCreator is gone.
async::Future<MemberAdded> run(std::shared_ptr<data::ClientsApi> api, std::string name,
                               data::CreateMemberOptions options, std::shared_ptr<bool> busy) {
    MemberAdded out;
    try {
        auto creating = api->createMember(std::move(name), options);
        out.id = co_await creating;
        out.kind = MemberAdded::Kind::added;
    } catch (...) {
        kLog.warning("person not added: " + async::errorText(std::current_exception()));
        out.kind = MemberAdded::Kind::failed;
    }
    *busy = false;
    // The flag is already down here, so whoever waits for the result finds busy() false.
    co_return out;
}

}  // namespace

std::string trimmedName(std::string_view text) {
    // Unicode white space too: a name of only no-break spaces is empty.
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    // The g_utf8 steps below need valid UTF-8; other text comes back empty, which add skips.
    if (!g_utf8_validate(begin, static_cast<gssize>(text.size()), nullptr)) return {};
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin)))
        begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !g_unichar_isspace(g_utf8_get_char(last))) break;
        end = last;
    }
    return std::string(begin, end);
}

MemberCreator::MemberCreator(std::shared_ptr<state::ProviderContainer> providers)
    : providers_(providers) {}

async::Future<MemberAdded> MemberCreator::add(std::string name, data::CreateMemberOptions options) {
    auto providers = providers_.lock();
    if (*busy_ || !providers || name.empty())
        return async::Future<MemberAdded>::ready(MemberAdded{});
    auto api = providers->read(providers::clientsApiProvider);
    if (!api) return async::Future<MemberAdded>::ready(MemberAdded{});
    *busy_ = true;
    return run(std::move(api), std::move(name), options, busy_);
}

}  // namespace velmarin::members
