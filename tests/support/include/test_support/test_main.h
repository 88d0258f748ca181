// The one main of every test program (velmarin_test_main). Before anything
// else runs, the program gets a HOME and XDG folders of its own in a fresh
// temporary folder, removed when it ends, so that a test run by hand never
// writes into its user's data. Outside scripts/test-env, which names its
// private bus in VELMARIN_TEST_SESSION_BUS, the session bus is made
// unreachable, so that no Secret Service of the user's session is activated.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

namespace velmarin::test {

enum class ProgramStage {
    beforeToolkit,  // after the program's folders are made and gtest has its arguments
    afterToolkit,   // once the toolkit (GTK) is up, before the first test
    end,            // after the last test, before the toolkit goes
};

// A step of a program's own start or end, registered by an object at
// namespace scope in one of its test files; steps of a stage run in the
// order they were registered.
struct ProgramStep {
    ProgramStep(ProgramStage stage, std::function<void()> step);
};

// Starts the toolkit with the program's arguments; what it returns is kept
// until the program's end steps have run. test_support/gtk_test_program.h
// registers GTK's.
struct ProgramToolkit {
    using Start = std::function<std::shared_ptr<void>(int& argc, char**& argv)>;
    explicit ProgramToolkit(Start start);
};

// The program's own home folder (its HOME); gone when the program ends.
std::filesystem::path programHome();

}  // namespace velmarin::test
