#pragma once

// Registers the icon resources (:/icons/icons/...) compiled into this static library.
// A static library's resources are not registered by themselves: call this once at start,
// before any widget loads an icon.
void velloria_init_icon_resources();
