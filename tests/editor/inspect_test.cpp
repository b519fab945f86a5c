// The back door (editor/inspect.h) repeats the declarations of the subsystems' headers that the
// tools, benchmarks and hosts read. Both are included here, so a declaration of the back door
// that returns another type than the subsystem's fails to compile; one with other parameters
// would name a function nobody defines, and the tool that calls it fails to link.
#include <gtest/gtest.h>

#include "editor/display/graphics.h"
#include "editor/display/renderer.h"
#include "editor/display/views.h"
#include "editor/document/bmp.h"
#include "editor/document/image.h"
#include "editor/document/planes.h"
#include "editor/editing/pen.h"
#include "editor/frame/modes.h"
#include "editor/frame/state.h"
#include "editor/input/input.h"
#include "editor/inspect.h"
#include "editor/palette/panel.h"
#include "editor/palette/resident.h"
#include "editor/restore/ems.h"
#include "editor/restore/mode.h"
#include "editor/restore/store.h"
#include "editor_session.h"

namespace {

// What the window and the page read through the back door: after start-up the program waits
// in edit mode with the document's planes from the first free paragraph on, one after another.
TEST(BackDoor, shows_where_the_program_put_its_planes_and_which_mode_it_is_in) {
    test_session::Session s;
    ASSERT_EQ(s.init_code, 0);
    const editor::PlaneSet& planes = editor::plane_set();
    EXPECT_EQ(planes.entry[0].seg, editor::first_free_paragraph());
    for (int i = 1; i < editor::kPlaneCount; ++i) {
        EXPECT_EQ(planes.entry[i].seg, planes.entry[i - 1].seg + editor::kPlaneBytes / 16) << i;
    }
    EXPECT_EQ(&editor::current_mode(), &editor::edit_mode);
}

} // namespace
