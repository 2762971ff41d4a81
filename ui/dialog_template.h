// The dialog templates of the window: every control of the main window and of
// the about box, with its number, kind, text, place and initial state, kept as
// tables that the window code reads to build itself.
//
// Positions and sizes are dialog units (see dialog_units.h), so the layout
// keeps its proportions with whatever font renders it. Template order is also
// the tab order and the stacking order. The control numbers are the ones the
// window's event adapter addresses (window_contract.h); they never change.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "ui/window_events.h"

namespace tolvarin::ui {

enum class ControlKind {
  kHoverButton,  // a self-drawn push button (hover_button.h)
  kPushButton,   // a push button drawn by the platform style
  kStaticText,
  kComboBox,
  kBitmap,  // a picture that takes the size of its image
  kIcon,    // an icon picture, likewise sized by its image
};

// Styles and initial states, one bit each.
namespace style {
inline constexpr std::uint32_t kVisible = 1u << 0;
inline constexpr std::uint32_t kDisabled = 1u << 1;
inline constexpr std::uint32_t kTabStop = 1u << 2;
inline constexpr std::uint32_t kDefaultButton = 1u << 4;  // Enter presses it
inline constexpr std::uint32_t kSunken = 1u << 5;          // a thin sunken frame
inline constexpr std::uint32_t kNoWordWrap = 1u << 6;      // one line, clipped at the right
inline constexpr std::uint32_t kCenterVertically = 1u << 7;
}  // namespace style

// Number of the controls that nothing addresses.
inline constexpr int kUnnumbered = -1;

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view text;  // UTF-8
  int x, y, width, height;  // dialog units
  std::uint32_t styles;

  constexpr bool Has(std::uint32_t bits) const { return (styles & bits) == bits; }
};

struct DialogSize {
  int width, height;  // dialog units
};

// The dialog font stands for a Traditional Chinese user-interface font at 9
// points; WenQuanYi Micro Hei (Debian's fonts-wqy-microhei) renders every text.
inline constexpr int kDialogFontPointSize = 9;
inline constexpr std::array<std::string_view, 4> kDialogFontFamilies{
    "WenQuanYi Micro Hei", "Noto Sans CJK TC", "AR PL UMing TW", "Droid Sans Fallback"};

// --- Main window: dialog template 102. Its caption is set at start-up. ---

inline constexpr DialogSize kUpdateDialogSize{292, 233};

namespace s = style;
// clang-format off
inline constexpr std::array<ControlTemplate, 15> kUpdateDialogTemplate{{
//  id                         kind                      text                                     x    y    w    h   styles
  {control::kDatabaseButton,   ControlKind::kHoverButton, "Database更新",                          20, 194, 108,  23, s::kVisible | s::kDisabled | s::kTabStop | s::kDefaultButton},
  {control::kExitButton,       ControlKind::kHoverButton, "離開",                                 146, 126, 129,  24, s::kVisible | s::kTabStop},
  {kUnnumbered,                ControlKind::kStaticText,  "Update Data Size :",                    20, 181,  59,  12, s::kVisible},
  {control::kVoiceDataButton,  ControlKind::kHoverButton, "語音資料更新",                          149, 193, 124,  23, s::kVisible | s::kDisabled | s::kTabStop},
  {control::kSizeLabel,        ControlKind::kStaticText,  "",                                      90, 180,  39,  12, s::kVisible},
  {kUnnumbered,                ControlKind::kStaticText,  "Bytes",                                136, 181,  20,  12, s::kVisible},
  {control::kStatusText,       ControlKind::kStaticText,  "Please choose COM and open COM port",   20, 157, 255,  18, s::kVisible | s::kNoWordWrap | s::kCenterVertically | s::kSunken},
  {control::kPortButton,       ControlKind::kHoverButton, "開啟Com Port",                          20, 126, 111,  23, s::kVisible | s::kTabStop},
  {control::kPortList,         ControlKind::kComboBox,    "",                                     116,  82,  58,  93, s::kDisabled | s::kTabStop},
  {control::kVoiceTestButton,  ControlKind::kHoverButton, "語音測試",                              160, 182, 121,  21, s::kDisabled | s::kTabStop},
  {control::kSerialLabel,      ControlKind::kStaticText,  "Serial Number :",                       35,  63, 122,   8, 0},
  {control::kDatabaseLabel,    ControlKind::kStaticText,  "Database版本：",                         20, 111, 121,   8, s::kVisible},
  {control::kFirmwareLabel,    ControlKind::kStaticText,  "Firmware版本：",                        159, 109, 102,   8, s::kVisible},
  {control::kHardwareLabel,    ControlKind::kStaticText,  "Hardware Version :",                    31,  84, 102,   8, 0},
  {control::kBanner,           ControlKind::kBitmap,      "",                                       0,   0,  15,  14, s::kVisible},
}};
// clang-format on

// --- About box: dialog template 100, drawn in the platform's own colours. ---

inline constexpr std::string_view kAboutCaption = "關於 Update";
inline constexpr DialogSize kAboutDialogSize{235, 55};
inline constexpr int kAboutOkButton = 1;

// clang-format off
inline constexpr std::array<ControlTemplate, 2> kAboutDialogTemplate{{
//  id              kind                      text     x    y   w   h   styles
  {kAboutOkButton,  ControlKind::kPushButton, "確定",  178,  7, 50, 14, s::kVisible | s::kDefaultButton | s::kTabStop},
  {kUnnumbered,     ControlKind::kIcon,       "",       16, 14, 20, 20, s::kVisible},
}};
// clang-format on

// The window's own system command that opens the about box, and the entry
// that carries it ("&A" makes A the access key).
inline constexpr std::uint32_t kAboutCommand = 0x0010;
inline constexpr std::string_view kAboutMenuText = "關於 Update(&A)...";

// The port list: entry n - 1 stands for port n.
inline constexpr int kPortListEntries = 256;

}  // namespace tolvarin::ui
