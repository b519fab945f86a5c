#include "editor/frame/records.h"

namespace editor {

namespace {

const ProgramRecord* const kFrame[] = {&kMainLoopRecord};
const ProgramRecord* const kDocument[] = {&kPlaneSetRecord, &kImageFileRecord, &kReplacementRecord,
                                          &kBmpExportRecord};
const ProgramRecord* const kDisplay[] = {&kGraphicsRecord, &kRendererRecord, &kViewsRecord};
const ProgramRecord* const kText[] = {&kCursorTemplateRecord, &kStatusLineRecord,
                                      &kPromptResultRecord};
const ProgramRecord* const kEditing[] = {&kPenRecord, &kPanelsRecord};
const ProgramRecord* const kPalette[] = {&kResidentRecord, &kPalettePanelRecord};
const ProgramRecord* const kRestore[] = {&kRestoreRecord, &kRestoreModeRecord};

template <uint16_t N>
constexpr RecordGroup group(const char* subsystem, const ProgramRecord* const (&records)[N]) {
    return {subsystem, records, N};
}

} // namespace

const RecordGroup kRecordGroups[kRecordGroupCount] = {
    group("frame", kFrame),     group("document", kDocument), group("display", kDisplay),
    group("text", kText),       group("editing", kEditing),   group("palette", kPalette),
    group("restore", kRestore),
};

} // namespace editor
