// The terminal of one shell session screen: one handle of the terminal
// library, its latest state, cell snapshots for painting, and a change
// notification after every call that can change what is shown.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/ffi/term_library.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/state/change_notifier.h"

namespace velmarin::shells {

// TermStateC.modes.
namespace TermModeBits {
inline constexpr uint32_t appCursor = 0x01;
inline constexpr uint32_t appKeypad = 0x02;
inline constexpr uint32_t bracketedPaste = 0x04;
inline constexpr uint32_t altScreen = 0x08;
inline constexpr uint32_t mouse = 0x10;
inline constexpr uint32_t sgrMouse = 0x20;
inline constexpr uint32_t focus = 0x40;
inline constexpr uint32_t cursorShown = 0x80;
}  // namespace TermModeBits

// The fields of TermStateC the application uses.
struct TerminalState {
    uint16_t cols = 0;
    uint16_t rows = 0;
    int32_t cursorRow = -1;      // -1: scrolled out of view
    uint8_t cursorShape = 0;     // 0 block, 1 underline, 2 beam, 3 hollow block, 4 hidden
    uint32_t modes = 0;          // TermModeBits
    uint32_t displayOffset = 0;  // lines scrolled back; 0 at the bottom
    uint32_t background = 0;     // 0xFFRRGGBB
    friend bool operator==(const TerminalState&, const TerminalState&) = default;
};

class TerminalModel : public state::ChangeNotifier {
public:
    virtual const TerminalState& state() const = 0;
    virtual void feed(crypto::ByteSpan bytes) = 0;
    virtual void reset(uint16_t cols, uint16_t rows) = 0;
    virtual void resize(uint16_t cols, uint16_t rows) = 0;
    // Positive shows older lines.
    virtual void scroll(int32_t lines) = 0;
    virtual void scrollToBottom() = 0;
    // What the terminal owes the host; may be empty. Notifies nobody.
    virtual ffi::Bytes takeReplies() = 0;
    // cols x rows x 4 words (TermCell); valid until the next call.
    virtual std::span<const uint32_t> cells() = 0;
    virtual std::string cellText(uint16_t row, uint16_t col) = 0;
};

class FfiTerminalModel final : public TerminalModel {
public:
    // 80 x 24, 10000 lines of scrollback. A null handle throws
    // std::invalid_argument "size out of range: 80×24".
    explicit FfiTerminalModel(std::shared_ptr<const ffi::TermLibrary> library);
    ~FfiTerminalModel() override;

    const TerminalState& state() const override { return state_; }
    void feed(crypto::ByteSpan bytes) override;
    void reset(uint16_t cols, uint16_t rows) override;
    void resize(uint16_t cols, uint16_t rows) override;
    void scroll(int32_t lines) override;
    void scrollToBottom() override;
    ffi::Bytes takeReplies() override;
    std::span<const uint32_t> cells() override;
    std::string cellText(uint16_t row, uint16_t col) override;
    // Frees the handle once; later calls only dispose the notifier.
    void dispose() override;

    // Words the snapshot buffer holds (it only grows).
    std::size_t snapshotCapacity() const { return capacity_; }

private:
    void changed();

    std::shared_ptr<const ffi::TermLibrary> library_;
    VelmarinTerm* term_ = nullptr;
    std::unique_ptr<TermStateC> raw_;
    std::unique_ptr<uint32_t[]> cells_;
    std::size_t capacity_ = 0;
    TerminalState state_;
    bool disposed_ = false;
};

}  // namespace velmarin::shells
