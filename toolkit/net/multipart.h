// A multipart/form-data request body (RFC 7578) sent as a stream of known
// length: the parts in the order added, a file's bytes read from disk in
// chunks while the request is written and never held in memory whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "toolkit/net/http_client.h"

namespace velmarin::net {

// A Content-Disposition parameter in double quotes, with `"`, CR and LF
// percent-encoded as form encoders do ("%22", "%0D", "%0A").
std::string quotedFormParameter(std::string_view value);

class MultipartForm {
public:
    // With a random boundary.
    MultipartForm();
    explicit MultipartForm(std::string boundary);
    ~MultipartForm();
    MultipartForm(MultipartForm&&) noexcept;
    MultipartForm& operator=(MultipartForm&&) noexcept;

    // A text field.
    MultipartForm& field(std::string_view name, std::string_view value);
    // A file part. The file is opened and measured here: one that cannot be
    // read throws HttpError (with the GIO error's domain and code) before
    // anything is sent. A file that ends early while it is sent fails the
    // request; bytes beyond its measured length are not sent.
    MultipartForm& file(std::string_view name, std::string_view fileName,
                        std::string_view contentType, const std::string& path);

    const std::string& boundary() const { return boundary_; }
    // The whole body, closing boundary included.
    int64_t length() const;
    // "multipart/form-data; boundary=<boundary>" over a stream of `length()`
    // bytes. The form is used up.
    RequestBody body();

    struct Pieces;

private:
    std::string boundary_;
    std::unique_ptr<Pieces> pieces_;
};

}  // namespace velmarin::net
