#pragma once

// Dialog layouts as data: each control with its id, kind, text or list items,
// style and rectangle in dialog units. DialogWindow builds Qt widgets from it.

#include <string_view>
#include <vector>

namespace posmaint::ui {

enum class ControlKind {
    PushButton,
    RadioButton,
    CheckBox,
    ComboBox,
    Label,
    GroupBox,
    EtchedFrame,
    Edit,
    StatusPane,
    TabControl,
    ProgressBar,
    Icon,
};

enum Style : unsigned {
    NoStyle = 0,
    DefaultButton = 1u << 0, // the window's default push button
    GroupStart = 1u << 2,    // first radio button of its group
    Editable = 1u << 3,      // combo box that takes typed text
    ReadOnly = 1u << 4,
    MultiLine = 1u << 5,
    UpperCase = 1u << 6,
    VScrollBar = 1u << 7,
    Centered = 1u << 8,   // text centred (labels, status panes)
    WantReturn = 1u << 9, // Enter inserts a line break
};

// x, y, width, height in dialog units of the layout's font.
struct DuRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Controls without an id of their own (labels, frames) use kNoId; they are
// still built and given an object name when one is set.
inline constexpr int kNoId = -1;

struct ControlSpec {
    int id = kNoId;
    ControlKind kind = ControlKind::Label;
    std::string_view text;
    std::vector<std::string_view> items;
    DuRect rect;
    unsigned style = NoStyle;
    std::string_view name; // object name for tests and tools
};

struct DialogLayout {
    int id = 0;
    std::string_view caption;
    int width = 0;
    int height = 0;
    std::string_view fontFace;
    int pointSize = 9;
    std::vector<ControlSpec> controls;
};

} // namespace posmaint::ui
