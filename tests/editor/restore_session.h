// The ground of the restore buffer's tests: a fresh program with its document planes placed
// and the status line where start-up leaves them, and the mapping calls a healthy 4.0 driver
// sees for each step.
#pragma once

#include <cstdint>

#include "editor/document/planes.h"
#include "editor/frame/startup.h"
#include "editor/text/text.h"
#include "editor_session.h"

namespace test_session {

// The set-up of a fresh handle maps and unmaps the directory; a take maps the directory, the
// 18 data pages, and unmaps the directory.
constexpr uint32_t kInitMaps = 2;
constexpr uint32_t kTakeMaps = 20;

class FreshRestoreProgram : public FreshProgram {
  public:
    void boot(pc98::MachineConfig config = {}) {
        FreshProgram::boot(config);
        editor::assign_planes(editor::first_free_paragraph());
        editor::hide_function_row(); // as start-up does: the status line is row 24 of the console
    }
};

} // namespace test_session
