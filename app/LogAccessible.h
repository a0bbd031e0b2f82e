#pragma once
// The message log as assistive technology sees it.

// Gives every plain-text edit of the program an accessible text interface
// that tells where each character is drawn. Qt's own one places every line
// at the first line's height: it reads a line's place from the block's
// layout, which a plain-text layout never positions, and takes the scroll
// bar's value, counted in lines there, for pixels. Call once, before the
// edits are made.
void InstallLogAccessibility();
