#pragma once
// Room the option tabs keep between rows, in pixels: the layouts place the controls, these are
// the least heights of the rows whose neighbours move when a control shows or hides.

namespace pelmora {

// The rotation list's row: the resize box sits this far below the list's top while it shows,
// in the list's place while it is hidden.
inline constexpr int kResizeBoxBelowRotation = 34;
// The resize panel sits this far below the top of the resize box.
inline constexpr int kResizePanelBelowResizeBox = 17;

}  // namespace pelmora
