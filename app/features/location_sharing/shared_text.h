// Text another application shares: a geo URI, a link of an outside map
// service, a short link of one, or nothing of the kind.
#pragma once

#include <string_view>
#include <variant>

#include "app/models/shared_place.h"

namespace velmarin::sharing {

struct SharedTextPlace {
    models::SharedPlace place;
    friend bool operator==(const SharedTextPlace&, const SharedTextPlace&) = default;
};
// A short link cannot be read without following it.
struct SharedTextShortLink {
    friend bool operator==(const SharedTextShortLink&, const SharedTextShortLink&) = default;
};
struct SharedTextUnrelated {
    friend bool operator==(const SharedTextUnrelated&, const SharedTextUnrelated&) = default;
};

struct SharedText {
    std::variant<SharedTextPlace, SharedTextShortLink, SharedTextUnrelated> kind;

    // A "geo:" URI anywhere wins; else the first web link decides. Never
    // fails: a value that does not decode counts as absent.
    static SharedText parse(std::string_view text);

    friend bool operator==(const SharedText&, const SharedText&) = default;
};

}  // namespace velmarin::sharing
