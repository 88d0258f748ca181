/*
 * Builds multipart forms, reads their bodies through the GIO input stream and compares the bytes
 * and the announced length with fixed expectations. The first test pins the exact wire form; the
 * second rewrites the file on disk between building a body and reading it. Both read through
 * readAll, which collects the bytes and reports a stream error as its code.
 */
#include "toolkit/net/multipart.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "test_support/test_support.h"

using namespace velmarin;

namespace {

// Reads the whole body stream; the GIO error's code, or 0.
int readAll(net::RequestBody& body, std::string& out) {
    GInputStream* in = body.inputStream();
    char buffer[7];  // small reads cross every piece boundary
    while (true) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
            // The code is copied out first, because g_error_free releases the error that holds it.
            const int code = error->code;
            g_error_free(error);
            return code;
        }
        if (n == 0) return 0;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

TEST(MultipartForm, WritesThePartsInOrderWithTheAnnouncedLength) {
    test::TempDir dir;
    // The length of 10 is given because the content holds a NUL, where the plain constructor would
    // stop after "RIFF". The "\r\n--b" looks like the start of a boundary line and must pass
    // through as file data.
    test::writeFile(dir / "rec.wav", std::string("RIFF\0\r\n--b", 10));
    net::MultipartForm form("b0undary");
    form.file("audio", "rec.wav", "application/octet-stream", (dir / "rec.wav").string());
    form.field("session_id", "s-1");
    const int64_t length = form.length();
    net::RequestBody body = form.body();
    EXPECT_EQ(body.contentType(), "multipart/form-data; boundary=b0undary");
    std::string sent;
    ASSERT_EQ(readAll(body, sent), 0);
    EXPECT_EQ(sent, std::string("--b0undary\r\n"
                                "Content-Disposition: form-data; name=\"audio\"; "
                                "filename=\"rec.wav\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n"
                                "RIFF\0\r\n--b\r\n"
                                "--b0undary\r\n"
                                "Content-Disposition: form-data; name=\"session_id\"\r\n\r\n"
                                "s-1\r\n"
                                "--b0undary--\r\n",
                                216));
    // The form's length, the body's length and the bytes read must agree: 216 here, 12 of them the
    // file's 10 bytes and the line end after them.
    EXPECT_EQ(body.length(), length);
    EXPECT_EQ(static_cast<int64_t>(sent.size()), length);

    // Random boundaries differ.
    EXPECT_NE(net::MultipartForm().boundary(), net::MultipartForm().boundary());
    // Quotes and line breaks are escaped so that a name cannot end its header parameter early; the
    // backslash stays.
    EXPECT_EQ(net::quotedFormParameter("a\"b\r\nc\\d"), "\"a%22b%0D%0Ac\\d\"");
}

TEST(MultipartForm, AFileIsSentAtItsMeasuredLengthOrFailsTheBody) {
    test::TempDir dir;
    const auto path = (dir / "rec.wav").string();
    test::writeFile(path, "0123456789");
    net::MultipartForm grown("b");
    grown.file("audio", "rec.wav", "audio/wav", path);
    net::RequestBody grownBody = grown.body();
    test::writeFile(path, "0123456789ABCDEF");  // grew after it was measured
    std::string sent;
    ASSERT_EQ(readAll(grownBody, sent), 0);
    EXPECT_EQ(static_cast<int64_t>(sent.size()), grownBody.length());
    // The file has 16 bytes by now, but the closing boundary follows directly after the 10 that
    // were measured.
    EXPECT_NE(sent.find("0123456789\r\n--b--"), std::string::npos);

    // The file still holds 16 bytes when this body is made, then drops to 2, so the stream runs
    // dry before the announced length.
    net::MultipartForm shrunk("b");
    shrunk.file("audio", "rec.wav", "audio/wav", path);
    net::RequestBody shrunkBody = shrunk.body();
    test::writeFile(path, "01");
    std::string cut;
    EXPECT_EQ(readAll(shrunkBody, cut), G_IO_ERROR_PARTIAL_INPUT);

    try {
        net::MultipartForm().file("audio", "x", "audio/wav", (dir / "none").string());
        ADD_FAILURE() << "opened a missing file";
    } catch (const net::HttpError& e) {
        EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
    }
}
