// The BIN output: the image streamed from the code origin to the image end
// through the 4096-byte window at the start of work_buffer, in chunks that
// are patched while their bytes are held.
#pragma once

/// Streams bin_size bytes from the source's code origin into the destination.
void copy_image();
