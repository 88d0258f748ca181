// Included by a test file of a GTK test program: the shared main starts GTK
// with the program's arguments before the first test.
#pragma once

#include <gtkmm/main.h>

#include "test_support/test_main.h"

namespace velmarin::test {

inline const ProgramToolkit gtkTestProgram([](int& argc, char**& argv) -> std::shared_ptr<void> {
    return std::make_shared<Gtk::Main>(argc, argv);
});

}  // namespace velmarin::test
