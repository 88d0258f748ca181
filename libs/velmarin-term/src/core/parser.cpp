/*
 * Builds, at compile time, the table that gives an action and a next state for each pair of parser
 * state and input byte. Rows are filled from broad ranges to single bytes, and a later entry
 * replaces an earlier one, so the order of the calls is part of the table's meaning.
 * Parser::advance looks up each byte its shortcuts do not handle; on a change of state it leaves
 * the old state, acts, then enters the new one.
 */
#include "parser.h"

namespace velmarin::term {

namespace {

// Both ends of the range are included. Without a next state the entry keeps the parser where it
// is, and leave() and enter() do not run.
constexpr void set(TransitionTable& t, State s, int from, int to, Action a,
                   State next = State::kCount) {
    for (int b = from; b <= to; ++b) {
        t[static_cast<std::size_t>(s)][static_cast<std::size_t>(b)] = Transition{a, next};
    }
}

// C0 controls other than CAN, SUB and ESC, which act from every state.
constexpr void c0(TransitionTable& t, State s, Action a) {
    set(t, s, 0x00, 0x17, a);
    set(t, s, 0x19, 0x19, a);
    set(t, s, 0x1C, 0x1F, a);
}

constexpr TransitionTable build() {
    TransitionTable t{};
    using S = State;
    using A = Action;
    // These defaults come first so that the states below can replace them. c0() skips 0x18, 0x1A
    // and 0x1B, which keeps the exits set here intact.
    for (int s = 0; s < static_cast<int>(S::kCount); ++s) {
        const auto st = static_cast<S>(s);
        // Bytes above 0x7F outside the ground state and strings are ignored:
        // in a UTF-8 stream they are not C1 controls.
        set(t, st, 0x80, 0xFF, A::kIgnore);
        set(t, st, 0x7F, 0x7F, A::kIgnore);
        set(t, st, 0x18, 0x18, A::kExecute, S::kGround);
        set(t, st, 0x1A, 0x1A, A::kExecute, S::kGround);
        set(t, st, 0x1B, 0x1B, A::kNone, S::kEscape);
    }

    c0(t, S::kGround, A::kExecute);
    set(t, S::kGround, 0x20, 0x7E, A::kPrint);
    set(t, S::kGround, 0x80, 0xFF, A::kPrint);

    c0(t, S::kEscape, A::kExecute);
    set(t, S::kEscape, 0x20, 0x2F, A::kCollect, S::kEscapeIntermediate);
    set(t, S::kEscape, 0x30, 0x7E, A::kEscDispatch, S::kGround);
    set(t, S::kEscape, 'P', 'P', A::kNone, S::kDcsEntry);
    set(t, S::kEscape, 'X', 'X', A::kNone, S::kSosPmApcString);
    set(t, S::kEscape, '^', '_', A::kNone, S::kSosPmApcString);
    set(t, S::kEscape, '[', '[', A::kNone, S::kCsiEntry);
    set(t, S::kEscape, ']', ']', A::kNone, S::kOscString);

    c0(t, S::kEscapeIntermediate, A::kExecute);
    set(t, S::kEscapeIntermediate, 0x20, 0x2F, A::kCollect);
    set(t, S::kEscapeIntermediate, 0x30, 0x7E, A::kEscDispatch, S::kGround);

    // A prefix is accepted only as the first byte. In "ESC [ ? 25 h" the '?' is stored, '2' and
    // '5' build one parameter and 'h' dispatches. A control in between executes without ending the
    // sequence.
    c0(t, S::kCsiEntry, A::kExecute);
    set(t, S::kCsiEntry, 0x20, 0x2F, A::kCollect, S::kCsiIntermediate);
    set(t, S::kCsiEntry, 0x30, 0x3B, A::kParam, S::kCsiParam);
    set(t, S::kCsiEntry, 0x3C, 0x3F, A::kPrefix, S::kCsiParam);
    set(t, S::kCsiEntry, 0x40, 0x7E, A::kCsiDispatch, S::kGround);

    c0(t, S::kCsiParam, A::kExecute);
    set(t, S::kCsiParam, 0x20, 0x2F, A::kCollect, S::kCsiIntermediate);
    set(t, S::kCsiParam, 0x30, 0x3B, A::kParam);
    set(t, S::kCsiParam, 0x3C, 0x3F, A::kNone, S::kCsiIgnore);
    set(t, S::kCsiParam, 0x40, 0x7E, A::kCsiDispatch, S::kGround);

    c0(t, S::kCsiIntermediate, A::kExecute);
    set(t, S::kCsiIntermediate, 0x20, 0x2F, A::kCollect);
    set(t, S::kCsiIntermediate, 0x30, 0x3F, A::kNone, S::kCsiIgnore);
    set(t, S::kCsiIntermediate, 0x40, 0x7E, A::kCsiDispatch, S::kGround);

    // A malformed sequence is swallowed up to its final byte and not dispatched; going straight to
    // ground would print the rest as text.
    c0(t, S::kCsiIgnore, A::kExecute);
    set(t, S::kCsiIgnore, 0x20, 0x3F, A::kIgnore);
    set(t, S::kCsiIgnore, 0x40, 0x7E, A::kNone, S::kGround);

    // Device control strings are recognised and skipped: none is supported.
    c0(t, S::kDcsEntry, A::kIgnore);
    set(t, S::kDcsEntry, 0x20, 0x2F, A::kCollect, S::kDcsIntermediate);
    set(t, S::kDcsEntry, 0x30, 0x3B, A::kParam, S::kDcsParam);
    set(t, S::kDcsEntry, 0x3C, 0x3F, A::kPrefix, S::kDcsParam);
    set(t, S::kDcsEntry, 0x40, 0x7E, A::kNone, S::kDcsPassthrough);

    c0(t, S::kDcsParam, A::kIgnore);
    set(t, S::kDcsParam, 0x20, 0x2F, A::kCollect, S::kDcsIntermediate);
    set(t, S::kDcsParam, 0x30, 0x3B, A::kParam);
    set(t, S::kDcsParam, 0x3C, 0x3F, A::kNone, S::kDcsIgnore);
    set(t, S::kDcsParam, 0x40, 0x7E, A::kNone, S::kDcsPassthrough);

    c0(t, S::kDcsIntermediate, A::kIgnore);
    set(t, S::kDcsIntermediate, 0x20, 0x2F, A::kCollect);
    set(t, S::kDcsIntermediate, 0x30, 0x3F, A::kNone, S::kDcsIgnore);
    set(t, S::kDcsIntermediate, 0x40, 0x7E, A::kNone, S::kDcsPassthrough);

    // Even a final byte does not leave this state: only CAN, SUB and ESC do, through the defaults.
    c0(t, S::kDcsPassthrough, A::kIgnore);
    set(t, S::kDcsPassthrough, 0x20, 0x7E, A::kIgnore);

    c0(t, S::kDcsIgnore, A::kIgnore);
    set(t, S::kDcsIgnore, 0x20, 0x7E, A::kIgnore);

    // BEL must be set after c0(), which would otherwise leave it ignored. Bytes from 0x80 on are
    // kept so that UTF-8 text survives.
    c0(t, S::kOscString, A::kIgnore);
    set(t, S::kOscString, 0x07, 0x07, A::kNone, S::kGround);
    set(t, S::kOscString, 0x20, 0x7E, A::kOscPut);
    set(t, S::kOscString, 0x80, 0xFF, A::kOscPut);

    // Unlike in an OSC string, BEL does not end these.
    c0(t, S::kSosPmApcString, A::kIgnore);
    set(t, S::kSosPmApcString, 0x20, 0x7E, A::kIgnore);
    return t;
}

constexpr TransitionTable kTable = build();

}  // namespace

const TransitionTable& transitionTable() {
    return kTable;
}

}  // namespace velmarin::term
