/*
 * Turns locations into selected conversations and lists into rows for keyboard steps, without
 * touching GTK. The controller keeps a row source, runs it on the first request and holds the
 * result until a new source is set.
 */
#include "app/features/shell/desktop_pane_model.h"

#include <glib.h>

#include <algorithm>

#include "toolkit/router/location.h"

namespace velmarin::features {

std::optional<std::string> conversationIdOf(std::string_view path) {
    constexpr std::string_view prefix = "/c/";
    if (!path.starts_with(prefix)) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    // Cuts at the next slash before decoding, so an escaped slash stays part of the id:
    // "/c/a%2Fb/info" gives "a/b".
    rest = rest.substr(0, rest.find('/'));
    if (rest.empty()) return std::nullopt;
    // A broken escape or bytes that are not UTF-8 select nothing.
    std::optional<std::string> id = router::decodeComponent(rest);
    if (!id || id->empty() ||
        !g_utf8_validate(id->data(), static_cast<gssize>(id->size()), nullptr))
        return std::nullopt;
    return id;
}

bool isPaneLocation(std::string_view path) {
    // "/c/" passes here although conversationIdOf() selects nothing for it.
    return path == "/" || path.starts_with("/c/");
}

DesktopRows desktopListRows(providers::ConversationListView view,
                            const std::vector<models::Conversation>& conversations,
                            const conversations::ChatGroups& groups) {
    DesktopRows rows;
    if (view == providers::ConversationListView::conversations) {
        rows.reserve(conversations.size());
        for (const auto& c : conversations)
            rows.push_back({c.id});
        return rows;
    }
    // A group is one row holding the ids of its conversations in order, so a step moves by whole
    // groups.
    rows.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::vector<std::string> ids;
        for (const auto& c : groups[i].conversations)
            ids.push_back(c.id);
        rows.push_back(std::move(ids));
    }
    return rows;
}

void DesktopListController::setRowsFrom(std::function<DesktopRows()> source) {
    rowsFrom_ = std::move(source);
    rows_.reset();
}

const DesktopRows& DesktopListController::rows() {
    // Later calls reuse these rows until setRowsFrom() resets them.
    if (!rows_) rows_ = rowsFrom_();
    return *rows_;
}

std::optional<std::string> DesktopListController::adjacent(
    const std::optional<std::string>& current, int step) {
    const DesktopRows& all = rows();
    if (all.empty()) return std::nullopt;
    std::optional<std::size_t> found;
    if (current) {
        for (std::size_t i = 0; i < all.size() && !found; ++i)
            if (std::find(all[i].begin(), all[i].end(), *current) != all[i].end()) found = i;
    }
    // With no current id, or one in no row, the first row is opened whatever the step.
    if (!found) return all.front().empty() ? std::nullopt : std::optional(all.front().front());
    const long last = static_cast<long>(all.size()) - 1;
    // Signed arithmetic lets a step go below zero before the clamp: with three rows, row 0 and
    // step -1 give 0, row 2 and step 1 give 2.
    const long next = std::clamp(static_cast<long>(*found) + step, 0L, last);
    const auto& row = all[static_cast<std::size_t>(next)];
    if (row.empty()) return std::nullopt;
    return row.front();
}

}  // namespace velmarin::features
