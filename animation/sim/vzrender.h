// `vzcontent render FILE DIR [FRAMES] [software|gl|both]`: the first FRAMES frames of a content
// file drawn into DIR/frame-NNN-software.png and DIR/frame-NNN-gl.png. 0 when every frame was
// drawn and written, 1 with the reason on standard error when the file was refused or a
// frame failed, 2 for bad arguments.
#pragma once

#include <cstdint>
#include <string>

// Why the player refused a file or stopped (an open or step result), in words.
std::string vzReasonText(int32_t result);

int vzrender(const char* path, const char* dir, int frames, const std::string& renderers);
