// The live-sharing readers of outside bytes: live-share blocks from other
// senders folded into received shares, their positions fed to a sender's
// machine, what the live map draws and lists of them, and rows of the live
// share table.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/location_sharing/live/live_map_screen.h"
#include "app/features/location_sharing/live/live_share_list.h"
#include "app/features/location_sharing/live/live_share_record.h"
#include "app/features/location_sharing/live/received_shares.h"
#include "app/features/location_sharing/live/sender_share.h"
#include "toolkit/json/value.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    auto parsed = jsonkit::parse(std::string(reinterpret_cast<const char*>(data), size));
    if (!parsed || !parsed->is_array()) return 0;
    const auto t0 = jsonkit::DateTime::fromUnixMicros(1'767'225'600'000'000);
    sharing::ReceivedShares received;
    auto own = std::make_shared<sharing::SenderShare>(models::PlacePrecision::precise, "own", t0);
    own->started();
    const l10n::AppLocalizations texts(l10n::Language::en);
    sharing::LiveCamera camera;
    int64_t step = 0;
    for (const auto& item : *parsed) {
        ++step;
        if (!item.is_object()) continue;
        if (const auto* row = jsonkit::find(item, "row"); row && row->is_object()) {
            data::ColumnMap columns;
            for (auto it = row->begin(); it != row->end(); ++it)
                columns[it.key()] = it.value();
            if (auto r = sharing::LiveShareRecord::fromRow(columns)) (void)r->toRow();
            continue;
        }
        const auto* block = jsonkit::find(item, "block");
        if (!block) continue;
        auto live = models::LiveShareBlock::tryParse(*block);
        if (!live) continue;
        const std::string sender = jsonkit::tolerantString(item, "sender").value_or("");
        const auto at = jsonkit::DateTime::fromUnixMicros(t0.unixMicros() + step * 7'000'000);
        received = received.apply(*live, sender, at);
        for (const auto& s : received.shares())
            (void)s.drawAt(at);
        if (live->lat() && live->lon() && live->sentAt()) {
            try {
                (void)own->onFix(
                    {*live->lat(), *live->lon(), live->accuracyM().value_or(0), *live->sentAt()});
            } catch (const std::invalid_argument&) {
            }
        }
        sharing::LiveShareViewState view;
        view.ownShare = own;
        view.received = received;
        (void)sharing::liveShareRows(view, at, texts);
        (void)sharing::liveShapes(view, at);
        (void)sharing::nextLiveChange(view, at);
        (void)camera.next(view, at, 768);
        received = received.prune(at);
    }
    return 0;
}
