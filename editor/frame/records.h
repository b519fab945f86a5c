// The program's records: every global of the program, which on the machine lies in its data
// segment, declared here once, in one group per subsystem. Each record is declared beside the
// reset that gives it its start value (frame/state.h), so that a new record gets both lines in
// one commit. What keeps the machine's state beside the program's (a host that rewinds) reads
// them here and nowhere else; a test of the editor holds this list against the program's own
// symbols, so a record left out of it fails the test command instead of going unrewound.
#pragma once

#include <cstdint>

namespace editor {

// One record as its bytes. The bytes hold addresses of the program's own code and constants
// (the current mode's handlers): they mean something only in the process that has them.
struct ProgramRecord {
    const char* name; // the variable's name in its subsystem
    void* bytes;
    uint16_t size;
};

// A subsystem's records.
struct RecordGroup {
    const char* subsystem;
    const ProgramRecord* const* records;
    uint16_t count;
};

// The groups in the order of reset_program_state.
constexpr uint16_t kRecordGroupCount = 7;
extern const RecordGroup kRecordGroups[kRecordGroupCount];

// frame
extern const ProgramRecord kMainLoopRecord;
// document
extern const ProgramRecord kPlaneSetRecord;
extern const ProgramRecord kImageFileRecord;
extern const ProgramRecord kReplacementRecord;
extern const ProgramRecord kBmpExportRecord;
// display
extern const ProgramRecord kGraphicsRecord;
extern const ProgramRecord kRendererRecord;
extern const ProgramRecord kViewsRecord;
// text
extern const ProgramRecord kCursorTemplateRecord;
extern const ProgramRecord kStatusLineRecord;
extern const ProgramRecord kPromptResultRecord;
// editing
extern const ProgramRecord kPenRecord;
extern const ProgramRecord kPanelsRecord;
// palette
extern const ProgramRecord kResidentRecord;
extern const ProgramRecord kPalettePanelRecord;
// restore
extern const ProgramRecord kRestoreRecord;
extern const ProgramRecord kRestoreModeRecord;

} // namespace editor
