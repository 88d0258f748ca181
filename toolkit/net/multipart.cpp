/*
 * Builds a multipart/form-data body that reads its files while it is being sent. `field` and
 * `file` append to an ordered list of pieces, text in memory or an open file; `body` adds the
 * closing boundary and moves the list into a GInputStream subclass that reads the pieces in turn.
 * The total length is declared up front, so a file is measured when added and must still yield
 * that many bytes. After `body` the form is empty again and keeps its boundary.
 */
#include "toolkit/net/multipart.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace velmarin::net {

// Bytes held in memory, or an open file of a measured length.
struct MultipartForm::Pieces {
    // Has no destructor, so the vector may move pieces around as it grows; the single reference to
    // each file is dropped by ~Pieces.
    struct Piece {
        std::string bytes;
        GInputStream* file = nullptr;
        int64_t fileLength = 0;
        int64_t length() const { return file != nullptr ? fileLength : std::ssize(bytes); }
    };
    std::vector<Piece> list;
    std::size_t index = 0;  // reading position
    // Counted within `list[index]`, and back to 0 at each step to the next piece.
    int64_t offset = 0;

    Pieces() = default;
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;
    ~Pieces() {
        for (auto& p : list)
            if (p.file != nullptr) g_object_unref(p.file);
    }

    // Joins neighbouring text: two fields and then a file make three pieces, namely both fields
    // with the file's part header, the file, and the line break after it.
    void text(std::string bytes) {
        if (!list.empty() && list.back().file == nullptr) {
            list.back().bytes += bytes;
        } else {
            list.push_back({std::move(bytes), nullptr, 0});
        }
    }

    // Runs on the worker thread that GIO gives a stream without async reads
    // of its own; one read at a time.
    gssize read(char* buffer, gsize count, GCancellable* cancellable, GError** error) {
        // A call returns bytes of one piece at most. With pieces of 10, 100 and 2 bytes and a
        // count of 64, full file reads give 10, 64, 36, 2 and then 0 for the end.
        while (index < list.size()) {
            Piece& p = list[index];
            const int64_t left = p.length() - offset;
            if (left <= 0) {
                ++index;
                offset = 0;
                continue;
            }
            // The cap at `left` also holds for files: bytes appended after measuring are not sent.
            const gsize want =
                static_cast<gsize>(std::min<int64_t>(left, static_cast<int64_t>(count)));
            if (p.file == nullptr) {
                std::memcpy(buffer, p.bytes.data() + offset, want);
                offset += static_cast<int64_t>(want);
                return static_cast<gssize>(want);
            }
            const gssize got = g_input_stream_read(p.file, buffer, want, cancellable, error);
            if (got < 0) return -1;
            if (got == 0) {
                // Returning 0 would pass for the end of the body, short of the declared length.
                g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT,
                                    "the file ended before its measured length");
                return -1;
            }
            offset += got;
            return got;
        }
        return 0;
    }

    int64_t total() const {
        int64_t sum = 0;
        for (const auto& p : list)
            sum += p.length();
        return sum;
    }
};

}  // namespace velmarin::net

// The request body: the pieces one after the other.
extern "C" {
typedef struct {
    GInputStream parent_instance;
    velmarin::net::MultipartForm::Pieces* pieces;
} VelmarinPartsStream;
typedef struct {
    GInputStreamClass parent_class;
} VelmarinPartsStreamClass;
}

G_DEFINE_TYPE(VelmarinPartsStream, velmarin_parts_stream, G_TYPE_INPUT_STREAM)

namespace {

VelmarinPartsStream* partsStream(GInputStream* s) {
    return reinterpret_cast<VelmarinPartsStream*>(s);
}

gssize partsRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                 GError** error) {
    return partsStream(stream)->pieces->read(static_cast<char*>(buffer), count, cancellable, error);
}

gboolean partsClose(GInputStream* stream, GCancellable* cancellable, GError** error) {
    for (auto& p : partsStream(stream)->pieces->list) {
        if (p.file != nullptr && !g_input_stream_close(p.file, cancellable, error)) return FALSE;
    }
    return TRUE;
}

void partsFinalize(GObject* object) {
    // Freed here and not earlier, because GInputStream closes an unclosed stream on dispose, and
    // `partsClose` still walks the pieces then.
    delete reinterpret_cast<VelmarinPartsStream*>(object)->pieces;
    G_OBJECT_CLASS(velmarin_parts_stream_parent_class)->finalize(object);
}

}  // namespace

static void velmarin_parts_stream_class_init(VelmarinPartsStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = partsFinalize;
    G_INPUT_STREAM_CLASS(klass)->read_fn = partsRead;
    G_INPUT_STREAM_CLASS(klass)->close_fn = partsClose;
}

static void velmarin_parts_stream_init(VelmarinPartsStream* self) {
    self->pieces = nullptr;
}

namespace velmarin::net {

// Escapes what would end the quoted string or the header line: a"b.txt becomes "a%22b.txt" with
// its quotes. Other bytes, '%' included, pass unchanged.
std::string quotedFormParameter(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

namespace {

std::string randomBoundary() {
    gchar* uuid = g_uuid_string_random();
    std::string boundary = std::string("velmarin-") + uuid;
    g_free(uuid);
    return boundary;
}

}  // namespace

MultipartForm::MultipartForm() : MultipartForm(randomBoundary()) {}

MultipartForm::MultipartForm(std::string boundary)
    : boundary_(std::move(boundary)), pieces_(std::make_unique<Pieces>()) {}

// Defaulted here, where Pieces is complete. A moved-from form has no Pieces and must be assigned
// to before further use.
MultipartForm::~MultipartForm() = default;
MultipartForm::MultipartForm(MultipartForm&&) noexcept = default;
MultipartForm& MultipartForm::operator=(MultipartForm&&) noexcept = default;

MultipartForm& MultipartForm::field(std::string_view name, std::string_view value) {
    std::string head = "--" + boundary_ +
                       "\r\nContent-Disposition: form-data; name=" + quotedFormParameter(name) +
                       "\r\n\r\n";
    head += value;
    head += "\r\n";
    pieces_->text(std::move(head));
    return *this;
}

MultipartForm& MultipartForm::file(std::string_view name, std::string_view fileName,
                                   std::string_view contentType, const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    GFileInputStream* in = g_file_read(file, nullptr, &error);
    g_object_unref(file);
    GFileInfo* info = nullptr;
    if (in != nullptr) {
        // Asks the open stream, not the path, so the size belongs to the very file that will be
        // read.
        info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, &error);
        if (info == nullptr) g_object_unref(in);
    }
    // Reached when opening or measuring failed; no piece has been added yet, so the form is as it
    // was.
    if (info == nullptr) {
        HttpError failure("cannot read " + path + ": " + error->message, error->domain,
                          error->code);
        g_error_free(error);
        throw failure;
    }
    const int64_t size = g_file_info_get_size(info);
    g_object_unref(info);

    pieces_->text("--" + boundary_ + "\r\nContent-Disposition: form-data; name=" +
                  quotedFormParameter(name) + "; filename=" + quotedFormParameter(fileName) +
                  "\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n");
    pieces_->list.push_back({{}, G_INPUT_STREAM(in), size});
    pieces_->text("\r\n");
    return *this;
}

int64_t MultipartForm::length() const {
    return pieces_->total() + static_cast<int64_t>(boundary_.size()) + 6;  // "--" b "--\r\n"
}

RequestBody MultipartForm::body() {
    // Taken before the closing line is appended, or that line would count twice.
    const int64_t total = length();
    pieces_->text("--" + boundary_ + "--\r\n");
    auto* stream =
        static_cast<VelmarinPartsStream*>(g_object_new(velmarin_parts_stream_get_type(), nullptr));
    // The stream now owns the pieces; the read and close functions use them unchecked, so they
    // must be set before the stream is handed on.
    stream->pieces = pieces_.release();
    pieces_ = std::make_unique<Pieces>();
    GInputStream* in = G_INPUT_STREAM(stream);
    RequestBody b = RequestBody::stream("multipart/form-data; boundary=" + boundary_, in, total);
    g_object_unref(in);
    return b;
}

}  // namespace velmarin::net
